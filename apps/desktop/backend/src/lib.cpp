#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "logging/logger.hpp"
#include "logging/panic_hook.hpp"
#include "parser/gumbo_parse.hpp"
#include "base/panic.hpp"
#include "app/setup_hook.hpp"
#include "shell/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/startup_failure.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib";
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<shell::AppContext> context;
  std::optional<std::string> failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = shell::build_app_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack, joined before the shell runs.
shell::AppContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failure || !job.context) {
    const std::string cause = std::string("The shell configuration panicked during creation: ") +
                              (job.failure ? *job.failure : std::string("no configuration"));
    std::fprintf(stderr, "%s\n", cause.c_str());
    shell::show_startup_failure(cause);
    std::exit(101);
  }
  return std::move(*job.context);
}

shell::RunOptions run_options(int argc, char** argv) {
  shell::RunOptions options;
#ifdef ORVANE_TESTING
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  bool set_up = false;
  try {
    init_logging();
    html::set_assertion_reporter([](std::string_view text) {
      log::warn("orvane_lib::parser", "The HTML parser gave up on a post's markup: {}", text);
    });
    // Test builds: a crash says where before the process dies.
    install_fatal_signal_report();
    log::info(kTarget, "Starting Orvane application...");
    shell::ShellBuilder builder;
    builder.plugin(shell::link_opener_plugin())
        .plugin(shell::process_control_plugin())
        .plugin(shell::updater_plugin())
        .setup([&set_up](AppHandle& app) {
          setup_app(app);
          set_up = true;
        })
        .invoke_handler(dispatch_command);
    shell::AppContext context = build_context_on_own_thread();
    return builder.run(std::move(context), argc, argv, run_options(argc, argv));
  } catch (const Panic& p) {
    // The panic hook has logged it and written it to standard error already; a user who started
    // Orvane from the desktop sees neither, so a failure before the window opened is shown in one.
    if (!set_up) shell::show_startup_failure(p.what());
    return 101;
  }
}

}  // namespace orvane

// The shell configuration, the updater's settings on the app handle, and process restart.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/app_context.hpp"
#include "shell/process_control.hpp"
#include "shell/shell.hpp"

namespace orvane::shell {
namespace {

// Checks the fixed settings that the shell starts from, then the start address, which depends on
// the kind of build.
TEST(AppContext, HoldsTheIdentityAndTheOneMainWindow) {
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.config.product_name, "Orvane");
  EXPECT_EQ(ctx.config.version, ORVANE_VERSION);
  EXPECT_EQ(ctx.package.version, ORVANE_VERSION);
  EXPECT_EQ(ctx.package.name, "Orvane");
  EXPECT_EQ(ctx.package.description, "AI-powered internal linking for WordPress");
  EXPECT_EQ(ctx.package.crate_name, "orvane");
  EXPECT_EQ(ctx.config.identifier, "com.orvane.desktop");
  // An ASSERT, so that main_window is not asked for when the list of windows is wrong.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orvane - AI Internal Linking for WordPress");
  // The size counts bytes: with a plain hyphen the title has 42, while a typographic dash of three
  // UTF-8 bytes would make it 44.
  EXPECT_EQ(w.title.size(), 42u);
  EXPECT_EQ(w.size.width, 1200);
  EXPECT_EQ(w.size.height, 800);
  ASSERT_TRUE(w.min_size);
  EXPECT_EQ(w.min_size->width, 800);
  EXPECT_EQ(w.min_size->height, 600);
  EXPECT_FALSE(w.max_size);
  EXPECT_TRUE(w.centered && w.resizable && w.decorations && w.visible && w.focused);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_EQ(ctx.config.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                "icons/128x128@2x.png", "icons/icon.icns",
                                                                "icons/icon.ico"}));
  // RGBA takes four bytes a pixel, so 4096 bytes are 1024 pixels, as in a 32 by 32 icon.
  EXPECT_EQ(ctx.icon.rgba.size(), 4096u);
  // Compares addresses: the context must point at the one shared table and not at a copy.
  EXPECT_EQ(ctx.assets, &embedded_assets());
  EXPECT_EQ(ctx.permissions, &main_window_permissions());
  // Only a development build knows the development server.
  if (ctx.config.dev_url) {
    EXPECT_EQ(*ctx.config.dev_url, "http://localhost:1420/");
    EXPECT_EQ(start_url(ctx), "http://localhost:1420/");
  } else {
    EXPECT_EQ(start_url(ctx), "orvane://localhost/index.html");
  }
}

// Follows the updater's settings from the configuration, through the decoding of the key, to the
// app handle after the plugin is installed.
TEST(AppContext, GivesTheUpdaterOneHttpsManifestAMinisignKeyAndPassiveMode) {
  const AppContext ctx = build_app_context();
  const auto& u = ctx.config.plugins.at("updater");
  ASSERT_EQ(ctx.config.plugins.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = u.begin(); it != u.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(u["endpoints"].size(), 1u);
  const std::string endpoint = u["endpoints"][0];
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));
  EXPECT_EQ(u["windows"], (nlohmann::ordered_json{{"installMode", "passive"}}));

  const std::string pubkey = u["pubkey"];
  ASSERT_EQ(pubkey.size(), 152u);
  // sodium_init gives 0 the first time and 1 when the library is already set up; only a negative
  // result is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::string file(pubkey.size(), '\0');
  size_t len = 0;
  // With no characters to ignore and no end pointer, the decoder refuses anything left over after
  // the Base64 text. Decoding shrinks the data, so a buffer as long as the input is enough.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.c_str(),
                              pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(len);
  EXPECT_EQ(file.rfind("untrusted comment: ", 0), 0u);
  const auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // If no newline follows the second line, find gives npos and the count becomes huge, which
  // substr cuts to the rest of the text.
  const std::string line2 = file.substr(nl + 1, file.find('\n', nl + 1) - nl - 1);
  unsigned char key[64];
  ASSERT_EQ(sodium_base642bin(key, sizeof key, line2.c_str(), line2.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // A minisign public key is 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key, 42 in all,
  // and starts with "Ed".
  EXPECT_EQ(len, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');

  Shell shell(build_app_context(), {"orvane"});
  EXPECT_TRUE(shell.app().updater_settings().endpoints.empty());
  // The settings are empty before this call and filled after it, so they must come from the
  // plugin's installation and not from the shell's constructor.
  updater_plugin().install(shell);
  const UpdaterSettings s = shell.app().updater_settings();
  EXPECT_EQ(s.endpoints, std::vector<std::string>{endpoint});
  EXPECT_EQ(s.pubkey, pubkey);
  EXPECT_EQ(s.windows_install_mode, "passive");
  EXPECT_EQ(s.to_json(), u);
  EXPECT_EQ(shell.app().version(), ORVANE_VERSION);
  EXPECT_EQ(shell.app().identifier(), "com.orvane.desktop");
}

// In the re-executed process only, before any test runs: record the pid and arguments, then end.
struct RestartProbe {
  RestartProbe() {
    // In an ordinary run the variable is not set and the constructor does nothing.
    const char* out = std::getenv("ORVANE_RESTART_PROBE");
    if (!out) return;
    // The stream is a temporary, closed at the end of this statement. That matters because _Exit
    // below runs no destructors and would lose buffered output.
    std::ofstream(out) << getpid() << "\n" << program_arguments().size();
    std::_Exit(0);
  }
  // Reads the arguments from the system because main has not run yet. Each one ends in a zero
  // byte, so splitting there gives exactly one entry per argument.
  static std::vector<std::string> program_arguments() {
    std::ifstream in("/proc/self/cmdline");
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
  }
};
// A global object, so its constructor runs during static initialisation, ahead of main and the
// test runner.
const RestartProbe probe;

// The restart happens in a forked child, because a successful exec replaces the whole process and
// would take the test runner with it.
TEST(ProcessControl, RestartReexecutesThisProgramInTheSameProcess) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/orvane-restart.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string probe = std::string(dir) + "/probe";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set in the child only, so the runner's own environment stays as it was.
    setenv("ORVANE_RESTART_PROBE", probe.c_str(), 1);
    restart_process({"orvane-restarted", "--second-argument"});
    _exit(42);  // exec failed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(probe);
  pid_t recorded = 0;
  std::size_t argc = 0;
  in >> recorded >> argc;
  // exec keeps the process id, so the recorded one equals the child's; a restart that spawned a
  // new process would record another.
  EXPECT_EQ(recorded, child);
  // The first string passed to restart_process is the program name and counts as an argument,
  // which makes two.
  EXPECT_EQ(argc, 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::shell

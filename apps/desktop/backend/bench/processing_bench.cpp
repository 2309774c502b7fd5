// A full processing run of a generated site through the dispatcher: process_and_embed_site over N posts
// (default 2000) with a loopback OpenAI fake that answers at once, running in a process of its own so that
// the figures of this process are the application's alone. Prints wall time, the time during which at least
// one AI request was in flight, the application's CPU time and its peak memory.
// Run by hand: build/.../bench/orvane_processing_bench [posts]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/processing.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/settings.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "post_corpus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// What the fake's chat model answers for every post: a cleaned article of five sections.
std::string cleaned_article() {
  std::string md = "Intro paragraph of the article with a few words to lead into the sections below.\n\n";
  for (int s = 0; s < 5; ++s) {
    md += fmt::format("## Section {}\n\n", s + 1);
    for (int p = 0; p < 3; ++p) {
      md += "This paragraph talks about internal links, search engines and the content strategy of a site that "
            "publishes guides and reviews every week, with examples drawn from real posts.\n\n";
    }
  }
  return md;
}

// Runs the fake in a child process; returns its port, or 0.
int start_fake_process(pid_t& child, int& stop_fd) {
  int ports[2], stop[2];
  if (::pipe(ports) != 0 || ::pipe(stop) != 0) return 0;
  child = ::fork();
  if (child == 0) {
    ::close(ports[0]);
    ::close(stop[1]);
    {
      orvane::testing::OpenAiFake fake;
      fake.set_dimension(1536);
      fake.set_chat_text(cleaned_article());
      const int port = fake.port();
      if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(1);
      char byte;
      while (::read(stop[0], &byte, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(ports[1]);
  ::close(stop[0]);
  int port = 0;
  if (::read(ports[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(ports[0]);
  stop_fd = stop[1];
  return port;
}

struct Interval {
  Clock::time_point start, end;
};

// Length of the union of the intervals.
double covered_seconds(std::vector<Interval> intervals) {
  std::sort(intervals.begin(), intervals.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  double total = 0;
  Clock::time_point reach{};
  for (const auto& i : intervals) {
    const auto from = std::max(i.start, reach);
    if (i.end > from) total += std::chrono::duration<double>(i.end - from).count();
    reach = std::max(reach, i.end);
  }
  return total;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// VmHWM in MiB, reset first with clear_refs when `reset` is set.
double peak_rss_mib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t posts = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  pid_t child = -1;
  int stop_fd = -1;
  const int port = start_fake_process(child, stop_fd);
  if (port == 0) {
    std::cerr << "the OpenAI fake did not start\n";
    return 1;
  }
  ::setenv("ORVANE_TEST_OPENAI_BASE_URL", fmt::format("http://127.0.0.1:{}", port).c_str(), 1);

  int status = 0;
  {
    orvane::testing::AppFixture fx;
    fx.state->secret_service = "com.orvane.bench";  // never the user's own credential entries
    auto& db = *fx.state->db;
    (void)orvane::set_setting_value(db, "openai_api_key", "sk-bench");
    const auto site = fx.insert_site();
    const auto corpus = orvane::bench::generate_corpus(4242, posts);
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      orvane::Post post;
      post.id = static_cast<std::int64_t>(i + 1);
      post.site_id = site;
      post.type = "post";
      post.title = fmt::format("Post {}", i + 1);
      post.permalink = fmt::format("https://example.test/post-{}/", i + 1);
      post.content_raw = corpus[i];
      (void)orvane::upsert_post(db, post);
    }

    std::mutex mutex;
    std::vector<Interval> in_flight;
    orvane::pipeline::ProcessingOptions options;
    auto real = orvane::RetryEnvironment::real();
    options.retry.run_with_limit = [&, real](const std::function<void(std::stop_token)>& attempt,
                                             std::chrono::milliseconds limit) {
      const auto start = Clock::now();
      const bool done = real.run_with_limit(attempt, limit);
      std::lock_guard lock(mutex);
      in_flight.push_back({start, Clock::now()});
      return done;
    };
    orvane::CommandTable table;
    orvane::install_processing_commands(table, options);

    const double rss_before = peak_rss_mib(true);
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    auto answer = fx.call_on(table, "process_and_embed_site", nlohmann::json{{"siteId", site}}, std::chrono::hours(2));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    const double rss = peak_rss_mib(false);
    if (!answer.ok) {
      std::cerr << "processing failed: " << answer.value.dump() << "\n";
      status = 1;
    } else {
      const double waiting = covered_seconds(in_flight);
      std::cout << fmt::format("posts: {} ({:.1f} MB of HTML); reply: {}\n", posts,
                               orvane::bench::total_bytes(corpus) / 1e6, answer.value.dump());
      std::cout << fmt::format("AI attempts: {}\n", in_flight.size());
      std::cout << fmt::format("wall time:                          {:8.2f} s\n", wall);
      std::cout << fmt::format("time with an AI request in flight:  {:8.2f} s ({:.1f} %)\n", waiting, 100 * waiting / wall);
      std::cout << fmt::format("time with no AI request in flight:  {:8.2f} s ({:.1f} %)\n", wall - waiting,
                               100 * (wall - waiting) / wall);
      std::cout << fmt::format("application CPU time (all threads): {:8.2f} s\n", cpu);
      std::cout << fmt::format("peak resident memory:               {:8.1f} MiB (before the run {:.1f} MiB)\n", rss,
                               rss_before);
    }
  }
  ::close(stop_fd);
  ::waitpid(child, nullptr, 0);
  return status;
}

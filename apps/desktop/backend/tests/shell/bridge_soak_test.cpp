// The bridge driven hard in a real page: thousands of calls answered from worker threads, large
// replies, events from many threads at once, replies that come long after their call (past
// WebKit's idle release of its script context, and past a minute) and a page reload while calls
// are in flight. A crash ends this process (and the fatal-signal report says where); a lost or
// wrong reply fails the test.
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "window_fixture.hpp"

extern char** environ;

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Installed in the page: `hold` starts a call answered after `ms` and records how it ended;
// `storm` runs `calls` calls on 64 lanes (echo, overtaking replies, large replies and event
// bursts from 8 threads), every one with unique strings, and records anything wrong.
constexpr const char* kHarness = R"JS(
  window.soak = {bad: [], events: new Set(), duplicates: 0, expectedEvents: 0, late: {}};
  await __ORVANE__.listen('soak_burst', (e) => {
    const key = e.payload.burst + '/' + e.payload.thread + '/' + e.payload.i;
    if (soak.events.has(key)) soak.duplicates++;
    soak.events.add(key);
  });
  window.hold = (name, ms, s) => {
    soak.late[name] = 'pending';
    const args = s === undefined ? {ms, name} : {ms, name, s};
    __ORVANE__.invoke('delayed_echo', args).then(
      (v) => { soak.late[name] = v.name === name && v.s === s ? 'ok' : 'wrong: ' + JSON.stringify(v).slice(0, 80); },
      (e) => { soak.late[name] = 'rejected: ' + String(e).slice(0, 200); });
  };
  const expectedLength = (bytes) => Math.floor(bytes / 1024) * 1021 + bytes % 1024;
  window.storm = async (calls, tag) => {
    let next = 0;
    let done = 0;
    const check = (ok, what) => { if (!ok) soak.bad.push(tag + ': ' + what); };
    const lane = async () => {
      while (next < calls) {
        const n = next++;
        const id = tag + '-' + n + '-' + Math.random().toString(36).slice(2);
        try {
          if (n % 100 === 7) {
            check(await __ORVANE__.invoke('emit_burst', {event: 'soak_burst', threads: 8, count: 20, burst: id}) === 160,
                  'burst ' + id);
            soak.expectedEvents += 160;
          } else if (n % 100 === 13) {
            const bytes = [256 << 10, 1 << 20, 3 << 20][Math.floor(n / 100) % 3];
            const v = await __ORVANE__.invoke('large', {bytes});
            check(typeof v === 'string' && v.length === expectedLength(bytes) && v.startsWith('\u00e9\u2028x'),
                  'large reply of ' + bytes + ' bytes');
          } else if (n % 2) {
            const v = await __ORVANE__.invoke('slow_echo', {n: n % 50, id});
            check(v.id === id, 'slow_echo ' + id);
          } else {
            const text = '\u00e9\u2028"</script>' + id;
            const v = await __ORVANE__.invoke('echo', {id, text});
            check(v.id === id && v.text === text, 'echo ' + id);
          }
        } catch (e) {
          soak.bad.push(tag + ': call ' + n + ' threw ' + String(e).slice(0, 200));
        }
        done++;
      }
    };
    await Promise.all(Array.from({length: 64}, lane));
    return done;
  };
  return true;
)JS";

// Replies given after WebKit has renewed its script context (it does after ten seconds without
// bridge traffic), then traffic with many new strings. A fault here rarely crashes at once: freed
// strings are read while their memory still holds them. So the test runs itself under valgrind,
// where any read of memory JavaScriptCore or WebKit has freed is reported, and fails on one.
constexpr const char* kUnderValgrind = "ORVANE_SOAK_UNDER_VALGRIND";

struct MemcheckRun {
  pid_t pid;
  std::string dir;
  std::string log;
  bool reaped = false;

  MemcheckRun(pid_t pid, std::string dir, std::string log) : pid(pid), dir(std::move(dir)), log(std::move(log)) {}
  MemcheckRun(const MemcheckRun&) = delete;
  MemcheckRun& operator=(const MemcheckRun&) = delete;
  // A soak that stopped early leaves no valgrind run behind it.
  ~MemcheckRun() {
    if (!reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
};

// Starts the late-reply run under valgrind beside the soak (it is slow there, and the two share no
// state); none when valgrind is missing or cannot be started.
std::optional<MemcheckRun> start_memcheck_run() {
  gchar* valgrind = g_find_program_in_path("valgrind");
  if (!valgrind) return std::nullopt;
  const std::string tool(valgrind);
  g_free(valgrind);
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return std::nullopt;
  const std::string self(exe);
  g_free(exe);
  char dir[] = "/tmp/orvane-soak-valgrind.XXXXXX";
  if (!mkdtemp(dir)) return std::nullopt;
  const std::string log = std::string(dir) + "/memcheck.log";

  const std::vector<std::string> args = {
      tool, "--tool=memcheck", "--undef-value-errors=no", "--error-limit=no", "--num-callers=30",
      "--log-file=" + log, self,
      "--gtest_filter=BridgeSoakTest.LateRepliesAfterWebKitRenewsItsContextReadNoFreedMemory"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kUnderValgrind) + "=1");
  // JavaScriptCore's own allocator hides frees from valgrind; this sends them through malloc.
  env.push_back("Malloc=1");
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return std::nullopt;
  return std::optional<MemcheckRun>(std::in_place, child, dir, log);
}

class BridgeSoakTest : public ShellWindowTest {
 protected:
  // Waits for the valgrind run; fails on any read, write or free of memory WebKit or JavaScriptCore freed.
  static void expect_memcheck_clean(MemcheckRun& run);
};

void BridgeSoakTest::expect_memcheck_clean(MemcheckRun& run) {
  int status = 0;
  const bool ended = run_until([&] { return ::waitpid(run.pid, &status, WNOHANG) == run.pid; }, 240s);
  if (!ended) {
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, &status, 0);
  }
  run.reaped = true;
  ASSERT_TRUE(ended) << "the run under valgrind did not end in time";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run under valgrind failed: status " << status;

  // Each error is a block of lines from its heading to the next blank "==pid== " line. It counts
  // when one of its three innermost frames is in WebKit or JavaScriptCore (the dynamic loader's
  // own reports, reached from them through dlopen, are not).
  std::ifstream in(run.log);
  std::string line, block, found;
  int frames = 0;
  bool ours = false;
  int errors = 0;
  auto close_block = [&] {
    if (!block.empty() && ours) {
      ++errors;
      if (found.size() < 20000) found += block + "\n";
    }
    block.clear();
    frames = 0;
    ours = false;
  };
  while (std::getline(in, line)) {
    const auto text = line.find("== ");
    const std::string body = text == std::string::npos ? line : line.substr(text + 3);
    if (body.rfind("Invalid ", 0) == 0 || body.rfind("Mismatched free", 0) == 0 ||
        body.rfind("Source and destination overlap", 0) == 0) {
      close_block();
      block = body;
    } else if (!block.empty()) {
      if (body.empty()) {
        close_block();
      } else {
        block += "\n" + body;
        const auto frame = body.find_first_not_of(' ');
        if (frame != std::string::npos && (body.compare(frame, 3, "at ") == 0 || body.compare(frame, 3, "by ") == 0) &&
            frames++ < 3) {
          ours = ours || body.find("javascriptcoregtk") != std::string::npos ||
                 body.find("webkit2gtk") != std::string::npos;
        }
      }
    }
  }
  close_block();
  EXPECT_EQ(errors, 0) << found;
}

}

TEST_F(BridgeSoakTest, ThousandsOfCallsLateRepliesEventsAndAReloadLoseNoReplyAndNoWindow) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  };
  const shell::BridgeTally before = shell::bridge_tally();
  std::optional<MemcheckRun> memcheck = start_memcheck_run();
  if (!memcheck) std::fprintf(stderr, "soak: valgrind is missing; the freed-memory run is left out\n");

  // Calls still in flight when their page is reloaded: their replies reach a page that is gone.
  ASSERT_TRUE(page(R"(
    const ignore = () => {};
    for (let i = 0; i < 20; i++) __ORVANE__.invoke('delayed_echo', {ms: 100 + 40 * i, i}).catch(ignore);
    __ORVANE__.invoke('delayed_echo', {ms: 15000, i: 'after the reload'}).catch(ignore);
    __ORVANE__.invoke('drop').catch(ignore);
    return true;)"));
  webkit_web_view_reload(host().view());
  ASSERT_TRUE(wait_for_page());

  auto ready = page(kHarness);
  ASSERT_TRUE(ready && *ready == true) << (ready ? ready->dump() : "no answer");
  // Answered past a minute, while everything below runs.
  ASSERT_TRUE(page("hold('past a minute', 62000); hold('past a minute, large', 61000, 'L'.repeat(200000));"
                   "return true;"));

  auto done = page("return await storm(3000, 'first');", 120s);
  ASSERT_TRUE(done) << "the first storm did not finish";
  EXPECT_EQ(*done, 3000);

  // Calls answered after the bridge has been idle for longer than WebKit keeps its script context:
  // nothing touches the bridge meanwhile, so WebKit drops that context and makes a new one.
  ASSERT_TRUE(page("hold('idle 13 s', 13000); hold('idle 16 s', 16000, '\\u00e9'.repeat(5000));"
                   "hold('idle 19 s', 19000); return true;"));
  run_for(20s);

  done = page("return await storm(2000, 'second');", 120s);
  ASSERT_TRUE(done) << "the second storm did not finish";
  EXPECT_EQ(*done, 2000);

  // The replies past a minute, then more traffic on whatever context WebKit holds by then.
  EXPECT_TRUE(run_until(
      [&] {
        run_for(500ms);
        auto pending = page("return Object.values(soak.late).filter((s) => s === 'pending').length;");
        return pending && *pending == 0;
      },
      90s));
  done = page("return await storm(1000, 'third');", 120s);
  ASSERT_TRUE(done) << "the third storm did not finish";
  EXPECT_EQ(*done, 1000);

  EXPECT_TRUE(run_until(
      [&] {
        auto all = page("return soak.events.size >= soak.expectedEvents;");
        return all && *all == true;
      },
      30s));
  auto result = page("return {bad: soak.bad.slice(0, 20), badCount: soak.bad.length, late: soak.late,"
                     " events: soak.events.size, expectedEvents: soak.expectedEvents, duplicates: soak.duplicates};");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["badCount"], 0) << (*result)["bad"].dump();
  EXPECT_EQ((*result)["late"], (json{{"past a minute", "ok"},
                                     {"past a minute, large", "ok"},
                                     {"idle 13 s", "ok"},
                                     {"idle 16 s", "ok"},
                                     {"idle 19 s", "ok"}}));
  EXPECT_EQ((*result)["events"], (*result)["expectedEvents"]);
  EXPECT_GT((*result)["expectedEvents"].get<int>(), 0);
  EXPECT_EQ((*result)["duplicates"], 0);

  // Every call got exactly one reply, those of the reloaded page included.
  EXPECT_TRUE(run_until([&] {
    const shell::BridgeTally now = shell::bridge_tally();
    return now.replies - before.replies == now.calls - before.calls;
  }, 5s));
  const shell::BridgeTally after = shell::bridge_tally();
  EXPECT_EQ(after.replies - before.replies, after.calls - before.calls);
  EXPECT_GT(after.calls - before.calls, 6000u);

  // The window is still there and still answers.
  EXPECT_EQ(invoke("echo", {{"k", "end"}}), (json{{"ok", true}, {"value", {{"k", "end"}}}}));
  std::fprintf(stderr, "soak: %llu calls in %lld s\n", static_cast<unsigned long long>(after.calls - before.calls),
               static_cast<long long>(elapsed()));
  if (memcheck) expect_memcheck_clean(*memcheck);
}

// The run the soak starts under valgrind; on its own it has nothing to check.
TEST_F(BridgeSoakTest, LateRepliesAfterWebKitRenewsItsContextReadNoFreedMemory) {
  if (!std::getenv(kUnderValgrind)) GTEST_SKIP() << "runs under valgrind, started by the soak";
  {
    auto held = page(R"(
      const calls = [];
      for (let i = 0; i < 20; i++) {
        const s = 'held-' + i + '-' + 'x'.repeat(100 * i);
        calls.push(__ORVANE__.invoke('delayed_echo', {ms: 12000 + 20 * i, i, s}).then((v) => v.s === s, () => false));
      }
      return (await Promise.all(calls)).every(Boolean);)", 300s);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, true);
    for (int round = 0; round < 4; ++round) {
      auto churn = page(R"(
        const calls = [];
        for (let i = 0; i < 300; i++) {
          const key = 'k' + Math.random();
          calls.push(__ORVANE__.invoke('echo', {[key]: 'v' + Math.random(), i}).then((v) => v.i === i && key in v));
        }
        return (await Promise.all(calls)).every(Boolean);)", 300s);
      ASSERT_TRUE(churn);
      EXPECT_EQ(*churn, true) << "round " << round;
    }
    return;
  }

}  // namespace
}  // namespace orvane::testing

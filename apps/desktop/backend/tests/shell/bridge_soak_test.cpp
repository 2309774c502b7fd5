// The bridge driven hard in a real page: thousands of calls answered from worker threads, large
// replies, events from many threads at once, replies that come long after their call (past
// WebKit's idle release of its script context, and past a minute) and a page reload while calls
// are in flight. A crash ends this process (and the fatal-signal report says where); a lost or
// wrong reply fails the test.
#include <chrono>
#include <cstdio>

#include "window_fixture.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class BridgeSoakTest : public ShellWindowTest {};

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

TEST_F(BridgeSoakTest, ThousandsOfCallsLateRepliesEventsAndAReloadLoseNoReplyAndNoWindow) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  };
  const shell::BridgeTally before = shell::bridge_tally();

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
}

}  // namespace
}  // namespace orvane::testing

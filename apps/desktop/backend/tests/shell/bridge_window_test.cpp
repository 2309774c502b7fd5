// The bridge in a real page: calls, replies from worker threads, errors, events, grants,
// navigation and the link opener.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "shell/link_opener.hpp"
#include "shell/permissions.hpp"
#include "window_fixture.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Adds nothing to the fixture beyond a suite name. page() and invoke() run script in the live
// page: page() gives a result that can be empty, so each one is checked with ASSERT_TRUE before it
// is dereferenced, while invoke() folds success and failure into one object with `ok` and either
// `value` or `error`.
class BridgeWindowTest : public ShellWindowTest {};

TEST_F(BridgeWindowTest, CommandRepliesFromWorkerThreadsResolveWithTheirValue) {
  const json args = {{"siteId", "a-b"}, {"perPage", 10}, {"list", {"x", "y"}}};
  EXPECT_EQ(invoke("echo", args), (json{{"ok", true}, {"value", args}}));
  // An undefined key vanishes, as the bindings rely on.
  auto r = page("return await __ORVANE__.invoke('echo', {siteId: 's', status: undefined});");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (json{{"siteId", "s"}}));
  r = page("return await __ORVANE__.invoke('echo');");
  ASSERT_TRUE(r);
  // A call made without arguments reaches the command as an empty object, not as null.
  EXPECT_EQ(*r, json::object());
}

TEST_F(BridgeWindowTest, CallsInFlightEachGetTheirOwnReplyWhateverTheOrder) {
  // Each `then` pushes its number when its own reply arrives, so `order` records arrival, while
  // Promise.all gives `values` in call order whatever the arrival.
  auto r = page(R"(
    const order = [];
    const calls = [];
    for (let n = 0; n < 40; n++) {
      calls.push(__ORVANE__.invoke('gathered_echo', {n, of: 40}).then((v) => { order.push(v.n); return v.n; }));
    }
    return {values: await Promise.all(calls), order};)");
  ASSERT_TRUE(r);
  // The numbers 0 to 39 serve two opposite checks: `values` must equal them, so each call got its
  // own reply, and `order` must differ from them, or the run would prove nothing about overtaking.
  json expected = json::array();
  for (int n = 0; n < 40; ++n) expected.push_back(n);
  EXPECT_EQ((*r)["values"], expected);
  EXPECT_NE((*r)["order"], expected);  // the replies did overtake each other
}

TEST_F(BridgeWindowTest, FailuresRejectWithTheExactText) {
  // The quotes and the closing script tag would come back altered if any step between the command
  // and the page escaped the text wrongly or twice.
  EXPECT_EQ(invoke("fail"), (json{{"ok", false}, {"error", "Boom: \"quoted\" </script> text"}}));
  EXPECT_EQ(invoke("no_such_command"), (json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  // A command that finishes without answering still settles its promise, so page code awaiting it
  // does not hang.
  EXPECT_EQ(invoke("drop"), (json{{"ok", false}, {"error", "Command drop ended without a reply"}}));
  // The rejection value is a plain string; an Error object would give "object" here.
  auto r = page("return typeof (await __ORVANE__.invoke('fail').catch((e) => e));");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "string");
}

TEST_F(BridgeWindowTest, ShellFunctionsOutsideTheGrantAreRefusedByName) {
  // The made-up name at the end gets the same refusal as the others. Without the `shell:` prefix
  // an unknown name is reported as not found instead, as the test above shows.
  for (const char* name : {"shell:updater.check", "shell:updater.download", "shell:updater.install",
                           "shell:updater.download_and_install", "shell:opener.open_path", "shell:window.set_title",
                           "shell:nonexistent"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(invoke(name), (json{{"ok", false}, {"error", std::string("Command ") + name + " not allowed by ACL"}}));
  }
}

TEST_F(BridgeWindowTest, EventsReachEveryListenerWithParsedPayloadsUntilUnlistened) {
  // Callback `a` is registered twice, for `sync_progress` and for `other`, so a delivery that
  // ignored the event name would call it once too often and break the counts below.
  auto r = page(R"(
    window.seen = [];
    const a = __ORVANE__.transformCallback((e) => seen.push(['a', e]));
    const b = __ORVANE__.transformCallback((e) => seen.push(['b', e]));
    window.ids = [
      await __ORVANE__.invoke('shell:event.listen', {event: 'sync_progress', target: 'any', handler: a}),
      await __ORVANE__.invoke('shell:event.listen', {event: 'sync_progress', target: 'any', handler: b}),
      await __ORVANE__.invoke('shell:event.listen', {event: 'other', handler: a})];
    return ids;)");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  // The message mixes quotes, a closing script tag and U+2028, a line separator that older
  // JavaScript does not accept inside a string literal, so it shows whether the payload survives
  // the way into the page.
  const json payload = {{"site_id", "s1"}, {"phase", "crawling"}, {"message", "it's \"here\" </script>\u2028"}};
  ASSERT_EQ(invoke("emit", {{"event", "sync_progress"}, {"payload", payload}})["ok"], true);
  // The reply to `emit` does not say that the listeners have run, so the page is polled until both
  // entries are there.
  ASSERT_TRUE(run_until([&] {
    auto n = page("return seen.length;");
    return n && *n == 2;
  }));
  auto seen = page("return seen;");
  ASSERT_TRUE(seen);
  // Listeners are called in the order they registered, and each event carries the id that `listen`
  // returned to that listener: index 0 for `a`, index 1 for `b`.
  EXPECT_EQ((*seen)[0], (json{"a", {{"event", "sync_progress"}, {"id", (*r)[0]}, {"payload", payload}}}));
  EXPECT_EQ((*seen)[1], (json{"b", {{"event", "sync_progress"}, {"id", (*r)[1]}, {"payload", payload}}}));

  // Only the id of `a` is removed, so the next event adds one entry, from `b`, and the count goes
  // from 2 to 3.
  ASSERT_EQ(invoke("shell:event.unlisten", {{"event", "sync_progress"}, {"eventId", (*r)[0]}})["ok"], true);
  ASSERT_EQ(invoke("emit", {{"event", "sync_progress"}, {"payload", 7}})["ok"], true);
  ASSERT_TRUE(run_until([&] {
    auto n = page("return seen.length;");
    return n && *n == 3;
  }));
  // A late call to the removed listener would arrive after the count has reached 3; this pause
  // lets it show up in the full comparison below.
  run_for(100ms);
  seen = page("return seen.map(([who, e]) => [who, e.payload]);");
  ASSERT_TRUE(seen);
  // The arrays are spelled out because nlohmann::json turns a braced list of pairs that start with
  // a string into an object, which would merge the two "b" entries under one key.
  EXPECT_EQ(*seen, json::array({json::array({"a", payload}), json::array({"b", payload}), json::array({"b", 7})}));
}

TEST_F(BridgeWindowTest, ListenersOfAnEarlierPageAreDroppedOnReload) {
  // The page's own interface registers listeners of its own, on load and later: count only this test's.
  const std::string listen =
      "const cb = __ORVANE__.transformCallback(() => {});"
      "return [await __ORVANE__.invoke('shell:event.listen', {event: 'test-reload-a', handler: cb}),"
      "        await __ORVANE__.invoke('shell:event.listen', {event: 'test-reload-b', handler: cb})];";
  // Asks for the events in the order the page registered them, so the ids can be compared directly
  // with the array the page returned.
  const auto ours = [&] {
    json ids = json::array();
    for (const char* event : {"test-reload-a", "test-reload-b"})
      for (const auto& d : host().listeners().listeners_of(event)) ids.push_back(d.listener_id);
    return ids;
  };
  auto before = page(listen);
  ASSERT_TRUE(before);
  EXPECT_EQ(ours(), *before);
  webkit_web_view_reload(host().view());
  // They go when the new document commits, before it has run anything.
  ASSERT_TRUE(run_until([&] { return ours().empty() && !webkit_web_view_is_loading(host().view()); }));
  ASSERT_TRUE(wait_for_page());
  // The new page's listeners are its own, under new ids.
  auto after = page(listen);
  ASSERT_TRUE(after);
  EXPECT_EQ(ours(), *after);
  // If an id were used again, one kept from the earlier page could name a listener of the new
  // page.
  for (const auto& id : *after) EXPECT_EQ(std::find(before->begin(), before->end(), id), before->end()) << id;
}

// A loopback server that counts the requests it gets.
struct CountingServer {
  httplib::Server server;
  // Atomic because the handler runs on the server's threads while the test reads the count on its
  // own.
  std::atomic<int> hits{0};
  int port = 0;
  std::thread thread;
  CountingServer() {
    // The pattern matches every path, so a GET counts whichever address the page tried.
    server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("<html><body>outside</body></html>", "text/html");
    });
    // Binding happens here, before the thread starts, so the port is already known when the
    // constructor returns and url() can use it.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  // Stopping the server lets listen_after_bind() return, so the join can finish. Destroying a
  // std::thread that is still joinable would end the process.
  ~CountingServer() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST_F(BridgeWindowTest, TheWindowNeverNavigatesAwayFromTheApplication) {
  CountingServer outside;
  const std::string start = uri();
  // Four ways out: a script navigation to a web address, one to a local file, a frame inside the
  // page, and a click on a link without a target. Dumping the address as JSON gives a quoted and
  // escaped string that is also a valid JavaScript literal.
  const std::vector<std::string> attempts = {"location.href = " + json(outside.url("/plain")).dump() + ";",
                                std::string("location.href = 'file:///etc/hostname';"),
                                "const f = document.createElement('iframe'); f.src = " +
                                    json(outside.url("/frame")).dump() + "; document.body.appendChild(f);",
                                "const a = document.createElement('a'); a.href = " +
                                    json(outside.url("/same-window")).dump() +
                                    "; document.body.appendChild(a); a.click();"};
  for (const std::string& js : attempts) {
    SCOPED_TRACE(js);
    ASSERT_TRUE(page(js + " return true;"));
    // Navigation starts after the script has returned, so the loop must run before the address
    // says anything.
    run_for(300ms);
    EXPECT_EQ(uri(), start);
  }
  // The address alone would not reveal the frame, whose load leaves the main address unchanged. A
  // count of zero shows that no attempt even sent a request.
  EXPECT_EQ(outside.hits.load(), 0);
  // The page is still ours and still talks to the backend.
  EXPECT_EQ(invoke("echo", {{"k", 1}})["ok"], true);
}

TEST_F(BridgeWindowTest, AFileDroppedOnThePageNeverReplacesIt) {
  // A drop that no page handler takes makes the web view load the file's address.
  char dir[] = "/tmp/orvane-drop.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/dropped.html";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("<html><body>dropped</body></html>", f);
  std::fclose(f);
  char* file_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  ASSERT_TRUE(file_uri);
  webkit_web_view_load_uri(host().view(), file_uri);
  g_free(file_uri);
  // Without this pause the wait below could succeed at once on the address from before the load,
  // with nothing proved.
  run_for(500ms);
  EXPECT_TRUE(run_until([&] { return uri() == "orvane://localhost/index.html"; })) << uri();
  // Joins the address and the content check in one answer: the trailing "false" means the dropped
  // file's text is not in the page, even if the address looks right.
  auto here = page("return location.href + ' ' + document.body.textContent.includes('dropped');");
  ASSERT_TRUE(here);
  EXPECT_EQ(*here, "orvane://localhost/index.html false");
  EXPECT_EQ(invoke("echo", {{"k", 1}})["ok"], true);
  std::filesystem::remove_all(dir);
}

TEST_F(BridgeWindowTest, CallsFromAPageOutsideTheApplicationAreRefused) {
  CountingServer outside;
  // The navigation policy keeps such pages out; take it away to check the second line of defence.
  for (const char* signal : {"decide-policy", "load-changed"}) {
    // Blocks the handlers that were connected to this signal with the host as their data. Exactly
    // one must match; with zero the policy would still be active and the page below would not
    // load.
    const guint id = g_signal_lookup(signal, WEBKIT_TYPE_WEB_VIEW);
    ASSERT_EQ(g_signal_handlers_block_matched(host().view(), GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                              id, 0, nullptr, nullptr, &host()),
              1u)
        << signal;
  }
  webkit_web_view_load_uri(host().view(), outside.url("/remote").c_str());
  ASSERT_TRUE(run_until([&] { return uri().rfind("http://", 0) == 0 && !webkit_web_view_is_loading(host().view()); }));
  ASSERT_EQ(outside.hits.load(), 1);
  // One application command and one shell function, both answered when the application's own page
  // calls them in the tests above, so the refusal here comes from where the page was loaded.
  for (const char* name : {"echo", "shell:event.listen"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(invoke(name, {{"event", "x"}, {"handler", 1}}),
              (json{{"ok", false}, {"error", std::string("Command ") + name + " not allowed by ACL"}}));
  }
}

// One synthetic click and its expected outcome. `init` is pasted into the script as JavaScript
// source, and an empty `target` means the link has none.
struct Click {
  std::string name;
  std::string href;
  std::string target;
  std::string init;  // MouseEvent options
  bool prevented_by_page;
  bool intercepted;  // the listener took it and handed it to the opener
};

TEST_F(BridgeWindowTest, LinkClicksGoToTheSystemHandlerOnlyWhenTheyShould) {
  const std::vector<Click> clicks = {
      {"blank https", "https://example.com/a?b=1#c", "_blank", "{button: 0}", false, true},
      {"blank http", "http://example.com/h", "_blank", "{button: 0}", false, true},
      {"blank mailto", "mailto:someone@example.com", "_blank", "{button: 0}", false, true},
      {"blank tel", "tel:+4912345", "_blank", "{button: 0}", false, true},
      {"ctrl on plain", "https://example.com/ctrl", "", "{button: 0, ctrlKey: true}", false, true},
      {"shift on plain", "https://example.com/shift", "", "{button: 0, shiftKey: true}", false, true},
      {"middle button", "https://example.com/middle", "_blank", "{button: 1}", false, false},
      {"alt held", "https://example.com/alt", "_blank", "{button: 0, altKey: true}", false, false},
      {"meta held", "https://example.com/meta", "_blank", "{button: 0, metaKey: true}", false, false},
      {"plain click", "https://example.com/plain", "", "{button: 0}", false, false},
      {"file scheme", "file:///etc/hostname", "_blank", "{button: 0}", false, false},
      {"custom scheme", "orvane-other://x", "_blank", "{button: 0}", false, false},
      {"prevented", "https://example.com/prevented", "_blank", "{button: 0}", true, false},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.name);
    // The list of opened addresses keeps growing through the loop, so each case compares against
    // its own starting point.
    const auto before = desktop_->opened();
    // The click is dispatched on an icon inside the link, so the event's target is not the link
    // itself and the listener has to find the link around it.
    const std::string js =
        "document.body.innerHTML = ''; const a = document.createElement('a'); a.href = " + json(c.href).dump() +
        "; a.target = " + json(c.target).dump() +
        "; const icon = document.createElementNS('http://www.w3.org/2000/svg', 'svg'); a.appendChild(icon);"
        " document.body.appendChild(a);" +
        (c.prevented_by_page ? " a.addEventListener('click', (e) => e.preventDefault());" : "") +
        " const init = " + c.init +
        "; const ev = new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, composed: true}, init));"
        " icon.dispatchEvent(ev); return ev.defaultPrevented;";
    // dispatchEvent() runs the handlers before it returns, so defaultPrevented already tells
    // whether the shell's listener or the page's own handler stopped the click.
    auto prevented = page(js);
    ASSERT_TRUE(prevented);
    EXPECT_EQ(*prevented, c.intercepted || c.prevented_by_page);
    // A _blank web link the listener leaves alone becomes a new-window request, which the shell also hands
    // to the opener. Nothing else reaches it: the web view follows the link itself, and the shell refuses
    // any navigation away from the application.
    const bool new_window = !c.target.empty() && !c.prevented_by_page && c.href.rfind("http", 0) == 0;
    // "middle button" is not intercepted but is a _blank https link, so its address still arrives;
    // "blank tel" arrives only through the listener; "file scheme" and "plain click" arrive by
    // neither way. "blank https" meets both conditions yet is expected once, because the
    // intercepted click has its default action prevented.
    if (c.intercepted || new_window) {
      // Waited for by what it is, however long it takes: a late one would be counted to the next case.
      auto expected = before;
      expected.push_back(c.href);
      EXPECT_TRUE(run_until([&] { return desktop_->opened() == expected; })) << desktop_->opened().size();
    } else {
      run_for(300ms);
      EXPECT_EQ(desktop_->opened(), before);
    }
    EXPECT_EQ(uri(), "orvane://localhost/index.html");
  }
}

TEST_F(BridgeWindowTest, OpenerFunctionAndWindowOpenKeepToTheUrlScope) {
  const auto before = desktop_->opened().size();
  EXPECT_EQ(invoke(shell::kOpenerOpenUrl, {{"url", "https://example.com/direct"}}), (json{{"ok", true}, {"value", nullptr}}));
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "smb://host/share"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(invoke(shell::kOpenerOpenUrl, {{"url", url}}),
              (json{{"ok", false}, {"error", std::string("Not allowed to open url ") + url}}));
  }
  ASSERT_TRUE(page("window.open('https://example.com/scripted', '_blank'); window.open('file:///etc/hostname');"
                   " return true;"));
  // The two additions are the direct call and the scripted https window; the four refused
  // addresses and the file window must add none.
  ASSERT_TRUE(run_until([&] { return desktop_->opened().size() == before + 2; }));
  // Gives the file address time to turn up if it was going to, since the wait above ends as soon
  // as two are there.
  run_for(300ms);
  const auto opened = desktop_->opened();
  ASSERT_EQ(opened.size(), before + 2);
  EXPECT_EQ(opened[before], "https://example.com/direct");
  EXPECT_EQ(opened[before + 1], "https://example.com/scripted");
  // window.open() must not have created a second application window.
  EXPECT_EQ(shell().hosts().size(), 1u);
  EXPECT_EQ(uri(), "orvane://localhost/index.html");
}

TEST_F(BridgeWindowTest, TheMainFrameCannotBeBlankedByScript) {
  // Navigate after the reply, so the script's own answer is not lost with its page.
  ASSERT_TRUE(page("setTimeout(() => { location.href = 'about:blank'; }, 50); return true;"));
  // Far longer than the 50 ms timer, so the address checked next is the one after the attempt, not
  // the one before it.
  run_for(500ms);
  EXPECT_TRUE(run_until([&] { return uri() == "orvane://localhost/index.html"; })) << uri();
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(host().view()); }));
  EXPECT_EQ(invoke("echo", {{"k", 2}})["ok"], true);
}

TEST_F(BridgeWindowTest, TheOpenerRefusesAddressesWithControlCharactersOrOverLong) {
  const auto before = desktop_->opened();
  // The prefix is 20 bytes, so the address exceeds the limit by 20: 8212 bytes against the 8192
  // named in the expected text.
  const std::string long_url = "https://example.com/" + std::string(shell::kMaxOpenerUrlBytes, 'a');
  // The first address is built with an explicit length of 27 (21 bytes, the NUL, then 5 more)
  // because a plain literal would be cut at the NUL and look harmless. These refusals do not
  // repeat the address, unlike the scope refusal in the earlier test.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("https://example.com/a\0.evil", 27), "Not allowed to open url: it contains a space or control character"},
      {"https://example.com/a b", "Not allowed to open url: it contains a space or control character"},
      {"https://example.com/a\nb", "Not allowed to open url: it contains a space or control character"},
      {long_url, "Not allowed to open url: it is " + std::to_string(long_url.size()) + " bytes long (at most 8192)"},
  };
  for (const auto& [url, text] : cases) {
    SCOPED_TRACE(url.substr(0, 40));
    EXPECT_EQ(invoke(shell::kOpenerOpenUrl, {{"url", url}}), (json{{"ok", false}, {"error", text}}));
  }
  run_for(200ms);
  EXPECT_EQ(desktop_->opened(), before);
}

TEST_F(BridgeWindowTest, ExitEndsTheEventLoopWithTheRequestedCode) {
  // The page asks for the exit once the loop runs.
  g_idle_add(
      [](gpointer view) -> gboolean {
        // The length of -1 marks the script as NUL-terminated, and no callback is given because
        // the answer is not waited for.
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "__ORVANE__.invoke('shell:process.exit', {code: 3})",
                                            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      host().view());
  // Should the call never arrive, end the loop anyway so the test fails instead of hanging.
  static bool timed_out;
  // A callback without captures can only reach a static, and a static keeps its value if the test
  // is repeated in the same process, so it is reset here.
  timed_out = false;
  const guint guard = g_timeout_add_seconds(10, [](gpointer) -> gboolean {
    timed_out = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  EXPECT_FALSE(timed_out);
  // A guard that has fired has already removed itself, and removing it again would make GLib
  // complain. One that has not fired must go, or it would later call gtk_main_quit() during
  // another test.
  if (!timed_out) g_source_remove(guard);
  EXPECT_EQ(shell().exit_code(), 3);
  // A code of the wrong type is answered with an error naming the argument, and calls still work
  // after the loop has ended once.
  EXPECT_EQ(invoke(shell::kProcessExit, {{"code", "x"}}),
            (json{{"ok", false}, {"error", "invalid args `code` for command `shell:process.exit`: expected an integer"}}));
}

TEST_F(BridgeWindowTest, MalformedMessagesAreAnsweredNotDropped) {
  // Posts straight to the message handler, past the invoke() wrapper. The raw answer is JSON text,
  // which is why it is parsed here and not in the wrapped calls.
  auto r = page("return await window.webkit.messageHandlers.orvane.postMessage('not json');");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->get<std::string>()), (json{{"ok", false}, {"error", "Invalid bridge message"}}));
  // Valid JSON this time, but holding only `args`, and it gets the same answer as text that is not
  // JSON at all.
  r = page("return await window.webkit.messageHandlers.orvane.postMessage(JSON.stringify({args: {}}));");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->get<std::string>()), (json{{"ok", false}, {"error", "Invalid bridge message"}}));
  // The doubled backslash leaves the escape for JavaScript, which makes a high surrogate followed
  // by "b" instead of its low half. Such a string has no valid UTF-8 form, so the call is refused,
  // here with the command named.
  r = page("return await __ORVANE__.invoke('echo', {name: 'a\\ud800b'}).catch((e) => e);");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Invalid bridge message for command echo: an argument holds a lone UTF-16 surrogate");
  EXPECT_EQ(invoke("shell:event.listen", {{"event", 5}}),
            (json{{"ok", false},
                  {"error", "invalid args `event` for command `shell:event.listen`: expected a string"}}));
}

}  // namespace
}  // namespace orvane::testing

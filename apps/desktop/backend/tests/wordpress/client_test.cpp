#include "wordpress/client.hpp"
#include "base/bounded_excerpt.hpp"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "base/http_client.hpp"
#include "base/lossy_utf8.hpp"
#include "logging/log_buffer.hpp"
#include "support/ai_fakes.hpp"
#include "support/recording_proxy.hpp"
#include "support/test_files.hpp"
#include "support/vacant_port.hpp"
#include "support/wordpress_fake.hpp"

namespace orvane {
namespace {

using testing::FakeAnswer;
using testing::WordPressFake;

// Records the pauses instead of sleeping, on a clock that moves only when told (or by a pause). The listing
// pauses on a thread of its own: read `pauses` once it has returned.
struct Recorder {
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point clock{};
  std::mutex mutex;
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex);
    clock += d;
  }
  WpClientOptions options() {
    WpClientOptions o;
    o.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      pauses.push_back(d);
      clock += d;
    };
    o.now = [this] {
      std::lock_guard lock(mutex);
      return clock;
    };
    return o;
  }
};

// Every item of a listing, collected from its pages.
using Listing = WpResult<WpContext> (WpClient::*)(const WpPageCallback&, const WpItemsSink&, WpContext) const;
WpResult<std::vector<WpPost>> collect(const WpClient& c, Listing listing, const WpPageCallback& on_page,
                                      WpContext context = WpContext::View) {
  std::vector<WpPost> all;
  auto listed = (c.*listing)(on_page, [&](std::vector<WpPost>& items) {
    for (auto& item : items) all.push_back(std::move(item));
    return true;
  }, context);
  if (!listed) return tl::unexpected(listed.error());
  return all;
}
WpResult<std::vector<WpPost>> all_posts(const WpClient& c, const WpPageCallback& on_page = {}) {
  return collect(c, &WpClient::list_posts, on_page);
}
WpResult<std::vector<WpPost>> all_pages(const WpClient& c) { return collect(c, &WpClient::list_pages, {}); }

class WpClientTest : public ::testing::Test {
 protected:
  WpClient client(const std::string& password = "abcd efgh ijkl mnop") {
    return WpClient(fake.base_url(), "admin", password, pauses.options());
  }
  WordPressFake fake;
  Recorder pauses;
};

TEST_F(WpClientTest, ConnectionTestAuthenticatesWithBasicAuth) {
  auto user = client().test_connection();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->name, "Admin");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/wp-json/wp/v2/users/me");
  EXPECT_EQ(reqs[0].authorization, "Basic YWRtaW46YWJjZCBlZmdoIGlqa2wgbW5vcA==");

  auto wrong = client("wrong").test_connection();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Authentication: Authentication failed. Check your username and Application Password.");
}

TEST_F(WpClientTest, AUserNameThatIsNotUtf8IsReadLossilyAndNamed) {
  struct Case {
    std::string body;
    std::optional<std::string> name;  // none: the reply is refused
  };
  const Case cases[] = {
      {"{\"id\":1,\"name\":\"Ad\xFFmin\",\"slug\":\"admin\"}", "Ad\xEF\xBF\xBDmin"},
      {R"({"id":1,"name":"Ad\ud800min","slug":"admin"})", "Ad\xEF\xBF\xBDmin"},
      {R"({"id":1,"name":"\udc00\ud800\ud800\udc00","slug":"admin"})", "\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x90\x80\x80"},
      // Only string contents are mended: the reply's structure is read as strictly as ever.
      {"{\"id\":1,\"name\":\"Admin\"}\xFF", std::nullopt},
      {"{\"id\":1,\"name\":\"Admin\",\"name\":\"Ad\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeAnswer answer{200, c.body};
    answer.times = 1;
    fake.answer("GET", "/wp-json/wp/v2/users/me", answer);
    const auto logged_before = log_buffer()->all().size();
    auto user = client().test_connection();
    std::vector<std::string> warnings;
    const auto entries = log_buffer()->all();
    for (auto e = entries.begin() + static_cast<std::ptrdiff_t>(logged_before); e != entries.end(); ++e)
      if (e->level == "WARN") warnings.push_back(e->message);
    if (!c.name) {
      ASSERT_FALSE(user);
      EXPECT_TRUE(user.error().starts_with("Authentication: error decoding response body. The address answered"))
          << user.error();
      continue;
    }
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->name, *c.name);
    EXPECT_EQ(user->slug, "admin");
    EXPECT_EQ(warnings, (std::vector<std::string>{"WordPress user 1: name held ill-formed text (bytes that are not "
                                                  "UTF-8 or a lone surrogate escape), read with U+FFFD in its place"}));
  }
}

TEST_F(WpClientTest, TrailingSlashesAndBlanksAreRemoved) {
  WpClient c("  " + fake.base_url() + "///  ", "admin", "abcd efgh ijkl mnop");
  EXPECT_EQ(c.base_url(), fake.base_url());
  EXPECT_TRUE(c.test_connection());
  WpClient slashes("///", "u", "p");
  EXPECT_EQ(slashes.base_url(), "");
  auto r = slashes.test_connection();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Authentication: ")) << r.error();
}

TEST_F(WpClientTest, PasswordIsNeverSentOverPlainHttpToARemoteHost) {
  for (const char* url : {"http://example.com", "example.com", "ftp://example.com", "http://127.0.0.1.evil.com",
                          "http://localhost.evil.com:80", "http://10.0.0.1"}) {
    WpClient c(url, "admin", "secret-password");
    auto r = c.test_connection();
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), std::string("Authentication: ") + wp::kInsecureAddress) << url;
    EXPECT_EQ(r.error().find("secret-password"), std::string::npos);
  }
  for (const char* url : {"https://example.com", "HTTPS://x", "http://localhost:8080", "http://127.0.0.1",
                          "http://127.5.6.7:81/wp", "http://[::1]:8080", "http://user@LOCALHOST", " http://localhost ",
                          "http://blog.localhost/", "http://[::ffff:127.0.0.1]/", "http://127.1/"})
    EXPECT_TRUE(wp::is_secure_site_address(url)) << url;
  for (const char* url : {"http://128.0.0.1", "http://[::2]", "http:/localhost", "http:///localhost",
                          "http://%6cocalhost/", "http://localhost:99999", "http://local host/",
                          "http://localhost\\@example.com/", "http://localhost-blog.com/", "http://[::ffff:128.0.0.1]/",
                          "http://[::127.0.0.1]/"})
    EXPECT_FALSE(wp::is_secure_site_address(url)) << url;
  // libcurl connects "0x7f.0.0.1" to 127.0.0.1, as it reads it.
  for (const char* url :
       {"http://[0:0:0:0:0:0:0:1]:8080/", "http://u%40x@localhost/", "http://localhost./wp", "http://0x7f.0.0.1"})
    EXPECT_TRUE(wp::is_secure_site_address(url)) << url;
}

TEST(WpClientProxy, ALoopbackSiteIsReachedStraightNeverThroughAProxy) {
  testing::RecordingProxy proxy;
  testing::ProxyEnvironment via_proxy(proxy.url());

  // The proxy is in force: a request for any other host goes to it (and no further).
  http::Request elsewhere;
  elsewhere.url = "http://site.invalid/x";
  auto through = http::Client(std::chrono::seconds(5)).send(elsewhere);
  ASSERT_TRUE(through) << through.error().message;
  EXPECT_EQ(through->status, 502);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://site.invalid/x HTTP/1.1\r\n")) << proxy.requests()[0];

  struct Case {
    const char* listen;  // where the site listens
    const char* host;    // how its address spells the host
  };
  const Case cases[] = {
      {"127.0.0.1", "localhost"},         {"127.0.0.1", "LocalHost"},          {"127.0.0.1", "blog.localhost"},
      {"::1", "[::1]"},                   {"::1", "[0:0:0:0:0:0:0:1]"},        {"127.0.0.1", "[::ffff:127.0.0.1]"},
      {"127.0.0.2", "127.0.0.2"},         {"127.0.0.1", "127.0.0.1"},          {"127.0.0.1", "127.1"},
      {"127.0.0.1", "0x7f.0.0.1"},        {"127.0.0.1", "localhost."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    WordPressFake site(c.listen);
    const auto id = site.add(testing::FakeItem(0, "post", "publish", "One", "<p>Body</p>"));
    const std::string base = fmt::format("http://{}:{}", c.host, site.port());
    WpClient client(base, "admin", "abcd efgh ijkl mnop");
    auto user = client.test_connection();
    // libcurl resolves "localhost" itself but hands "localhost." to the system resolver, which
    // need not know it: then the site is out of reach, and the proxy is still never asked.
    const bool resolvable = std::string_view(c.host) != "localhost." || ::gethostbyname("localhost.") != nullptr;
    if (resolvable) {
      ASSERT_TRUE(user) << user.error();
      auto posts = all_posts(client);
      ASSERT_TRUE(posts) << posts.error();
      EXPECT_EQ(posts->size(), 1u);
      auto content = client.get_editable_post_content(id);
      ASSERT_TRUE(content) << content.error();
      EXPECT_EQ(content->raw, "<p>Body</p>");
      EXPECT_EQ(site.count("/wp-json/wp/v2/"), 3u);
    } else {
      ASSERT_FALSE(user);
      EXPECT_TRUE(user.error().starts_with("Authentication: Could not connect to your WordPress site.")) << user.error();
    }
    EXPECT_EQ(proxy.requests().size(), 1u) << proxy.requests().back();
  }
}

TEST_F(WpClientTest, TransportFailuresNameTheOperation) {
  WpClient refused(testing::vacant_loopback_url(), "admin", "pw");
  auto r = refused.test_connection();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Authentication: Could not connect to your WordPress site. Check that the URL is correct and the site is "
            "online.");

  fake.answer("GET", "/wp-json/wp/v2/users/me", FakeAnswer{200, "{}", "application/json", {}, std::chrono::milliseconds(700)});
  WpClientOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  WpClient slow(fake.base_url(), "admin", "abcd efgh ijkl mnop", quick);
  auto t = slow.test_connection();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "Authentication: Connection timed out. Check that your site is accessible and responsive.");
  // Every client the commands build uses the same limit, only shorter here.
  EXPECT_EQ(WpClientOptions{}.timeout, std::chrono::seconds(45));

  // A server that hangs up without a reply: the connection test adds what to do, other requests keep curl's text.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread hang_up([listener] {
    for (int i = 0; i < 2; ++i) {
      int c = ::accept(listener, nullptr, nullptr);
      char buf[1024];
      (void)::recv(c, buf, sizeof buf, 0);
      ::close(c);
    }
  });
  WpClient rude("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "admin", "pw");
  auto test = rude.test_connection();
  auto listing = rude.list_posts({}, {});
  hang_up.join();
  ::close(listener);
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error(),
            "Authentication: error sending request: Empty reply from server. Check that the site address is correct and "
            "the site is online, then try again.");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "Fetching posts: error sending request: Empty reply from server");
}

TEST_F(WpClientTest, StatusTexts) {
  struct Case {
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {401, "Authentication: Authentication failed. Check your username and Application Password."},
      {403, "Authentication: REST API access is blocked. Check security plugins (Wordfence, iThemes) or hosting firewall."},
      {404, "Authentication: REST API not found. Make sure WordPress is installed at this URL and permalinks are enabled."},
      {429, "Authentication: Rate limited by your WordPress host. Please wait a moment and try again."},
      {500, "Authentication: Your WordPress server returned an error (500 Internal Server Error). This is usually a hosting issue."},
      {502, "Authentication: Your WordPress server returned an error (502 Bad Gateway). This is usually a hosting issue."},
      {503, "Authentication: Your WordPress server returned an error (503 Service Unavailable). This is usually a hosting issue."},
      {501, "Authentication (501 Not Implemented): <html>body</html>"},
      {504, "Authentication (504 Gateway Timeout): <html>body</html>"},
      {520, "Authentication (520 <unknown status code>): <html>body</html>"},
      {418, "Authentication (418 I'm a teapot): <html>body</html>"},
  };
  for (const auto& c : cases) {
    WordPressFake f;
    f.answer("GET", "/wp-json/wp/v2/users/me", FakeAnswer{c.status, "<html>body</html>", "text/html"});
    WpClient cl(f.base_url(), "admin", "abcd efgh ijkl mnop");
    auto r = cl.test_connection();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_EQ(wordpress_error_message(599, "X", ""), "X (599 <unknown status code>): ");
}

// A server error WordPress itself answered keeps its own words, which tell a failed save from a host that never
// reached it; anything else, and other statuses, keep their texts alone. The password never shows.
TEST_F(WpClientTest, ServerErrorsKeepWordPressesOwnWords) {
  const std::string server = "Authentication: Your WordPress server returned an error (";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {500, testing::wp_error_body("db_update_error", "Could not update post in the database.", 500),
       server + "500 Internal Server Error). This is usually a hosting issue. WordPress said: Could not update post "
                "in the database. (db_update_error)"},
      {503, testing::wp_error_body("maintenance", "Briefly unavailable for maintenance.", 503),
       server + "503 Service Unavailable). This is usually a hosting issue. WordPress said: Briefly unavailable for "
                "maintenance. (maintenance)"},
      {500, testing::wp_error_body("leak", "Bad key abcd efgh ijkl mnop.", 500),
       server + "500 Internal Server Error). This is usually a hosting issue. WordPress said: Bad key [redacted]. "
                "(leak)"},
      {500, R"({"code":7,"message":"x"})", server + "500 Internal Server Error). This is usually a hosting issue."},
      {502, "<html>Bad Gateway</html>", server + "502 Bad Gateway). This is usually a hosting issue."},
      {401, testing::wp_error_body("incorrect_password", "The provided password is an invalid application password.", 401),
       "Authentication: Authentication failed. Check your username and Application Password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    WordPressFake f;
    f.answer("GET", "/wp-json/wp/v2/users/me", FakeAnswer{c.status, c.body});
    auto r = WpClient(f.base_url(), "admin", "abcd efgh ijkl mnop").test_connection();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

// A refusal is told by its own code: a 401 is the password's fault only where WordPress says so (its codes for a
// password or user it did not take, its refusals to a visitor, or a reply that names no code); a security
// plugin's 401 is told as its code and message. The edit read's "may not edit" is only WordPress's own refusal
// of the right; a firewall's page or another code is told as what it is. The same on every route.
TEST_F(WpClientTest, ARefusalIsToldByItsOwnCode) {
  const std::string kPassword = "Authentication failed. Check your username and Application Password.";
  const std::string kBlocked =
      "REST API access is blocked. Check security plugins (Wordfence, iThemes) or hosting firewall.";
  const std::string kPlugin =
      "WordPress refused the request (401 rest_cannot_access): Only authenticated users can access the REST API.";
  const std::string kMayNotEdit =
      "Permission denied. The WordPress user of this Application Password may not edit this post (it lacks the "
      "edit_post permission). Use an Application Password of a user whose role may edit it, such as an Editor or "
      "Administrator.";
  const auto error = [](int status, const char* code, const char* message) {
    return FakeAnswer{status, testing::wp_error_body(code, message, status)};
  };
  const FakeAnswer firewall{403, "<html><h1>403 Forbidden</h1>Request blocked.</html>", "text/html"};
  const FakeAnswer proxy_401{401, "<html>Unauthorized</html>", "text/html"};
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string listing;    // told by the posts listing
    std::string edit_read;  // told by the edit read of one post
  };
  const std::vector<Case> cases = {
      {"wrong password", error(401, "incorrect_password", "The provided password is an invalid application password."),
       kPassword, kPassword},
      {"unknown user", error(401, "invalid_username", "Unknown username."), kPassword, kPassword},
      {"not logged in", error(401, "rest_not_logged_in", "You are not currently logged in."), kPassword, kPassword},
      {"taken as a visitor", error(401, "rest_forbidden_context", "Sorry, you are not allowed to edit posts."),
       kPassword, kPassword},
      {"a visitor may not edit", error(401, "rest_cannot_edit", "Sorry, you are not allowed to edit this post."),
       kPassword, kPassword},
      {"no code", proxy_401, kPassword, kPassword},
      {"a security plugin's 401",
       error(401, "rest_cannot_access", "Only authenticated users can access the REST API."), kPlugin, kPlugin},
      {"may not edit", error(403, "rest_cannot_edit", "Sorry, you are not allowed to edit this post."), kBlocked,
       kMayNotEdit},
      {"a firewall's page", firewall, kBlocked, kBlocked},
      {"another code on 403", error(403, "wordfence_blocked", "Blocked by the firewall."), kBlocked, kBlocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WordPressFake f;
    f.add_posts(1);
    f.answer("GET", "/wp-json/wp/v2/posts", c.answer);
    f.answer("GET", "/wp-json/wp/v2/posts/1", c.answer);
    const WpClient cl(f.base_url(), "admin", "abcd efgh ijkl mnop", pauses.options());
    auto listed = collect(cl, &WpClient::list_posts, {}, WpContext::Edit);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Fetching posts: " + c.listing);
    auto read = cl.get_editable_post_content(1);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Fetching post content: " + c.edit_read);
  }
}

TEST_F(WpClientTest, UndecodableBodies) {
  // The connection test is what a user sees when adding a site: its text names the operation and says what to do.
  for (const char* body : {"{\"id\":1,\"name\":\"A\"", "<html>Error establishing a database connection</html>", "",
                           "{\"id\":1}", "{\"id\":1,\"name\":\"A\"} trailing"}) {
    WordPressFake f;
    f.answer("GET", "/wp-json/wp/v2/users/me", FakeAnswer{200, body});
    auto r = WpClient(f.base_url(), "admin", "abcd efgh ijkl mnop").test_connection();
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(),
              "Authentication: error decoding response body. The address answered, but not as WordPress's REST API: "
              "check that it is your site's home address (as under Settings > General in WordPress) and that "
              "permalinks are enabled.");
  }
}

TEST_F(WpClientTest, UnusableSiteAddressesAreRefusedBeforeAnyRequest) {
  const std::string base = fake.base_url();
  struct Case {
    std::string url;
    std::string problem;
  };
  const std::string query = "The site address must not contain a query (\"?...\") or a fragment (\"#...\"). Use ";
  const Case cases[] = {
      {base + "/?page_id=2", query + base + " as the site address."},
      {base + "/blog/?", query + base + "/blog as the site address."},
      {base + "#top", query + base + " as the site address."},
      {base + "/#", query + base + " as the site address."},
      {"http://admin:s3cret-pw@127.0.0.1:" + std::to_string(fake.port()) + "/wp",
       "The site address must not contain a user name or password. Enter them in their own fields and use " + base +
           "/wp as the site address."},
      {"https://admin@example.com", "The site address must not contain a user name or password. Enter them in their "
                                    "own fields and use https://example.com as the site address."},
      // A bare "@" is user information to the request's parser too.
      {"https://@example.com/wp", "The site address must not contain a user name or password. Enter them in their "
                                  "own fields and use https://example.com/wp as the site address."},
      {"https://Example.com:99999", "The site address is not a valid web address. Enter it as your site's home "
                                    "address, for example https://example.com."},
      {"https://exa mple.com", "The site address is not a valid web address. Enter it as your site's home address, "
                               "for example https://example.com."},
      {"https://:443/wp", "The site address is not a valid web address. Enter it as your site's home address, for example "
                   "https://example.com."},
      // libcurl would read example.com in each, and the address would never count as the site's host.
      {"https:/example.com", "The site address is not a valid web address. Enter it as your site's home address, for "
                             "example https://example.com."},
      {"https:///example.com", "The site address is not a valid web address. Enter it as your site's home address, for "
                               "example https://example.com."},
      {"https://%65xample.com", "The site address is not a valid web address. Enter it as your site's home address, "
                                "for example https://example.com."},
      {"http://example.com", wp::kInsecureAddress},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wp::site_address_problem(c.url), c.problem) << c.url;
    auto r = WpClient(c.url, "admin", "abcd efgh ijkl mnop").test_connection();
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), "Authentication: " + c.problem) << c.url;
    EXPECT_EQ(r.error().find("s3cret"), std::string::npos);
  }
  EXPECT_TRUE(fake.requests().empty());
  for (const std::string& fine : {base, base + "/wp", std::string("https://example.com/blog"), std::string("https://example.com:8443")})
    EXPECT_EQ(wp::site_address_problem(fine), std::nullopt) << fine;
}

// As a query string writes it: some characters escaped, "/" and quotes left as they are.
std::string query_escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == ' ' || c == '+' || c >= 0x80) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST_F(WpClientTest, AnEchoedAuthorizationHeaderNeverReachesATextOrLog) {
  // Passwords whose Basic value holds "/" and "+", which JSON writers and URL encoders spell otherwise.
  for (const std::string password : {"abcd efgh ijkl mnop", "Zq9x/Vv7k+Pp3m \"T5w\" <&> \xc3\xa9"}) {
    const std::string basic = httplib::make_basic_authentication_header("admin", password).second;
    const std::string value = basic.substr(6);
    const std::string escaped_value = [&] {
      std::string out;
      for (char c : value) out += c == '/' ? std::string("\\/") : std::string(1, c);
      return out;
    }();
    std::string packed = password;
    std::erase(packed, ' ');
    const std::string password_b64 = testing::base64_of(password);
    const std::string packed_basic = testing::base64_of("admin:" + packed);
    const std::string bodies[] = {
        "Authorization: " + basic + "\nHost: x",
        R"({"headers":{"Authorization":"Basic )" + escaped_value + R"("},"auth":)" + nlohmann::json(password).dump() + "}",
        R"({"password":)" + nlohmann::json(password).dump(-1, ' ', true) + "}",
        "[HTTP_AUTHORIZATION] => " + basic + "\n[PHP_AUTH_PW] => " + password,
        "<pre>authorization=Basic%20" + value + "&amp;pw=" + password + "</pre>",
        "login?user=admin&pass=" + query_escaped(password),
        // The password without its blanks, which WordPress accepts as well, and the Base64 of the
        // password alone and of the Basic pair with the packed password.
        "Invalid password: " + packed + "\nX-Debug-Pw: " + password_b64 + "\nX-Debug-Basic: " + packed_basic,
    };
    for (const auto& body : bodies) {
      WordPressFake f;
      f.set_user("admin", password, "Admin");
      f.answer("GET", "/wp-json/wp/v2/users/me", FakeAnswer{400, body, "text/plain"});
      f.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{418, body, "text/plain"});
      f.answer("GET", "/wp-json/orvane/v1/check", FakeAnswer{400, body, "text/plain"});
      WpClient c(f.base_url(), "admin", password);
      std::vector<std::string> texts{c.test_connection().error(), all_posts(c).error(), c.check_plugin().error()};
      for (const auto& text : texts) {
        EXPECT_TRUE(text.find("[redacted]") != std::string::npos) << text;
        for (const std::string& secret :
             {password, value, escaped_value, nlohmann::json(password).dump(-1, ' ', true), packed, password_b64, packed_basic})
          EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find("Zq9x"), std::string::npos) << text;
        EXPECT_EQ(text.find("abcd"), std::string::npos) << text;
      }
    }
  }
}

TEST_F(WpClientTest, ALongErrorBodyIsCutToAnExcerptAfterItsCredentialsAreRemoved) {
  // The password sits across the cut: redacting after cutting would leave its first half in the text.
  const std::string password = "abcd efgh ijkl mnop";
  const std::string body = std::string(kExcerptLimit - 15, 'x') + password + std::string(20 * 1024 * 1024, 'y');
  WordPressFake f;
  f.set_user("admin", password, "Admin");
  f.answer("GET", "/wp-json/wp/v2/users/me", FakeAnswer{400, body, "text/plain"});
  f.answer("GET", "/wp-json/wp/v2/posts/7", FakeAnswer{400, body, "text/plain"});
  WpClient c(f.base_url(), "admin", password);
  for (const std::string& text : {c.test_connection().error(), c.get_editable_post_content(7).error()}) {
    EXPECT_LT(text.size(), kExcerptLimit + 200) << text.substr(0, 200);
    EXPECT_NE(text.find("[redacted]"), std::string::npos);
    EXPECT_EQ(text.find("abcd"), std::string::npos);
    EXPECT_NE(text.find("bytes in all)"), std::string::npos) << text.substr(text.size() - 100);
  }
}

TEST_F(WpClientTest, RequestsOfOneClientShareAConnection) {
  fake.add_posts(250);
  const WpClient c = client();
  ASSERT_TRUE(c.test_connection());
  ASSERT_TRUE(all_posts(c));
  ASSERT_TRUE(c.check_plugin());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 5u);
  for (const auto& r : reqs) EXPECT_EQ(r.remote_port, reqs[0].remote_port) << r.path << "?" << r.query;
}

TEST(ParseWpTotals, HeaderForms) {
  auto totals = [](std::string value) { return parse_wp_totals({{"X-WP-Total", "7"}, {"x-wp-totalpages", value}}).second; };
  EXPECT_EQ(totals("3"), 3);
  EXPECT_EQ(totals("+4"), 4);
  EXPECT_EQ(totals("-2"), -2);
  EXPECT_EQ(totals("3a"), 0);
  EXPECT_EQ(totals("3 "), 0);
  EXPECT_EQ(totals(" 3"), 0);
  EXPECT_EQ(totals(""), 0);
  EXPECT_EQ(totals("+"), 0);
  EXPECT_EQ(totals("99999999999999999999"), 0);
  EXPECT_EQ(totals("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(totals("\xc3\xa9"), 0);
  auto only_total = parse_wp_totals({{"x-wp-total", "7"}});
  EXPECT_EQ(only_total.first, 7);
  EXPECT_EQ(only_total.second, 0);
}

TEST_F(WpClientTest, ListingReadsEveryPageWithPauses) {
  fake.add_posts(250);
  fake.add_posts(3, 30, "page");
  fake.add({0, "post", "draft", "Draft", "<p>hidden</p>"});
  std::vector<std::pair<std::uint32_t, std::int64_t>> calls;
  auto posts = all_posts(client(), [&](std::uint32_t p, std::int64_t t) { calls.emplace_back(p, t); });
  ASSERT_TRUE(posts) << posts.error();
  EXPECT_EQ(posts->size(), 250u);
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint32_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(pauses.pauses, (std::vector<std::chrono::milliseconds>{WP_PAGE_PAUSE, WP_PAGE_PAUSE}));
  for (const auto& p : *posts) EXPECT_NE(p.title.rendered, "Draft");

  auto reqs = fake.requests();
  EXPECT_EQ(reqs[0].query,
            "page=1&per_page=100&status=publish&_fields=id,date,date_gmt,modified,modified_gmt,slug,status,type,link,"
            "title,content,excerpt,author,categories,tags");
  fake.clear_requests();
  auto pages = all_pages(client());
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->size(), 3u);
  EXPECT_FALSE((*pages)[0].categories);
  EXPECT_EQ(fake.requests()[0].query,
            "page=1&per_page=100&status=publish&_fields=id,date,date_gmt,modified,modified_gmt,slug,status,type,link,"
            "title,content,excerpt,author");
}

TEST_F(WpClientTest, ListingInTheEditContextCarriesTheRawContentOrFallsBackToTheViewContext) {
  fake.add({0, "post", "publish", "T", "[row]<p>Trail shoes</p>[/row]"});
  fake.add_posts(150);
  std::vector<WpPost> items;
  auto listed = client().list_posts({}, [&](std::vector<WpPost>& page) {
    for (auto& item : page) items.push_back(std::move(item));
    return true;
  }, WpContext::Edit);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, WpContext::Edit);
  ASSERT_EQ(items.size(), 151u);
  EXPECT_EQ(items.back().content.raw, "[row]<p>Trail shoes</p>[/row]");
  EXPECT_NE(items.back().content.rendered, *items.back().content.raw);
  EXPECT_TRUE(fake.requests()[0].query.ends_with("&context=edit")) << fake.requests()[0].query;

  // A user who may read but not edit: the refused page is asked again as a reader sees it, and so is the rest.
  fake.set_can_edit(false);
  fake.clear_requests();
  auto viewed = collect(client(), &WpClient::list_posts, {}, WpContext::Edit);
  ASSERT_TRUE(viewed) << viewed.error();
  ASSERT_EQ(viewed->size(), 151u);
  for (const auto& item : *viewed) EXPECT_FALSE(item.content.raw);
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_TRUE(reqs[0].query.find("context=edit") != std::string::npos);
  EXPECT_EQ(reqs[1].query.find("context=edit"), std::string::npos);
  EXPECT_EQ(reqs[2].query.find("context=edit"), std::string::npos);
  EXPECT_TRUE(reqs[2].query.starts_with("page=2&"));
  auto ended = client().list_posts({}, {}, WpContext::Edit);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, WpContext::View);
}

// WordPress leaves the items a user may not edit out of an edit-context page while its totals count them:
// such a page is asked again as a reader sees it, and the listing holds every item in WordPress's order,
// the editable ones with their raw content. A full page costs no second request; a short one is asked
// again, since only the view context tells a last page from one that left items out.
TEST_F(WpClientTest, AnEditContextPageMissingItemsIsCompletedFromTheViewContext) {
  fake.add_posts(150);
  for (std::int64_t id : {3, 120, 149}) {
    auto item = *fake.item(id);
    item.editable = false;
    fake.add(item);
  }
  std::vector<std::int64_t> order;
  std::vector<std::int64_t> view_only;
  auto listed = client().list_posts({}, [&](std::vector<WpPost>& page) {
    for (const auto& item : page) {
      order.push_back(item.id);
      if (!item.content.raw) view_only.push_back(item.id);
    }
    return true;
  }, WpContext::Edit);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, WpContext::Edit);
  std::vector<std::int64_t> newest_first;
  for (std::int64_t id = 150; id >= 1; --id) newest_first.push_back(id);
  EXPECT_EQ(order, newest_first);
  EXPECT_EQ(view_only, (std::vector<std::int64_t>{149, 120, 3}));
  // Both pages lacked items: each was asked in the edit context, then for its ids alone in the view context,
  // then for just the items the edit page left out.
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 6u);
  const std::vector<std::string> missing = {"include=149,120&", "include=3&"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    const std::string& query = reqs[i].query;
    const std::size_t page = i / 3;
    const std::size_t step = i % 3;
    EXPECT_EQ(query.find("context=edit") != std::string::npos, step == 0) << query;
    EXPECT_EQ(query.ends_with("&_fields=id"), step == 1) << query;
    const std::string start = step < 2 ? (page == 0 ? "page=1&" : "page=2&") : missing[page];
    EXPECT_TRUE(query.starts_with(start)) << query;
  }

  // A user who may edit everything: one request per full page, and the short last page once more, for its ids
  // alone.
  for (std::int64_t id : {3, 120, 149}) {
    auto item = *fake.item(id);
    item.editable = true;
    fake.add(item);
  }
  fake.clear_requests();
  auto all = collect(client(), &WpClient::list_posts, {}, WpContext::Edit);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 150u);
  EXPECT_EQ(fake.count("/wp-json/wp/v2/posts"), 3u);
  EXPECT_TRUE(fake.requests().back().query.ends_with("&status=publish&_fields=id")) << fake.requests().back().query;
  // 200 items: two full pages, then the page WordPress says does not exist.
  fake.add_posts(50);
  fake.clear_requests();
  all = collect(client(), &WpClient::list_posts, {}, WpContext::Edit);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 200u);
  EXPECT_EQ(fake.count("/wp-json/wp/v2/posts"), 3u);
  EXPECT_TRUE(fake.requests().back().query.starts_with("page=3&")) << fake.requests().back().query;
}

// Which items the user may not edit, and where the listing ends, come from the pages WordPress answers: totals
// that a proxy dropped, that a plugin lowered or raised, lose no item and make no editable item view-only.
TEST_F(WpClientTest, TheListingHoldsEveryItemWhateverTheTotalsSay) {
  struct Case {
    const char* name;
    bool sent;
    long lowered_by;
  };
  for (const Case& c : {Case{"totals dropped", false, 0}, Case{"total lowered by 60", true, 60},
                        Case{"total lowered by 148", true, 148}, Case{"total raised by 300", true, -300},
                        Case{"true totals", true, 0}}) {
    SCOPED_TRACE(c.name);
    for (bool author : {true, false}) {
      SCOPED_TRACE(author ? "an author" : "an administrator");
      WordPressFake site;
      site.add_posts(148);
      // The author's own two posts, on the first page and on the last one.
      for (std::int64_t id = 1; id <= 148; ++id) {
        auto item = *site.item(id);
        item.editable = !author || id == 5 || id == 140;
        site.add(item);
      }
      site.set_totals_sent(c.sent);
      site.set_total_lowered_by(c.lowered_by);
      auto listed = collect(WpClient(site.base_url(), "admin", "abcd efgh ijkl mnop", pauses.options()),
                            &WpClient::list_posts, {}, WpContext::Edit);
      ASSERT_TRUE(listed) << listed.error();
      std::set<std::int64_t> ids, editable;
      for (const auto& item : *listed) {
        ids.insert(item.id);
        if (item.content.raw) editable.insert(item.id);
      }
      EXPECT_EQ(ids.size(), 148u);
      EXPECT_EQ(listed->size(), 148u);
      EXPECT_EQ(editable, author ? (std::set<std::int64_t>{5, 140}) : ids);
    }
  }
}

// A post published while the listing is read moves every item one place on: the edit context's item that
// moved onto the next page is neither demoted there by the view read nor lost.
TEST_F(WpClientTest, AListingThatShiftsBetweenTwoRequestsDemotesNoEditableItem) {
  // The first request of the page (its edit-context one) is followed by the new post.
  for (const char* published_after : {"page=1&per_page=100&", "page=2&per_page=100&"}) {
    SCOPED_TRACE(published_after);
    WordPressFake site;
    site.add_posts(150);
    for (std::int64_t id : {3, 120}) {
      auto item = *site.item(id);
      item.editable = false;
      site.add(item);
    }
    site.publish_after("/wp-json/wp/v2/posts", published_after, {151, "post", "publish", "Breaking", "<p>news</p>"});
    std::map<std::int64_t, bool> editable;
    auto listed = WpClient(site.base_url(), "admin", "abcd efgh ijkl mnop", pauses.options())
                      .list_posts({}, [&](std::vector<WpPost>& items) {
                        for (const auto& item : items) {
                          auto [at, first] = editable.try_emplace(item.id, item.content.raw.has_value());
                          // Once handed over editable, never again as a reader sees it.
                          if (!first) {
                            EXPECT_TRUE(item.content.raw || !at->second) << item.id;
                          }
                          at->second = item.content.raw.has_value();
                        }
                        return true;
                      }, WpContext::Edit);
    ASSERT_TRUE(listed) << listed.error();
    // Each page: the edit read, its ids in the view context, the items it left out.
    ASSERT_EQ(site.count("/wp-json/wp/v2/posts"), 6u);
    for (std::int64_t id = 1; id <= 150; ++id) {
      ASSERT_TRUE(editable.contains(id)) << id;
      EXPECT_EQ(editable[id], id != 3 && id != 120) << id;
    }
  }
}

// Only WordPress's refusal of the context to a user it knows (403 rest_forbidden_context) means "may not
// edit"; a 401 is a password WordPress did not take, whatever its code, and another 403 is a block.
TEST_F(WpClientTest, OnlyARefusedEditContextFallsBackAndA401FailsTheListing) {
  fake.add_posts(3);
  fake.set_can_edit_pages(false);
  fake.add({0, "page", "publish", "About", "<p>About us</p>"});
  auto pages = collect(client(), &WpClient::list_pages, {}, WpContext::Edit);
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_FALSE(pages->front().content.raw);

  // A revoked password: WordPress answers as to a visitor, and refuses the edit context with 401.
  auto visitor = collect(client("wrong pass"), &WpClient::list_posts, {}, WpContext::Edit);
  ASSERT_FALSE(visitor);
  EXPECT_EQ(visitor.error(), "Fetching posts: Authentication failed. Check your username and Application Password.");
  fake.set_refuses_bad_credentials(true);
  for (const auto& [user, password] : {std::pair<std::string, std::string>{"admin", "wrong pass"}, {"nobody", "x"}}) {
    auto refused = collect(WpClient(fake.base_url(), user, password, pauses.options()), &WpClient::list_posts, {},
                           WpContext::Edit);
    ASSERT_FALSE(refused) << user;
    EXPECT_EQ(refused.error(), "Fetching posts: Authentication failed. Check your username and Application Password.");
  }
  fake.clear_requests();
  fake.answer("GET", "/wp-json/wp/v2/posts",
              FakeAnswer(403, testing::wp_error_body("wordfence_blocked", "Blocked by the firewall.", 403)));
  auto blocked = collect(client(), &WpClient::list_posts, {}, WpContext::Edit);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "Fetching posts: REST API access is blocked. Check security plugins (Wordfence, iThemes) or hosting firewall.");
  EXPECT_EQ(fake.count("/wp-json/wp/v2/posts"), 1u);
}

// A protected item's text reaches a reader only through the edit context of a user who may edit it.
TEST_F(WpClientTest, AProtectedItemIsListedWithoutTextInTheViewContext) {
  testing::FakeItem item{0, "post", "publish", "Members", "<p>members only text</p>"};
  item.password = "secret";
  fake.add(item);
  auto viewed = collect(client(), &WpClient::list_posts, {});
  ASSERT_TRUE(viewed);
  ASSERT_EQ(viewed->size(), 1u);
  EXPECT_TRUE(viewed->front().content.is_protected);
  EXPECT_EQ(viewed->front().content.rendered, "");
  auto edited = collect(client(), &WpClient::list_posts, {}, WpContext::Edit);
  ASSERT_TRUE(edited);
  EXPECT_TRUE(edited->front().content.is_protected);
  EXPECT_EQ(edited->front().content.raw, "<p>members only text</p>");
}

// The next page is asked while the caller still takes the one before it, and never sooner than the pause
// after that page arrived: what happens after the arrival (here the page callback) is part of the pause.
TEST_F(WpClientTest, TheNextPageIsAskedWhileThePageBeforeItIsTakenAfterThePause) {
  fake.add_posts(350);
  using std::chrono::milliseconds;
  std::uint32_t pages = 0;
  std::vector<bool> asked_meanwhile;
  auto listed = client().list_posts(
      [&](std::uint32_t page, std::int64_t) {
        // Page 1 takes 30 ms, page 2 longer than the whole pause, page 3 no time at all.
        if (page == 1) pauses.advance(milliseconds(30));
        if (page == 2) pauses.advance(WP_PAGE_PAUSE + milliseconds(20));
      },
      [&](std::vector<WpPost>& items) {
        EXPECT_EQ(items.size(), ++pages < 4 ? 100u : 50u);
        // The request for the next page arrives while this page is still being taken.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pages < 4 && fake.count("/wp-json/wp/v2/posts") <= pages && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(milliseconds(1));
        asked_meanwhile.push_back(fake.count("/wp-json/wp/v2/posts") > pages);
        return true;
      });
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(asked_meanwhile, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(pauses.pauses, (std::vector<milliseconds>{WP_PAGE_PAUSE - milliseconds(30), WP_PAGE_PAUSE}));
  EXPECT_EQ(fake.count("/wp-json/wp/v2/posts"), 4u);
}

// A sink that says stop ends the listing there, without an error: the page asked meanwhile is never handed
// over, whatever it answered, and no page after it is asked.
TEST_F(WpClientTest, ASinkThatStopsEndsTheListingWhateverThePageAskedMeanwhileAnswered) {
  struct Case {
    const char* name;
    std::uint32_t stop_at;
    const char* asked_meanwhile;  // its query
    bool fails;                   // and it answers 503
  };
  for (const Case& c : {Case{"stop at the first page", 1, "page=2&", false},
                        Case{"stop at a later page", 2, "page=3&", false},
                        Case{"the page asked meanwhile fails", 1, "page=2&", true}}) {
    SCOPED_TRACE(c.name);
    WordPressFake site;
    site.add_posts(450);
    if (c.fails)
      site.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{503, "<html>busy</html>", "text/html"}, c.asked_meanwhile);
    std::uint32_t taken = 0;
    auto stopped = WpClient(site.base_url(), "admin", "abcd efgh ijkl mnop", pauses.options())
                       .list_posts({}, [&](std::vector<WpPost>&) { return ++taken < c.stop_at; });
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(taken, c.stop_at);
    // The stop may come before the pause is over, and the page is then not asked at all.
    EXPECT_LE(site.count("/wp-json/wp/v2/posts"), c.stop_at + 1);
    EXPECT_GE(site.count("/wp-json/wp/v2/posts"), c.stop_at);
    for (const auto& request : site.requests())
      EXPECT_TRUE(request.query.find(fmt::format("page={}&", c.stop_at + 2)) == std::string::npos) << request.query;
  }
}

TEST_F(WpClientTest, ListingEndsOnMissingOrOddTotals) {
  fake.add_posts(2);
  // A blank after the number is not a number: the page count is 0, as for the other odd values.
  for (const char* header : {"", "abc", "-1", "1 ", "3 ", "3\t"}) {
    WordPressFake f;
    f.add_posts(2);
    std::vector<std::pair<std::string, std::string>> headers;
    if (*header) headers.emplace_back("X-WP-TotalPages", header);
    f.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{200, "[]", "application/json", headers});
    Recorder r;
    auto posts = all_posts(WpClient(f.base_url(), "admin", "abcd efgh ijkl mnop", r.options()));
    ASSERT_TRUE(posts) << header;
    EXPECT_EQ(f.count("/wp-json/wp/v2/posts"), 1u) << header;
    EXPECT_TRUE(r.pauses.empty());
  }
}

TEST_F(WpClientTest, ListingStopsAfterFiveHundredPages) {
  fake.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{200, "[]", "application/json", {{"X-WP-TotalPages", "900"}}});
  std::uint32_t last = 0;
  auto posts = all_posts(client(), [&](std::uint32_t p, std::int64_t) { last = p; });
  ASSERT_TRUE(posts);
  EXPECT_EQ(last, 500u);
  EXPECT_EQ(fake.count("/wp-json/wp/v2/posts"), 500u);
  EXPECT_EQ(pauses.pauses.size(), 499u);
}

TEST_F(WpClientTest, FailureOnALaterPageDropsEverything) {
  fake.add_posts(150);
  fake.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{503, "<html>busy</html>", "text/html"}, "page=2&");
  auto posts = all_posts(client());
  ASSERT_FALSE(posts);
  EXPECT_EQ(posts.error(),
            "Fetching posts: Your WordPress server returned an error (503 Service Unavailable). This is usually a "
            "hosting issue.");

  WordPressFake truncated;
  truncated.add_posts(1);
  truncated.answer("GET", "/wp-json/wp/v2/pages", FakeAnswer{200, R"([{"id":1,"title":{"rend)"});
  auto pages = all_pages(WpClient(truncated.base_url(), "admin", "abcd efgh ijkl mnop"));
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "error decoding response body");
}

TEST_F(WpClientTest, EditableContentReadTakesTheRawAndTheRenderedContent) {
  testing::FakeItem item{0, "post", "publish", "T", "<!-- wp:paragraph --><p>Raw</p><!-- /wp:paragraph -->"};
  item.rendered = "<p>Raw</p>";
  auto id = fake.add(item);
  auto raw = client().get_editable_post_content(id);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->raw, "<!-- wp:paragraph --><p>Raw</p><!-- /wp:paragraph -->");
  EXPECT_EQ(raw->rendered, "<p>Raw</p>");
  EXPECT_EQ(raw->status, "publish");
  EXPECT_FALSE(raw->is_protected);
  const std::string first = fake.requests().back().query;
  EXPECT_TRUE(first.starts_with("context=edit&_fields=id,status,content,_links,modified_gmt&fresh=")) << first;
  EXPECT_EQ(fake.requests().back().no_cache, "no-cache|no-cache");
  EXPECT_EQ(raw->modified_gmt, "2024-01-02T03:04:05");
  // The same read tells whether the account saves unfiltered markup.
  EXPECT_EQ(raw->saves_unfiltered_html, true);
  fake.set_saves_unfiltered_html(false);
  auto filtered = client().get_editable_post_content(id);
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ(filtered->saves_unfiltered_html, false);
  EXPECT_NE(fake.requests().back().query, first) << "each read at an address of its own";
  // A reply a plugin took the links out of says nothing of it.
  fake.set_links_stripped(true);
  auto silent = client().get_editable_post_content(id);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(silent->saves_unfiltered_html, std::nullopt);
  fake.set_links_stripped(false);
  fake.set_saves_unfiltered_html(true);
  // The status and the password's mark come with the text, for a write must know the post still stands.
  testing::FakeItem guarded{0, "post", "private", "G", "<p>Guarded</p>"};
  guarded.password = "pw";
  auto guarded_read = client().get_editable_post_content(fake.add(guarded));
  ASSERT_TRUE(guarded_read) << guarded_read.error();
  EXPECT_EQ(guarded_read->status, "private");
  EXPECT_TRUE(guarded_read->is_protected);

  // A user who may not edit gets the permission text; the rendered HTML is never read instead.
  fake.set_can_edit(false);
  fake.clear_requests();
  auto forbidden = client().get_editable_post_content(id);
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), edit_forbidden_message("Fetching post content", "post"));
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.answer("GET", "/wp-json/wp/v2/pages/" + std::to_string(id), FakeAnswer{403, "{}"});
  auto page = client().get_editable_page_content(id);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), edit_forbidden_message("Fetching page content", "page"));

  auto unauth = client("wrong").get_editable_post_content(id);
  ASSERT_FALSE(unauth);
  EXPECT_EQ(unauth.error(), "Fetching post content: Authentication failed. Check your username and Application Password.");

  WordPressFake no_raw;
  no_raw.answer("GET", "/wp-json/wp/v2/posts/5", FakeAnswer{200, R"({"id":5,"content":{"rendered":"R","raw":null}})"});
  auto rendered_only = WpClient(no_raw.base_url(), "a", "b").get_editable_post_content(5);
  ASSERT_FALSE(rendered_only);
  EXPECT_EQ(rendered_only.error(), "Fetching post content: WordPress did not return the editable content of this post.");
  // Without the rendered form nothing tells where a link may stand in the raw one.
  no_raw.answer("GET", "/wp-json/wp/v2/pages/5", FakeAnswer{200, R"({"id":5,"content":{"raw":"R"}})"});
  auto raw_only = WpClient(no_raw.base_url(), "a", "b").get_editable_page_content(5);
  ASSERT_FALSE(raw_only);
  EXPECT_EQ(raw_only.error(), "Fetching page content: WordPress did not return the rendered content of this page.");
  no_raw.answer("GET", "/wp-json/wp/v2/posts/6", FakeAnswer{200, R"({"id":6,"content":{"raw":"R","rendered":"R"}})"});
  auto no_status = WpClient(no_raw.base_url(), "a", "b").get_editable_post_content(6);
  ASSERT_FALSE(no_status);
  EXPECT_EQ(no_status.error(), "Fetching post content: WordPress did not return the status of this post.");

  WpClientOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  WordPressFake slow;
  slow.answer("GET", "/wp-json/wp/v2/posts/5", FakeAnswer{200, "{}", "application/json", {}, std::chrono::milliseconds(700)});
  auto t = WpClient(slow.base_url(), "a", "b", quick).get_editable_post_content(5);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().starts_with("Fetching post content (edit context): Connection timed out.")) << t.error();
}

// As the listing does, the edit-context read takes text that is not UTF-8 with U+FFFD in its place and names
// the item and the member; the reply's structure is read as strictly as ever.
TEST_F(WpClientTest, AnEditableContentThatIsNotUtf8IsReadLossilyAndNamed) {
  struct Case {
    std::string body;
    std::optional<std::string> raw;  // none: the reply is refused
  };
  const Case cases[] = {
      {"{\"id\":7,\"status\":\"publish\",\"content\":{\"raw\":\"<p>Our trail\xFF shoes</p>\",\"rendered\":\"<p>Our trail\xFF shoes</p>\\n\"}}",
       "<p>Our trail\xEF\xBF\xBD shoes</p>"},
      {R"({"id":7,"status":"publish","content":{"raw":"<p>a\udc00b</p>","rendered":"<p>ab</p>"}})", "<p>a\xEF\xBF\xBD" "b</p>"},
      {"{\"id\":7,\"content\":{\"raw\":\"x\",\"rendered\":\"x\"}}\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeAnswer answer{200, c.body};
    answer.times = 1;
    fake.answer("GET", "/wp-json/wp/v2/posts/7", answer);
    const auto logged_before = log_buffer()->all().size();
    auto content = client().get_editable_post_content(7);
    std::vector<std::string> warnings;
    const auto entries = log_buffer()->all();
    for (auto e = entries.begin() + static_cast<std::ptrdiff_t>(logged_before); e != entries.end(); ++e)
      if (e->level == "WARN") warnings.push_back(e->message);
    if (!c.raw) {
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error(), "error decoding response body");
      continue;
    }
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->raw, *c.raw);
    EXPECT_TRUE(is_valid_utf8(content->rendered));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Post 7: content held ill-formed text (bytes that are not UTF-8 or "
                                                  "a lone surrogate escape), read with U+FFFD in its place"}));
  }
}

TEST_F(WpClientTest, UpdateSendsJsonContent) {
  auto id = fake.add({0, "page", "publish", "T", "<p>old</p>"});
  auto updated = client().write_page_content(id, "<p>new \"quoted\"</p>");
  ASSERT_TRUE(updated) << updated.error();
  ASSERT_TRUE(*updated);
  EXPECT_EQ((*updated)->content.rendered, "<p>new &#8220;quoted&#8221;</p>");  // texturized, as WordPress serves it
  EXPECT_EQ(fake.item(id)->content, "<p>new \"quoted\"</p>");
  auto req = fake.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/wp-json/wp/v2/pages/" + std::to_string(id));
  EXPECT_EQ(req.content_type, "application/json");

  // Content that is not valid UTF-8 is sent with U+FFFD in place of the bad bytes.
  auto bad = client().write_page_content(id, "<p>caf\xe9 \xff</p>");
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_EQ(fake.item(id)->content, "<p>caf\xef\xbf\xbd \xef\xbf\xbd</p>");
  auto link = client().insert_builder_link(id, "caf\xe9", "https://site/\xff", 1);
  EXPECT_FALSE(link);  // no plugin here; what matters is that the request was built and sent

  auto missing = client().write_post_content(id, "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Updating post: REST API not found.")) << missing.error();
}

TEST_F(WpClientTest, PluginCheck) {
  auto absent = client().check_plugin();
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);

  fake.set_plugin_check(nlohmann::json::object());
  auto empty = client().check_plugin();
  ASSERT_TRUE(empty && *empty);
  EXPECT_FALSE((*empty)->ok);

  for (const char* body : {R"({"capabilities":null})", R"({"ok":"yes"})", R"({"ok":true,"ok":true})", "", "<html></html>"}) {
    WordPressFake f;
    f.answer("GET", "/wp-json/orvane/v1/check", FakeAnswer{200, body});
    auto r = WpClient(f.base_url(), "a", "b").check_plugin();
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), "error decoding response body");
  }

  WordPressFake failing;
  failing.answer("GET", "/wp-json/orvane/v1/check", FakeAnswer{500, "oops"});
  auto r = WpClient(failing.base_url(), "a", "b").check_plugin();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Checking Orvane Helper plugin: Your WordPress server returned an error (500 Internal Server Error). This "
            "is usually a hosting issue.");
  failing.answer("GET", "/wp-json/orvane/v1/posts/3/content", FakeAnswer{401, "{}"});
  auto c = WpClient(failing.base_url(), "a", "b").get_builder_content(3);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Fetching builder content: Authentication failed. Check your username and Application Password.");
}

TEST_F(WpClientTest, BuilderContentAndLinkInsertion) {
  fake.set_plugin_check(nlohmann::json{{"ok", true}});
  fake.set_builder_content(4, {{"post_id", 4}, {"builder", "bricks"}, {"plain_text", "Hello"}, {"word_count", 1}});
  auto content = client().get_builder_content(4);
  ASSERT_TRUE(content && *content);
  EXPECT_EQ((*content)->builder, "bricks");
  auto none = client().get_builder_content(5);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto inserted = client().insert_builder_link(4, "anchor words", "https://site/target/", 1);
  ASSERT_TRUE(inserted) << inserted.error();
  EXPECT_TRUE(inserted->success);
  auto req = fake.requests().back();
  EXPECT_EQ(req.path, "/wp-json/orvane/v1/posts/4/insert-link");
  EXPECT_EQ(nlohmann::json::parse(req.body),
            (nlohmann::json{{"keyword", "anchor words"}, {"target_url", "https://site/target/"}, {"occurrence", 1}}));

  WordPressFake no_plugin;
  auto r = WpClient(no_plugin.base_url(), "admin", "abcd efgh ijkl mnop").insert_builder_link(4, "k", "u", 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Inserting builder link: REST API not found.")) << r.error();
}

}  // namespace
}  // namespace orvane

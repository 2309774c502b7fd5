// Redirects a site answers with: followed only on the site's own address (scheme, host and port), never
// turning a write into another request; one to any other address sends nothing there and is told.
#include <gtest/gtest.h>

#include <string>

#include "support/wordpress_fake.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using testing::FakeAnswer;
using testing::WordPressFake;

FakeAnswer redirect(int status, const std::string& to) {
  FakeAnswer answer{status, "", "text/html", {{"Location", to}}};
  answer.times = 1;
  return answer;
}

class WpRedirectTest : public ::testing::Test {
 protected:
  WpClient client() { return WpClient(site.base_url(), "admin", "abcd efgh ijkl mnop"); }
  http::Request request(const std::string& method, const std::string& path) {
    http::Request r;
    r.method = method;
    r.url = site.base_url() + path;
    if (method != "GET") {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = R"({"content":"<p>x</p>"})";
    }
    return r;
  }
  WordPressFake site;
  WordPressFake elsewhere{"127.0.0.2"};
};

TEST_F(WpRedirectTest, ARedirectOnTheSitesOwnAddressIsFollowedWithItsCredentials) {
  site.answer("GET", "/moved", redirect(301, site.base_url() + "/wp-json/wp/v2/users/me"));
  auto read = client().send_request(request("GET", "/moved"), "Reading");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->status, 200);
  EXPECT_NE(read->body.find("\"name\""), std::string::npos) << read->body;

  // A write keeps its method and body where the status says so.
  const auto id = site.add(testing::FakeItem{0, "post", "publish", "T", "<p>old</p>"});
  const std::string path = "/wp-json/wp/v2/posts/" + std::to_string(id);
  site.answer("POST", "/moved-post", redirect(307, site.base_url() + path));
  auto write = client().send_request(request("POST", "/moved-post"), "Updating post");
  ASSERT_TRUE(write) << write.error();
  EXPECT_EQ(write->status, 200);
  EXPECT_EQ(site.item(id)->content, "<p>x</p>");
}

TEST_F(WpRedirectTest, ARedirectOffTheSitesAddressOrTurningAWriteIntoAnotherRequestIsNotFollowed) {
  const std::string port = std::to_string(site.port());
  struct Case {
    std::string name;
    std::string method;
    int status;
    std::string to;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"another host", "GET", 302, elsewhere.base_url() + "/landing", "which is not the site's own address"},
      {"another host, a write", "POST", 308, elsewhere.base_url() + "/landing", "which is not the site's own address"},
      {"another spelling of the host", "GET", 301, "http://localhost:" + port + "/wp-json/wp/v2/users/me",
       "which is not the site's own address"},
      {"another scheme", "GET", 301, "https://127.0.0.1:" + port + "/wp-json/wp/v2/users/me",
       "which is not the site's own address"},
      {"another port", "GET", 307, "http://127.0.0.1:" + std::to_string(site.port() + 1) + "/x",
       "which is not the site's own address"},
      {"a write turned into a read", "POST", 302, site.base_url() + "/wp-json/wp/v2/users/me",
       "which would send this request again as another one"},
      {"a write turned into a read (303)", "POST", 303, site.base_url() + "/wp-json/wp/v2/users/me",
       "which would send this request again as another one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.clear_requests();
    site.answer(c.method, "/moved", redirect(c.status, c.to));
    auto answer = client().send_request(request(c.method, "/moved"), "Asking");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Asking: The site answered with a redirect")) << answer.error();
    EXPECT_NE(answer.error().find(c.to), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find(c.told), std::string::npos) << answer.error();
    EXPECT_EQ(site.requests().size(), 1u) << "the redirect only";
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace orvane

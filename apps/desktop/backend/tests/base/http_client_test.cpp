#include "base/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace orvane::http {
namespace {

// A loopback server on a free port, stopped with the test.
class LoopbackServer {
 public:
  LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, KeyHeadersDoNotFollowARedirectWhenRedirectsAreOff) {
  LoopbackServer elsewhere;
  std::atomic<int> hits{0};
  elsewhere.server().Get("/landing", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  LoopbackServer vendor;
  vendor.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url("/landing"));
  });

  Client client(std::chrono::milliseconds(5000));
  Request request;
  request.url = vendor.url("/v1/models");
  request.headers = {{"x-api-key", "secret-key"}};
  request.follow_redirects = false;
  auto response = client.send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(hits.load(), 0);

  request.follow_redirects = true;
  response = client.send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(hits.load(), 1);
}

TEST(HttpClient, SendsBasicAuthBodiesAndReadsHeadersCaseInsensitively) {
  LoopbackServer server;
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-WP-TotalPages", "3");
    res.set_content(req.get_header_value("Authorization") + "|" + req.body, "text/plain");
  });
  Client client(std::chrono::milliseconds(5000));
  Request request;
  request.method = "POST";
  request.url = server.url("/echo");
  request.body = "{\"a\":1}";
  request.basic_auth = std::make_pair("admin", "pass word");
  auto response = client.send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "Basic YWRtaW46cGFzcyB3b3Jk|{\"a\":1}");
  EXPECT_EQ(response->header("x-wp-totalpages"), "3");
  EXPECT_EQ(response->header("X-WP-TOTALPAGES"), "3");
}

TEST(HttpClient, TimeoutAndRefusedConnectionAreErrors) {
  LoopbackServer server;
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  Client client(std::chrono::milliseconds(200));
  Request request;
  request.url = server.url("/slow");
  auto response = client.send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Error::Kind::Timeout);

  request.url = "http://127.0.0.1:1/nothing";
  response = client.send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Error::Kind::Connect);
}

TEST(HttpClient, StatusTextsCarryTheReasonPhrase) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"}, {401, "401 Unauthorized"}, {429, "429 Too Many Requests"}, {503, "503 Service Unavailable"},
      {599, "599"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

}  // namespace
}  // namespace orvane::http

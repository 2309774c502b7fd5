#include "base/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/recording_proxy.hpp"
#include "support/vacant_port.hpp"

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

TEST(HttpClient, StatusTextsCarryTheReasonPhraseOrSayItIsUnknown) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},           {401, "401 Unauthorized"},      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"}, {102, "102 Processing"}, {103, "103 Early Hints"},
      {208, "208 Already Reported"},    {226, "226 IM Used"},     {520, "520 <unknown status code>"},
      {599, "599 <unknown status code>"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(520), "");
}

// `size` bytes that do not compress (the fakes compress what the client accepts compressed).
std::string incompressible(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// A body of `size` bytes (`content` cut to size), sent with a Content-Length or chunked without one.
void serve_body(httplib::Server& server, const std::string& path, int status, std::string content, bool chunked) {
  auto body = std::make_shared<const std::string>(std::move(content));
  server.Get(path, [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!chunked) {
      res.set_content(*body, "application/octet-stream");
      return;
    }
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider("application/octet-stream", [body, sent](std::size_t, httplib::DataSink& sink) {
      const std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - *sent);
      if (n > 0) sink.write(body->data() + *sent, n);
      *sent += n;
      if (*sent >= body->size()) sink.done();
      return true;
    });
  });
}

TEST(HttpClient, BodiesBeyondTheirLimitFailTheRequest) {
  LoopbackServer server;
  // Repeated bytes travel compressed to a few bytes: the limits count what the body decodes to.
  serve_body(server.server(), "/page", 200, std::string(3 * 1024 * 1024, 'b'), false);
  serve_body(server.server(), "/page-chunked", 200, std::string(3 * 1024 * 1024, 'b'), true);
  serve_body(server.server(), "/page-sized", 200, incompressible(3 * 1024 * 1024), false);
  serve_body(server.server(), "/error", 500, std::string(200 * 1024, 'e'), false);
  serve_body(server.server(), "/error-chunked", 500, std::string(200 * 1024, 'e'), true);
  Client client(std::chrono::milliseconds(10000));
  struct Case {
    const char* path;
    std::size_t body_limit;
    std::size_t error_limit;
    std::optional<std::size_t> limit_met;  // none: read whole
  };
  const Case cases[] = {
      {"/page", 1024 * 1024, kDefaultBodyLimit, 1024 * 1024},
      {"/page-sized", 1024 * 1024, 1024 * 1024, 1024 * 1024},  // refused from its Content-Length
      {"/page-chunked", 1024 * 1024, kDefaultBodyLimit, 1024 * 1024},
      {"/page", 4 * 1024 * 1024, 1024, std::nullopt},
      {"/error", kDefaultBodyLimit, 64 * 1024, 64 * 1024},
      {"/error-chunked", kDefaultBodyLimit, 64 * 1024, 64 * 1024},
      {"/error", 1024, 256 * 1024, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.body_limit) + "/" + std::to_string(c.error_limit));
    Request request;
    request.url = server.url(c.path);
    request.max_body_bytes = c.body_limit;
    request.max_error_body_bytes = c.error_limit;
    auto response = client.send(request);
    if (c.limit_met) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, Error::Kind::Other);
      EXPECT_NE(response.error().message.find("response body exceeds the limit of " + std::to_string(*c.limit_met) +
                                              " bytes"),
                std::string::npos)
          << response.error().message;
    } else {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_GT(response->body.size(), 100000u);
    }
  }
}

TEST(HttpClient, HeaderValuesThatCouldEndTheHeaderBlockAreNeverSent) {
  LoopbackServer server;
  std::atomic<int> hits{0};
  server.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  Client client(std::chrono::milliseconds(5000));
  const Headers refused[] = {
      {{"Authorization", "Bearer sk-key\r\nX-Injected: 1"}},
      {{"x-api-key", "sk-key\n"}},
      {{"x-goog-api-key", std::string("sk\0tail", 7)}},
      {{"X-Bad\r\nName", "v"}},
  };
  for (const auto& headers : refused) {
    Request request;
    request.url = server.url("/v1/models");
    request.headers = headers;
    auto response = client.send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.rfind("request refused: ", 0), 0u) << response.error().message;
    EXPECT_EQ(response.error().message.find("sk-key"), std::string::npos);
  }
  Request nul_password;
  nul_password.url = server.url("/v1/models");
  nul_password.basic_auth = std::make_pair("admin", std::string("pass\0word", 9));
  EXPECT_FALSE(client.send(nul_password));
  Request nul_url;
  nul_url.url = server.url("/v1/models") + std::string("\0.evil", 6);
  EXPECT_FALSE(client.send(nul_url));
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpClient, AnOptionCurlRefusesFailsTheRequestInsteadOfSendingItWithout) {
  LoopbackServer server;
  std::atomic<int> hits{0};
  server.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("ok", "text/plain");
  });
  Client client(std::chrono::milliseconds(5000));
  // libcurl takes no text option longer than 8,000,000 bytes: without the check the request would
  // have gone out without its credentials, or failed as "No URL set".
  Request big_password;
  big_password.url = server.url("/x");
  big_password.basic_auth = std::make_pair("admin", std::string(9'000'000, 'p'));
  auto refused = client.send(big_password);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("failed to set up the request: the password was refused", 0), 0u)
      << refused.error().message;
  Request big_url;
  big_url.url = server.url("/x?") + std::string(9'000'000, 'q');
  refused = client.send(big_url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("failed to set up the request: the URL was refused", 0), 0u)
      << refused.error().message;
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpClient, RedirectsStayOnHttpAndHttps) {
  LoopbackServer server;
  server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  Client client(std::chrono::milliseconds(5000));
  Request request;
  request.url = server.url("/to-file");
  auto response = client.send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message.find("root:"), std::string::npos);
  request.url = "file:///etc/passwd";
  EXPECT_FALSE(client.send(request));
}

TEST(HttpClient, AnHttpsOnlyRequestDoesNotFollowARedirectToPlainHttp) {
  LoopbackServer server;
  std::atomic<int> hits{0};
  server.server().Get("/landing", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/landing"));
  });
  Client client(std::chrono::milliseconds(5000));
  Request request;
  request.url = server.url("/moved");
  request.redirects_https_only = true;
  EXPECT_FALSE(client.send(request));
  EXPECT_EQ(hits.load(), 0);
  request.redirects_https_only = false;
  auto followed = client.send(request);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(hits.load(), 1);
}

TEST(HttpClient, RequestsOfOneClientReuseTheirConnection) {
  LoopbackServer server;
  std::mutex mutex;
  std::vector<int> ports;
  server.server().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ports.push_back(req.remote_port);
    res.set_content("page", "text/plain");
  });
  Client client(std::chrono::milliseconds(5000));
  const Client copy = client;
  Request request;
  request.url = server.url("/page");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send(request));
  ASSERT_TRUE(copy.send(request));
  Client other(std::chrono::milliseconds(5000));
  ASSERT_TRUE(other.send(request));
  std::lock_guard lock(mutex);
  ASSERT_EQ(ports.size(), 5u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(ports[i], ports[0]) << i;
  EXPECT_NE(ports[4], ports[0]);
}

TEST(HttpClient, OneClientServesSeveralThreadsAtOnce) {
  LoopbackServer server;
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content("page", "text/plain"); });
  const Client client(std::chrono::milliseconds(10000));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      Request request;
      request.url = server.url("/page");
      for (int i = 0; i < 5; ++i) {
        auto response = client.send(request);
        if (response && response->body == "page") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 30);
}

// Every reply goes to the request that asked for it, however the requests of several threads interleave
// and whichever connection each one takes (the server ends each connection after a few requests).
TEST(HttpClient, ConcurrentRequestsOfOneClientEachGetTheirOwnReply) {
  LoopbackServer server;
  server.server().set_tcp_nodelay(true);
  server.server().set_keep_alive_max_count(3);
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    // Some replies wait a little, so that the threads' requests overtake each other.
    if (req.body.back() % 2) std::this_thread::sleep_for(std::chrono::microseconds(300 * (req.body.back() % 5)));
    res.set_content(req.body, "text/plain");
  });
  const Client client(std::chrono::milliseconds(20000));
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        Request request;
        request.method = "POST";
        request.url = server.url("/echo");
        request.body = "request " + std::to_string(t) + "/" + std::to_string(i);
        auto response = client.send(request);
        if (!response || response->body != request.body) {
          std::lock_guard lock(mutex);
          wrong.push_back(request.body + ": " + (response ? response->body : response.error().message));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests, the first: " << wrong.front();
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("download-" + std::to_string(::getpid()) + "-" +
                                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
};

TEST_F(Download, WritesTheBodyAsItArrivesAndReportsProgress) {
  LoopbackServer server;
  constexpr std::size_t kSize = 3 * 1024 * 1024;
  const std::string content = incompressible(kSize);
  serve_body(server.server(), "/app.bin", 200, content, true);
  serve_body(server.server(), "/sized.bin", 200, content, false);
  serve_body(server.server(), "/empty.bin", 200, "", false);
  Client client(std::chrono::milliseconds(10000));
  for (const char* path : {"/app.bin", "/sized.bin"}) {
    SCOPED_TRACE(path);
    std::vector<std::uint64_t> received;
    std::uint64_t total_seen = 0;
    Request request;
    request.url = server.url(path);
    request.on_progress = [&](std::uint64_t now, std::uint64_t total) {
      if (received.empty() || received.back() != now) received.push_back(now);
      total_seen = std::max(total_seen, total);
      return true;
    };
    const auto file = dir_ / "app.bin";
    auto response = client.download(request, file);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(std::filesystem::file_size(file), kSize);
    EXPECT_TRUE(read(file) == content);
    EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_GE(received.size(), 2u);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(received.back(), kSize);
    if (std::string(path) == "/sized.bin") {
      EXPECT_EQ(total_seen, kSize);
    }
  }
  Request empty;
  empty.url = server.url("/empty.bin");
  ASSERT_TRUE(client.download(empty, dir_ / "empty.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "empty.bin"), 0u);
}

TEST_F(Download, FailuresLeaveNoFile) {
  LoopbackServer server;
  serve_body(server.server(), "/big.bin", 200, incompressible(2 * 1024 * 1024), true);
  server.server().Get("/missing.bin", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such release", "text/plain");
  });
  Client client(std::chrono::milliseconds(10000));
  const auto file = dir_ / "out.bin";

  Request missing;
  missing.url = server.url("/missing.bin");
  auto not_found = client.download(missing, file);
  ASSERT_TRUE(not_found) << not_found.error().message;
  EXPECT_EQ(not_found->status, 404);
  EXPECT_EQ(not_found->body, "no such release");
  EXPECT_FALSE(std::filesystem::exists(file));

  Request capped;
  capped.url = server.url("/big.bin");
  capped.max_body_bytes = 1024 * 1024;
  auto too_big = client.download(capped, file);
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().message.find("response body exceeds the limit of 1048576 bytes"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));

  Request aborted;
  aborted.url = server.url("/big.bin");
  aborted.on_progress = [](std::uint64_t now, std::uint64_t) { return now < 100000; };
  EXPECT_FALSE(client.download(aborted, file));
  EXPECT_FALSE(std::filesystem::exists(file));

  Request nowhere;
  nowhere.url = server.url("/big.bin");
  auto unwritable = client.download(nowhere, dir_ / "no-such-dir" / "out.bin");
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().message.find("writing "), std::string::npos) << unwritable.error().message;
  EXPECT_NE(unwritable.error().message.find("No such file or directory"), std::string::npos);

  if (std::filesystem::exists("/dev/full")) {
    auto full = client.download(nowhere, "/dev/full");
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().message.find("writing /dev/full: No space left on device"), std::string::npos)
        << full.error().message;
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  }
}

}  // namespace

TEST(HttpClient, AStreamHandsEveryPieceOfAnyStatusToItsSink) {
  LoopbackServer server;
  constexpr std::size_t kSize = 3 * 1024 * 1024;
  const std::string content = incompressible(kSize);
  serve_body(server.server(), "/sized.bin", 200, content, false);
  serve_body(server.server(), "/chunked.bin", 200, content, true);
  serve_body(server.server(), "/missing.bin", 404, "no such release", false);
  Client client(std::chrono::milliseconds(10000));
  struct Case {
    const char* path;
    long status;
    std::optional<std::uint64_t> announced;
    std::string body;
  };
  const Case cases[] = {
      {"/sized.bin", 200, kSize, content},
      {"/chunked.bin", 200, std::nullopt, content},
      {"/missing.bin", 404, 15, "no such release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request request;
    request.url = server.url(c.path);
    std::string received;
    std::size_t pieces = 0;
    auto response = client.stream(request, [&](const BodyPiece& piece) {
      EXPECT_EQ(piece.status, c.status);
      EXPECT_EQ(piece.announced, c.announced);
      received.append(piece.bytes);
      ++pieces;
      return true;
    });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(response->body.empty());
    EXPECT_TRUE(received == c.body);
    if (c.body.size() > 1024 * 1024) {
      EXPECT_GT(pieces, 1u);
    }
  }

  Request stopped;
  stopped.url = server.url("/chunked.bin");
  auto stop = client.stream(stopped, [](const BodyPiece&) { return false; });
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message, "error reading response: the reader stopped the transfer");
  EXPECT_FALSE(stop.error().over_limit);

  for (const char* path : {"/sized.bin", "/chunked.bin"}) {
    SCOPED_TRACE(path);
    Request capped;
    capped.url = server.url(path);
    capped.max_body_bytes = 1024 * 1024;
    std::size_t taken = 0;
    auto over = client.stream(capped, [&](const BodyPiece& piece) {
      taken += piece.bytes.size();
      return true;
    });
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().over_limit) << over.error().message;
    EXPECT_LE(taken, 1024u * 1024u);
  }
}

TEST(HttpClient, TransferRulesOfARequestTakeEffect) {
  LoopbackServer server;
  std::atomic<int> hits{0};
  std::atomic<bool> offered_encoding{false};
  server.server().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    offered_encoding = req.has_header("Accept-Encoding");
    res.set_content(std::string(64 * 1024, 'f'), "application/octet-stream");
  });
  server.server().Get("/silent", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      sink.done();
      return true;
    });
  });
  Client client(std::chrono::milliseconds(10000));

  Request https_only;
  https_only.url = server.url("/file");
  https_only.https_only = true;
  EXPECT_FALSE(client.send(https_only));
  EXPECT_EQ(hits.load(), 0) << "plain http is never spoken";

  Request raw;
  raw.url = server.url("/file");
  raw.decode_content = false;
  auto plain = client.send(raw);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_FALSE(offered_encoding.load());
  EXPECT_EQ(plain->body.size(), 64u * 1024u);
  raw.decode_content = true;
  ASSERT_TRUE(client.send(raw));
  EXPECT_TRUE(offered_encoding.load());

  Request stalled;
  stalled.url = server.url("/silent");
  stalled.stall_timeout = std::chrono::seconds(1);
  auto stall = client.send(stalled);
  ASSERT_FALSE(stall);
  EXPECT_EQ(stall.error().kind, Error::Kind::Timeout) << stall.error().message;
}

TEST(HttpClient, ARequestToThisMachineNeverGoesThroughTheProxy) {
  testing::RecordingProxy proxy;
  testing::ProxyEnvironment via_proxy(proxy.url());
  const std::string port = std::to_string(testing::vacant_loopback_port());
  struct Case {
    std::string url;
    bool loopback;
  };
  // Nothing listens at the loopback addresses: a request sent straight fails to connect.
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/", true},
      {"http://127.0.0.9:" + port + "/", true},
      {"http://127.1:" + port + "/", true},
      {"http://0x7f.0.0.1:" + port + "/", true},
      {"http://2130706433:" + port + "/", true},
      {"http://localhost:" + port + "/", true},
      {"http://LOCALHOST:" + port + "/", true},
      {"http://localhost.:" + port + "/", true},
      {"http://api.localhost:" + port + "/", true},
      {"http://[::1]:" + port + "/", true},
      {"http://[0:0:0:0:0:0:0:1]:" + port + "/", true},
      {"http://[::ffff:127.0.0.1]:" + port + "/", true},
      {"http://[::ffff:7f00:2]:" + port + "/", true},
      {"https://127.0.0.1:" + port + "/", true},
      {"http://u:p@localhost:" + port + "/", true},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.invalid/", false},
      {"http://localhost.example.invalid/", false},
      {"http://notlocalhost/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:10.0.0.1]/", false},
      {"https://example.invalid/", false},
  };
  const Client client(std::chrono::seconds(5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = proxy.requests().size();
    Request request;
    request.url = c.url;
    auto response = client.send(request);
    if (c.loopback) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().message;
      EXPECT_EQ(proxy.requests().size(), before) << proxy.requests().back();
    } else {
      EXPECT_EQ(proxy.requests().size(), before + 1);
    }
  }
}

}  // namespace orvane::http

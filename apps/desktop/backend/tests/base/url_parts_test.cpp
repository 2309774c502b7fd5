#include "base/url_parts.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace orvane {
namespace {

TEST(UrlParts, UserInfoPortAndCaseAreSeparatedTheSameWayEverywhere) {
  struct Case {
    const char* url;
    const char* host;
    bool user_info;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"https://Example.COM/wp", "example.com", false, std::nullopt},
      {"http://admin:secret@Example.com:8080/x?y#z", "example.com", true, 8080},
      {"http://@host/", "host", true, std::nullopt},
      {"http://admin@host/", "host", true, std::nullopt},
      // The "@" inside the path is no user information.
      {"https://host/a@b", "host", false, std::nullopt},
      // What comes after the last "@" of the authority is the host a request would go to.
      {"http://127.0.0.1:1@evil.example/", "evil.example", true, std::nullopt},
      {"https://[::1]:443/x", "[::1]", false, 443},
      {"//Host.Example/path", "host.example", false, std::nullopt},
      {"HTTP://B\xc3\x9c" "CHER.de/", "b\xc3\xbc" "cher.de", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = parse_url(c.url);
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->has_user_info, c.user_info);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(url_host(c.url), c.host);
  }
  auto full = parse_url("HTTP://h/p?q=1#frag");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scheme, "http");
  EXPECT_EQ(full->path, "/p");
  EXPECT_EQ(full->query, "q=1");
  EXPECT_EQ(full->fragment, "frag");
  auto options = parse_url("http://User:Pw@Host.Example:080/a b?c d", {.allow_space = true, .keep_host_case = true});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->host, "Host.Example");
  EXPECT_EQ(options->user_info, "User:Pw");
  EXPECT_EQ(options->port, 80);
  EXPECT_EQ(options->path, "/a b");
  EXPECT_EQ(options->query, "c d");
  EXPECT_FALSE(parse_url("http://h/a b"));
  // libcurl drops an empty "?" or "#"; they were still written.
  for (const char* url : {"https://h/?#", "https://h?#", "https://h/x?#"}) {
    auto empty = parse_url(url);
    ASSERT_TRUE(empty) << url;
    EXPECT_EQ(empty->query, "") << url;
    EXPECT_EQ(empty->fragment, "") << url;
  }
  auto hash_only = parse_url("https://h/#a?b");
  ASSERT_TRUE(hash_only);
  EXPECT_FALSE(hash_only->query.has_value());
  auto bare = parse_url("https://h");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
}

TEST(UrlParts, WhatDoesNotParseIsRefusedWithCurlsReason) {
  for (const char* url : {"", "no scheme", "/relative/path", "http://a@b@c/", "http://host:99999/", "https://",
                          "http://exa mple.com/", "http://h/\r\nX-Injected: 1", "mailto:someone@example.com"}) {
    SCOPED_TRACE(url);
    auto parts = parse_url(url);
    EXPECT_FALSE(parts.has_value());
    if (!parts) {
      EXPECT_FALSE(parts.error().empty());
    }
    EXPECT_FALSE(url_host(url).has_value());
  }
  EXPECT_FALSE(parse_url(std::string("http://good.example\0.evil", 26)).has_value());
}

TEST(UrlParts, TheAuthorityFormIsTheWrittenSchemeAndTwoSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://host/x", "host"},     {"HTTPS://u@h:1?q", "u@h:1"}, {"orvane://localhost", "localhost"},
      {"https://%6cocal#x", "%6cocal"}, {"https:/host", nullptr},     {"https:///host", nullptr},
      {"https://", nullptr},          {"https://?q", nullptr},      {"//host/x", nullptr},
      {"1http://host", nullptr},      {"ht tp://host", nullptr},    {"host", nullptr},
  };
  for (const auto& [url, authority] : cases) {
    EXPECT_EQ(has_authority_form(url), authority != nullptr) << url;
    EXPECT_EQ(written_authority(url), authority ? authority : "") << url;
  }
}

TEST(UrlParts, OnlyPlainLoopbackHttpWithAPortCountsAsLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080", true},        {"http://localhost:1/v1", true},
      {"http://[::1]:65535/", true},          {"http://127.0.0.1:", false},
      {"http://127.0.0.1:123456", false},     {"http://127.0.0.1:1@evil.example", false},
      {"http://127.0.0.1:1?x", false},        {"https://127.0.0.1:443", false},
      {"http://LOCALHOST:1", false},          {"http://127.0.0.2:80", false},
      {" http://127.0.0.1:1", false},         {"http://localhost", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_http_url(url), loopback) << url;
}

}  // namespace
}  // namespace orvane

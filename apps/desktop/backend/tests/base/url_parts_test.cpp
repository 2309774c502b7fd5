#include "base/url_parts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "analyzer/link_target_check.hpp"
#include "parser/html.hpp"
#include "updater/release_address.hpp"
#include "wordpress/client.hpp"
#include "wordpress/permalink_index.hpp"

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

TEST(UrlParts, TheWrittenFormIsSchemeTwoSlashesAndAHostWithoutEscapes) {
  for (const char* url : {"https:/host/x", "https:///host/x", "http:host", "//host/x", "https://%68ost/x",
                          "https://host%2ecom/", "https://host:%38%30/", "https://", "https://?q"}) {
    auto parts = parse_url(url, {.written_form = true});
    ASSERT_FALSE(parts.has_value()) << url;
    if (parse_url(url)) {
      EXPECT_EQ(parts.error(), kNotWrittenForm) << url;
    }
  }
  // Escapes in user information are the user information's own; the rules keep or refuse it whole.
  for (const char* url : {"https://host/%41?%42#%43", "https://u%40x:p%3A@host/", "HTTPS://Host:8080"})
    EXPECT_TRUE(parse_url(url, {.written_form = true}).has_value()) << url;
}

TEST(UrlParts, WrittenAgainTheSamePartsReadTheSame) {
  for (const char* url : {"https://Example.com:080/a/../b?q=1&r#frag", "http://u:p@h/?#", "https://[::1]:8080",
                          "//h/x", "orvane://localhost/index.html", "https:/host/x"}) {
    auto parts = parse_url(url);
    ASSERT_TRUE(parts) << url;
    const std::string written = url_text(*parts);
    auto again = parse_url(written, {.written_form = true});
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(again->scheme, parts->scheme) << written;
    EXPECT_EQ(again->user_info, parts->user_info) << written;
    EXPECT_EQ(again->host, parts->host) << written;
    EXPECT_EQ(again->port, parts->port) << written;
    EXPECT_EQ(again->path, parts->path) << written;
    EXPECT_EQ(again->query, parts->query) << written;
    EXPECT_EQ(again->fragment, parts->fragment) << written;
  }
  EXPECT_EQ(url_text(*parse_url("HTTP://u@H:080/a?#")), "http://u@h:80/a?#");
}

// One spelling of an address per row, through the host key of each rule set and through each check that
// asks "is this address the site's?" against the site https://www.example.com.
TEST(HostKey, TheRulesAndTheirCallersAgreeOnEverySpelling) {
  using Key = std::optional<std::string>;
  const Key none;
  struct Case {
    std::string url;
    Key crawled_link, site, link_target, origin;
    bool internal_link;   // a link in crawled HTML (parse_html)
    bool site_host;       // one of the site's hosts (the crawl's permalink index)
    bool fit_target;      // may be written as a new link's target
    bool site_address;    // may be stored as a site's address
    bool release;         // may be a release address
  };
  const std::string www = "www.example.com";
  const Case cases[] = {
      {"https://www.example.com/target/", www, www, "example.com", www, true, true, true, true, true},
      {"HTTPS://WWW.Example.COM/x", www, www, "example.com", www, true, true, true, true, true},
      {"https://www.example.com:443/x", www + ":443", www, "example.com", www + ":443", false, true, true, true, true},
      {"http://www.example.com:80/x", www + ":80", www, "example.com", www + ":80", false, true, true, false, false},
      {"https://www.example.com:8443/x", www + ":8443", www + ":8443", "example.com:8443", www + ":8443", false, false,
       false, true, true},
      {"https://example.com/x", "example.com", "example.com", "example.com", "example.com", false, false, true, true,
       true},
      {"//www.example.com/x", www, www, www.substr(4), www, true, true, false, false, false},
      {"https://www.example.com.evil.org/", www + ".evil.org", www + ".evil.org", "example.com.evil.org",
       www + ".evil.org", false, false, false, true, true},
      // User information: part of a crawled link's host, refused everywhere else.
      {"https://someone@www.example.com/target/", "someone@" + www, none, none, none, false, false, false, false, false},
      {"https://u%40x:pw@www.example.com/", "u%40x:pw@" + www, none, none, none, false, false, false, false, false},
      {"https://@www.example.com/", "@" + www, none, none, none, false, false, false, false, false},
      // What libcurl reads as www.example.com, a browser or a reader does not.
      {"https:/www.example.com/x", none, none, none, none, false, false, false, false, false},
      {"https:///www.example.com/x", none, none, none, none, false, false, false, false, false},
      {"http:///www.example.com/x", none, none, none, none, false, false, false, false, false},
      {"https://%77ww.example.com/x", none, none, none, none, false, false, false, false, false},
      {"https://www.example.com:%34%34%33/x", none, none, none, none, false, false, false, false, false},
      {"https://", none, none, none, none, false, false, false, false, false},
  };
  const analyzer::SiteHosts hosts("https://www.example.com", {});
  wp::PermalinkIndex index;
  index.add_site_address("https://www.example.com");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(host_key(c.url, kCrawledLinkHost), c.crawled_link);
    EXPECT_EQ(host_key(c.url, kSiteHost), c.site);
    EXPECT_EQ(host_key(c.url, kLinkTargetHost), c.link_target);
    EXPECT_EQ(host_key(c.url, kOriginHost), c.origin);
    const auto parsed = parse_html("<a href=\"" + c.url + "\">t</a>", "https://www.example.com");
    ASSERT_EQ(parsed.links.size(), 1u);
    EXPECT_EQ(parsed.links[0].is_internal, c.internal_link);
    EXPECT_EQ(index.is_site_host(c.url), c.site_host);
    EXPECT_EQ(analyzer::check_link_target(c.url, hosts).has_value(), c.fit_target);
    EXPECT_EQ(!wp::site_address_problem(c.url).has_value(), c.site_address);
    EXPECT_EQ(updater::is_release_address(c.url), c.release);
  }
  // Only the web schemes have a site's host; an origin is one of any scheme.
  EXPECT_EQ(host_key("orvane://LOCALHOST/x", kOriginHost), "localhost");
  for (const auto rules : {kCrawledLinkHost, kSiteHost, kLinkTargetHost})
    EXPECT_EQ(host_key("ftp://www.example.com/", rules), none);
  EXPECT_EQ(host_key("https://www./", kLinkTargetHost), none);
  EXPECT_EQ(host_key("https://www./", kSiteHost), "www.");
}

// Two site rows may name one WordPress in two spellings; everything that asks "the same site?" (the site's
// hosts, the key under which applies into one post take turns) must read them as one, and two sites as two.
TEST(HostKey, SpellingsOfOneSiteAddressShareOneKeyAndOtherSitesDoNot) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://LocalHost:8080", "http://localhost:8080", true},
      {"http://[::ffff:127.0.0.1]:8080", "http://127.0.0.1:8080", true},
      {"http://[::FFFF:7f00:1]:8080/", "http://127.0.0.1:8080", true},
      {"http://127.1:8080", "http://127.0.0.1:8080", true},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080", true},
      {"https://[2001:DB8:0::1]/blog", "https://[2001:db8::1]/blog/", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
      {"http://127.0.0.1:8080", "http://127.0.0.2:8080", false},
      {"http://[::ffff:127.0.0.1]:8080", "http://[::1]:8080", false},
      {"http://localhost:8080", "http://127.0.0.1:8080", false},  // names are not resolved
      {"https://example.com/blog", "https://example.com/shop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const auto a = host_key(c.a, kSiteHost);
    const auto b = host_key(c.b, kSiteHost);
    ASSERT_TRUE(a && b);
    const auto path_a = wp::permalink_key(c.a);
    const auto path_b = wp::permalink_key(c.b);
    ASSERT_TRUE(path_a && path_b);
    EXPECT_EQ(*path_a == *path_b, c.same) << *path_a << " | " << *path_b;
    if (c.same) {
      EXPECT_EQ(*a, *b);
    }
    EXPECT_EQ(host_key(c.a, kLinkTargetHost) == host_key(c.b, kLinkTargetHost), *a == *b);
    EXPECT_EQ(host_key(c.a, kCrawledLinkHost) == host_key(c.b, kCrawledLinkHost), *a == *b);
  }
  // An origin is compared as the web view writes it.
  EXPECT_EQ(host_key("http://[::ffff:127.0.0.1]:8080", kOriginHost), "[::ffff:127.0.0.1]:8080");
}

}  // namespace
}  // namespace orvane

/*
 * Checks how web addresses are reduced to comparable keys and how a link on a page is traced to a
 * post id. permalink_key and site_host_key give one spelling to addresses that mean the same, and
 * resolve_reference turns a link into an absolute address using the page it stands on.
 * PermalinkIndex is filled with permalinks and site addresses first, then asked with a link and
 * its page: find gives the id, points_to compares the link with a permalink. An address that
 * cannot be used gives an empty optional or false instead of an error.
 */
#include "wordpress/permalink_index.hpp"

#include <gtest/gtest.h>

namespace orvane::wp {
namespace {

// The key drops the scheme, the scheme's default port, the fragment and the closing slash. The
// host is lower-cased, but the path keeps its case, so /Blog/Post and /blog/post stay different
// keys.
TEST(PermalinkKey, Normalisation) {
  EXPECT_EQ(permalink_key("https://Example.COM/Blog/Post/"), "example.com/Blog/Post");
  EXPECT_EQ(permalink_key("http://example.com:80/a#frag"), "example.com/a");
  EXPECT_EQ(permalink_key("HTTPS://example.com:443/"), "example.com");
  EXPECT_EQ(permalink_key("https://example.com"), "example.com");
  // The query is part of the key, which keeps this address apart from the front page's
  // "example.com". The slash before the question mark goes like any closing slash.
  EXPECT_EQ(permalink_key("https://example.com/?p=12"), "example.com?p=12");
  // Port 8080 is not the default for https and stays. In the path "." vanishes and ".." takes "b"
  // with it, leaving /a/c.
  EXPECT_EQ(permalink_key("https://example.com:8080/a/./b/../c/"), "example.com:8080/a/c");
  EXPECT_EQ(permalink_key("//example.com/a/"), "example.com/a");
  // Escapes: one spelling whether lower-case, upper-case or raw UTF-8; unreserved ones decoded.
  EXPECT_EQ(permalink_key("https://example.com/%d0%bf%d1%80/"), "example.com/%D0%BF%D1%80");
  EXPECT_EQ(permalink_key("https://example.com/%D0%BF%D1%80"), "example.com/%D0%BF%D1%80");
  EXPECT_EQ(permalink_key("https://example.com/\xd0\xbf\xd1\x80/"), "example.com/%D0%BF%D1%80");
  EXPECT_EQ(permalink_key("https://example.com/%7euser/a%2Db?q=%41"), "example.com/~user/a-b?q=A");
  // A percent sign without two hex digits after it stays as it is. %2f gets upper-case digits but
  // is not decoded, because a real slash would split the segment in two.
  EXPECT_EQ(permalink_key("https://example.com/100%/x%2f"), "example.com/100%/x%2F");
  // Without a host there is nothing to build a key from, so the result is empty.
  EXPECT_EQ(permalink_key("/relative"), std::nullopt);
  EXPECT_EQ(permalink_key("mailto:x@y"), std::nullopt);
}

TEST(SiteHostKey, SchemeCaseAndDefaultPortDoNotMatter) {
  // The default port depends on the scheme: 443 disappears under https but stays under http. Ports
  // are compared as numbers, so 080 is 80 and is dropped, while 99999 is above 65535 and makes the
  // address unusable.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Example.COM/a", "example.com"},
      {"http://example.com:80/", "example.com"},
      {"https://example.com:443", "example.com"},
      {"http://example.com:443/", "example.com:443"},
      {"HTTPS://WWW.example.com:8443/x", "www.example.com:8443"},
      {"//example.com/a/", "example.com"},
      // "someone@" before the host makes an address no spelling of the site's.
      {"http://admin:pw@example.com/", std::nullopt},
      {"https://@example.com/", std::nullopt},
      {"https:/example.com/", std::nullopt},
      {"https:///example.com/", std::nullopt},
      {"https://%65xample.com/", std::nullopt},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"/relative", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"http://example.com:080/", "example.com"},
      {"http://example.com:99999/", std::nullopt},
      {"http://[zz]/", std::nullopt},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(site_host_key(url), key) << url;

  // The parser splits without normalising: the host keeps its capitals and the port stays text.
  // User info is accepted and flagged here, whereas site_host_key gives no key for such an
  // address.
  auto a = parse_web_address("http://user:pw@Example.com:8080/wp/?q=1#top");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "http");
  EXPECT_EQ(a->host, "Example.com");
  EXPECT_EQ(a->port, "8080");
  EXPECT_EQ(a->path, "/wp/");
  EXPECT_TRUE(a->has_user_info && a->has_query && a->has_fragment);
  // A bare "?" or "#" counts as present even with nothing after it.
  auto bare = parse_web_address("https://example.com/?#");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->has_query && bare->has_fragment && !bare->has_user_info);
  auto plain = parse_web_address("https://example.com/a?b");
  EXPECT_FALSE(plain->has_fragment);
  EXPECT_FALSE(parse_web_address("https://"));
}

TEST(PermalinkIndex, TheSitesHostsAreTheTypedOneAndThePermalinksOnes) {
  PermalinkIndex index;
  // Brings in a host without any post; the next line brings in a second host through a permalink.
  index.add_site_address("http://localhost:8091");
  index.add("http://127.0.0.1:8091/hello/", 1);
  for (const char* href : {"http://localhost:8091/x", "http://127.0.0.1:8091/x", "//LOCALHOST:8091/x"})
    EXPECT_TRUE(index.is_site_host(href)) << href;
  // The port is part of the host: 8092 does not match, nor does a missing port, which means 80
  // under http. Relative links carry no host and are not resolved here, so they give false.
  for (const char* href : {"http://notlocalhost:8091/", "http://localhost:8092/", "http://127.0.0.1/", "/x", "x"})
    EXPECT_FALSE(index.is_site_host(href)) << href;
  EXPECT_EQ(index.find("http://localhost:8091/hello", "http://127.0.0.1:8091/other/"), 1);
  EXPECT_EQ(index.find("https://127.0.0.1:8091/hello/", "http://127.0.0.1:8091/other/"), 1);  // the scheme is free
  EXPECT_EQ(index.find("http://127.0.0.1:8092/hello/", "http://127.0.0.1:8091/other/"), std::nullopt);
  EXPECT_EQ(index.host_count(), 2u);
}

TEST(ResolveReference, Forms) {
  // The closing slash matters: "other" lands below /blog/post/, and "../sibling/" climbs from
  // there to /blog/.
  const char* page = "https://example.com/blog/post/";
  EXPECT_EQ(resolve_reference("/about", page), "https://example.com/about");
  EXPECT_EQ(resolve_reference("other", page), "https://example.com/blog/post/other");
  EXPECT_EQ(resolve_reference("../sibling/", page), "https://example.com/blog/sibling/");
  EXPECT_EQ(resolve_reference("?page=2", page), "https://example.com/blog/post/?page=2");
  EXPECT_EQ(resolve_reference("//cdn.example.com/x", page), "https://cdn.example.com/x");
  EXPECT_EQ(resolve_reference("http://other.org/y", page), "http://other.org/y");
  EXPECT_EQ(resolve_reference("x", "not a url"), std::nullopt);
  // An absolute link comes back as written, with its capitals, query and fragment; evening out the
  // spelling is left to the key.
  EXPECT_EQ(resolve_reference("https://Other.org?q#f", page), "https://Other.org?q#f");
  // What only looks absolute to libcurl, or does not parse, resolves to nothing rather than to a path.
  for (const char* href : {"https:/other.org/y", "https:///other.org/y", "http://exa mple.com/", "http://h:99999/"})
    EXPECT_EQ(resolve_reference(href, page), std::nullopt) << href;
}

TEST(PermalinkIndex, FindsTheTarget) {
  PermalinkIndex index;
  index.add("https://example.com/hello-world/", 1);
  index.add("https://example.com/about/", 2);
  index.add("https://example.com/about/", 3);  // the first id stays
  // Has no host to file it under, so the index skips it and its size does not grow.
  index.add("not a permalink", 4);
  const char* page = "https://example.com/hello-world/";
  EXPECT_EQ(index.find("http://EXAMPLE.com/about", page), 2);
  EXPECT_EQ(index.find("/about/#team", page), 2);
  EXPECT_EQ(index.find("../about/", page), 2);
  EXPECT_EQ(index.find("/hello-world", page), 1);
  EXPECT_EQ(index.find("/missing/", page), std::nullopt);
  index.add("https://example.com/%d0%bf%d1%80%d0%b8%d0%b2%d0%b5%d1%82/", 5);
  // Raw UTF-8 bytes here, lower-case escapes in the added permalink and upper-case ones on the
  // next line all end in the same key.
  EXPECT_EQ(index.find("/\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/", page), 5);
  EXPECT_EQ(index.find("https://example.com/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82", page), 5);
  EXPECT_EQ(index.find("https://other.org/about/", page), std::nullopt);
  // The path /about/ is known, but the host part of these links is not accepted, so the path must
  // not be looked up.
  for (const char* href : {"https://someone@example.com/about/", "https:/example.com/about/", "https://%65xample.com/about/"})
    EXPECT_EQ(index.find(href, page), std::nullopt) << href;
  // Ids 1, 2 and 5 are counted. Id 3 repeated a known permalink and id 4 had no usable address.
  EXPECT_EQ(index.size(), 3u);
}

TEST(PermalinkIndex, PointsToThePostAPermalinkNames) {
  PermalinkIndex index;
  // The site is typed in under one host while its permalinks use another, so links through either
  // host have to reach the same post.
  index.add_site_address("http://127.0.0.1:8091");
  index.add("https://home.test/about/", 2);
  index.add("https://home.test/about", 3);  // reads as /about/: the crawl files both under 2
  index.add("https://home.test/team/", 4);
  const char* page = "https://home.test/blog/post/";
  EXPECT_TRUE(index.points_to("../../about", page, "https://home.test/about/"));
  EXPECT_TRUE(index.points_to("/about/", page, "https://home.test/about"));
  EXPECT_TRUE(index.points_to("http://127.0.0.1:8091/about/", page, "https://home.test/about/"));
  EXPECT_FALSE(index.points_to("/team/", page, "https://home.test/about/"));
  // Without a leading slash this resolves to /blog/post/about/, where the index has no post.
  EXPECT_FALSE(index.points_to("about/", page, "https://home.test/about/"));
  // An address the site has no post at points to nothing, not even to itself.
  EXPECT_FALSE(index.points_to("https://home.test/gone/", page, "https://home.test/gone/"));
  EXPECT_FALSE(index.points_to("not a permalink", page, "not a permalink"));
}

// A site adds tracking parameters to its internal links, and a link may carry a fragment: the post opened is
// the one the path names, while a plain permalink's own parameters still tell its posts apart.
TEST(PermalinkIndex, ParametersBesideThePermalinksOwnDoNotChangeThePost) {
  PermalinkIndex index;
  index.add("https://example.com/trail-target/", 1);
  index.add("https://example.com/?p=12", 2);
  index.add("https://example.com/?page_id=7", 3);
  // The front page has no parameters of its own, so it would fit any query on "/". The rows with
  // p=123 or a search check that it does not stand in for another page.
  index.add("https://example.com/", 4);
  index.add("https://example.com/shop/?lang=en", 5);
  const char* page = "https://example.com/hello/";
  // A permalink's own parameters must all be in the link, in any order, and extra ones are allowed
  // unless WordPress reads them. "/?utm_source=internal&p=12" gives 2, while "/?p=12&page_id=7"
  // gives nothing, as it names two posts at once.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"/trail-target/?utm_source=internal&utm_medium=link", 1},
      {"https://example.com/trail-target/?utm_source=internal&amp=1#top", 1},
      {"/trail-target/#reviews", 1},
      {"/trail-target?", 1},
      {"/?p=12", 2},
      {"/?utm_source=internal&p=12", 2},
      {"/?p=12#comments", 2},
      {"/?p=123", std::nullopt},  // a post the index does not know, not the front page
      {"/?page_id=7&utm_medium=link", 3},
      {"/?page_id=12", std::nullopt},
      {"/?s=trail", std::nullopt},  // a search
      {"/?p=12&page_id=7", std::nullopt},
      // Each of WordPress's own query variables names another page: the REST index, an author's, a date's or an
      // attachment's archive, a feed, the next page of the post...
      {"/?rest_route=/wp/v2/posts", std::nullopt},
      {"/?author_name=admin", std::nullopt},
      {"/?year=2024", std::nullopt},
      {"/?attachment=photo", std::nullopt},
      {"/?feed=rss2", std::nullopt},
      {"/?embed=true", std::nullopt},
      {"/trail-target/?paged=2", std::nullopt},
      {"/trail-target/?page=2&utm_source=internal", std::nullopt},
      {"/trail-target/?cpage=3", std::nullopt},
      {"/trail-target/?cat[]=4", std::nullopt},  // PHP reads it as `cat`
      {"/?p=12&rest_route=/", std::nullopt},
      // ...while parameters WordPress does not read leave the post as it is, whatever they resemble.
      {"/trail-target/?preview_id=12", 1},
      {"/trail-target/?ref=newsletter&fbclid=abc&gclid=1&mc_cid=2", 1},
      {"/trail-target/?pages=2&restroute=1&year_=1", 1},
      {"/?p=12&lang=en", 2},
      {"/?utm_source=internal", 4},
      {"/shop/?lang=en&utm_source=internal", 5},
      {"/shop/?utm_source=internal", std::nullopt},  // its own parameter is missing
      {"/shop/?lang=de", std::nullopt},
      {"/trail-target-2/?utm_source=internal", std::nullopt},
  };
  for (const auto& [href, expected] : cases) EXPECT_EQ(index.find(href, page), expected) << href;
  // points_to follows the same rule for parameters: the tracking one is ignored, but p=13 on the
  // next line is not p=12.
  EXPECT_TRUE(index.points_to("/?p=12&utm_source=internal", page, "https://example.com/?p=12"));
  EXPECT_FALSE(index.points_to("/?p=13&utm_source=internal", page, "https://example.com/?p=12"));
  EXPECT_TRUE(index.points_to("/trail-target/?utm_source=internal", page, "https://example.com/trail-target/"));
}

}  // namespace
}  // namespace orvane::wp

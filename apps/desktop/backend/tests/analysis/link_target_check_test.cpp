// The one rule for a link's target and keyword, on its own: which addresses are the site's, and which
// texts are refused before anything is sent.
#include "analyzer/link_target_check.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::analyzer {
namespace {

constexpr const char* kRefusedChars =
    "Target URL must not contain white space, quotes, angle brackets, backslashes or control characters";
constexpr const char* kNotWeb = "Target URL must be an http or https address";

std::string not_of_site(const std::string& url) { return "Target URL " + url + " is not an address of this site"; }

TEST(LinkTargetCheck, TargetMustBeAWebAddressOfTheSite) {
  const SiteHosts site("https://site.test", {});
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"https://site.test/a/", ""},
      {"http://SITE.test/a/", ""},
      {"https://www.site.test/a/", ""},
      {"https://site.test:443/a?b=c&d=e#f", ""},
      {"https://site.test:8443/a/", not_of_site("https://site.test:8443/a/")},
      {"https://other.test/a", not_of_site("https://other.test/a")},
      {"https://site.test.other.test/", not_of_site("https://site.test.other.test/")},
      {"https://site.test@other.test/a", "Target URL must not carry a user name or password"},
      {"https://user:pw@site.test/a", "Target URL must not carry a user name or password"},
      {"", "Target URL cannot be empty"},
      {"javascript:alert(1)//site.test", kNotWeb},
      {"data:text/html,<script>alert(1)</script>", kNotWeb},
      {"//site.test/a", kNotWeb},
      {"/a/", kNotWeb},
      {"https://", kNotWeb},
      // libcurl reads site.test in each; the browser that follows the link does not.
      {"http:///site.test/a", kNotWeb},
      {"https:/site.test/a", kNotWeb},
      {"https://%73ite.test/a", kNotWeb},
      {"https://site.test:%34%34%33/a", kNotWeb},
      {"https://site.test/a\" onmouseover=\"alert(1)", kRefusedChars},
      {"https://site.test/a'x", kRefusedChars},
      {"https://site.test/<b>", kRefusedChars},
      {"https://site.test/a b", kRefusedChars},
      {"https://site.test/a\tb", kRefusedChars},
      {"https://site.test/a\nb", kRefusedChars},
      {std::string("https://site.test/a\0b", 21), kRefusedChars},
      {"https://site.test/a\x7f", kRefusedChars},
      {"https://site.test/a\xc2\x85", kRefusedChars},        // NEXT LINE, a C1 control
      {"https://site.test/a\xe2\x80\xa8", kRefusedChars},    // LINE SEPARATOR, white space
      {"https://other.test\\@site.test/", kRefusedChars},     // a browser goes to other.test
  };
  for (const auto& c : cases) {
    auto checked = check_link_target(c.url, site);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.url << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.url;
      EXPECT_EQ(checked.error(), c.error) << c.url;
    }
  }
  EXPECT_TRUE(check_link_target("https://site.test/a/", SiteHosts("https://www.site.test/", {})).has_value());
  EXPECT_FALSE(check_link_target("https://site.test/a/", SiteHosts("not an address", {})).has_value());
}

TEST(LinkTargetCheck, TheHostMostPermalinksCarryIsTheSitesOwnAndAStrayOneIsNot) {
  // Reached as 127.0.0.1, WordPress writes its permalinks under its home URL.
  const std::vector<std::string_view> permalinks = {"https://home.test/a/", "https://home.test/b/",
                                                    "https://home.test/c/", "https://elsewhere.test/d/"};
  const SiteHosts site("http://127.0.0.1:8080", permalinks);
  EXPECT_TRUE(check_link_target("http://127.0.0.1:8080/x/", site).has_value());
  EXPECT_TRUE(check_link_target("https://home.test/a/", site).has_value());
  EXPECT_EQ(check_link_target("https://elsewhere.test/d/", site).error(), not_of_site("https://elsewhere.test/d/"));
  EXPECT_FALSE(check_link_target("http://127.0.0.1:9090/x/", site).has_value());

  // Half is not more than half: a two-post site with one stray permalink knows only the typed host.
  const SiteHosts even("https://site.test", {"https://site.test/a/", "https://evil.test/b/"});
  EXPECT_TRUE(check_link_target("https://site.test/a/", even).has_value());
  EXPECT_FALSE(check_link_target("https://evil.test/b/", even).has_value());
  // Permalinks that are no web address count against every host.
  const SiteHosts garbled("https://site.test", {"https://home.test/a/", "data:,x", "javascript:x"});
  EXPECT_FALSE(check_link_target("https://home.test/a/", garbled).has_value());
}

TEST(LinkTargetCheck, KeywordMustBePlainText) {
  struct Case {
    std::string keyword;
    std::string error;
  };
  const std::string markup = "Keyword must be plain text without markup";
  const std::string invisible = "Keyword must not contain control or invisible characters";
  const std::vector<Case> cases = {
      {"trail shoes", ""},
      {"Jerry's \"best\" shoes", ""},
      {"Laufschuhe für Trails", ""},
      {"trail\xc2\xa0shoes", ""},            // NO-BREAK SPACE is a space a reader sees
      {"caf\xc3\xa9 \xf0\x9f\x91\x9f", ""},      // an accent and an emoji of one code point
      {"", "Keyword cannot be empty"},
      {" \t ", "Keyword cannot be empty"},
      {"<b>trail</b> shoes", markup},
      {"trail shoes<img src=x onerror=alert(1)>", markup},
      {"a > b", markup},
      {"[code]trail shoes[/code]", markup},
      {"trail shoes [sic", markup},
      {"trail shoes]", markup},
      {"trail&amp;shoes", markup},
      {"AT&#38;T", markup},
      {"AT&#38T", markup},                     // a numeric reference needs no ';'
      {"AT&#x26;T", markup},
      // An '&' that starts no reference is the character itself.
      {"Tom & Jerry", ""},
      {"AT&T", ""},
      {"Q&A", ""},
      {"R&D;", ""},
      {"&", ""},
      {std::string("trail\0shoes", 11), invisible},
      {"trail\nshoes", invisible},
      {"trail\x1b[31mshoes", invisible},
      {"trail\xc2\x9bshoes", invisible},         // a C1 control
      {"trail\xc2\xadshoes", invisible},         // SOFT HYPHEN
      {"trail\xe2\x80\x8bshoes", invisible},     // ZERO WIDTH SPACE
      // ZERO WIDTH NON-JOINER and JOINER are parts of words: Persian کتاب‌ها, Devanagari क्‍ष, an emoji sequence.
      {"\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xE2\x80\x8C\xD9\x87\xD8\xA7", ""},
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", ""},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB coders", ""},
      {"\xef\xbb\xbftrail shoes", invisible},    // BYTE ORDER MARK
      {"trail shoes\xe2\x80\x8e", invisible},    // LEFT-TO-RIGHT MARK
      {"trail shoes\xf3\xa0\x80\x81", invisible},  // LANGUAGE TAG, outside the BMP
      {"trail shoes\xe2\x80\xa8", invisible},    // LINE SEPARATOR
      {"trail\xe2\x80\xa9shoes", invisible},     // PARAGRAPH SEPARATOR
  };
  for (const auto& c : cases) {
    auto checked = check_anchor_keyword(c.keyword);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.keyword << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.keyword;
      EXPECT_EQ(checked.error(), c.error) << c.keyword;
    }
  }
}

}  // namespace
}  // namespace orvane::analyzer

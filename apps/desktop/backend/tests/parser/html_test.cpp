/*
 * Checks how a page is turned into text, a word count and classified links, along with the helpers
 * for hosts, text fragments, selectors and Unicode text. The page tests give markup and a site
 * address to parse_html and read the result, where a link counts as internal or external by
 * comparing hosts. The helper tests call one step directly, so a failure there often explains one
 * in the page tests. Hosts, text and selectors follow separate rules, each with its own table or
 * examples.
 */
#include "parser/html.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "base/unicode_text.hpp"
#include "parser/html_tree.hpp"
#include "parser/selector.hpp"

namespace orvane {
namespace {

constexpr const char* kSite = "https://example.com";

TEST(ParseHtml, EmptyInput) {
  auto p = parse_html("", kSite);
  EXPECT_EQ(p.text, "");
  EXPECT_EQ(p.word_count, 0u);
  EXPECT_TRUE(p.links.empty());
  EXPECT_EQ(p.internal_link_count + p.external_link_count, 0u);
}

TEST(ParseHtml, NestedAnchorTextKeepsInnerSpaces) {
  auto p = parse_html(R"(<p><a href="/about">About <b>us</b></a></p>)", kSite);
  ASSERT_EQ(p.links.size(), 1u);
  // The fragments "About " and "us" are joined with one more space, and the blank already in the
  // first is not trimmed, hence two.
  EXPECT_EQ(p.links[0].anchor_text, "About  us");
  EXPECT_EQ(p.links[0].url, "/about");
  EXPECT_TRUE(p.links[0].is_internal);
  EXPECT_EQ(p.internal_link_count, 1u);
}

TEST(ParseHtml, SkippedAnchors) {
  // Five reasons to drop an anchor: no text but an image, blank text, no href, an empty href, and
  // an href that starts with "#".
  auto p = parse_html(R"(<a href="/x"><img src="i.png"></a><a href="/y">   </a><a>no href</a>)"
                      R"(<a href="">empty</a><a href="#top">frag</a>)",
                      kSite);
  EXPECT_TRUE(p.links.empty());
  // A leading blank before "#" is not the fragment test; it has no host and is internal.
  auto q = parse_html(R"(<a href=" #x">sp</a>)", kSite);
  ASSERT_EQ(q.links.size(), 1u);
  EXPECT_TRUE(q.links[0].is_internal);
  EXPECT_EQ(q.links[0].url, " #x");
}

struct ClassCase {
  const char* href;
  bool internal;
};

TEST(ParseHtml, LinkClasses) {
  const ClassCase cases[] = {
      {"/", true},
      {"/blog/post", true},
      {"//example.com/path", true},
      {"https://EXAMPLE.COM/path", true},
      {"http://example.com", true},
      {"https://other.org/x", false},
      {"https://example.com:8443/x", false},
      {"https://www.example.com/x", false},
      // The host ends where the query or fragment begins.
      {"https://example.com?p=1", true},
      {"https://example.com#top", true},
      {"https://user@example.com/x", false},
      // Read by libcurl as example.com; a browser or a reader reads another address.
      {"https:/example.com/x", false},
      {"https:///example.com/x", false},
      {"https://%65xample.com/x", false},
      {"http:example.com/x", false},
      {"relative/path", true},
      {"?page=2", true},
      // Capitalised schemes are still web addresses with a host.
      {"HTTPS://example.com/x", true},
      {"HTTPS://other.org/x", false},
  };
  for (const auto& c : cases) {
    std::string html = std::string("<a href=\"") + c.href + "\">t</a>";
    auto p = parse_html(html, kSite);
    // The link must be present even when it is external, so this also shows that no row is skipped
    // as a non-web scheme.
    ASSERT_EQ(p.links.size(), 1u) << c.href;
    EXPECT_EQ(p.links[0].is_internal, c.internal) << c.href;
  }
}

TEST(ParseHtml, NonWebSchemesAreNeitherInternalNorExternal) {
  // The middle literal needs its own delimiter x, because the )" in the javascript link would end
  // a plain raw string.
  auto p = parse_html(R"(<a href="mailto:me@example.com">mail</a><a href="tel:+123">call</a>)"
                      R"x(<a href="javascript:void(0)">js</a><a href="data:text/html,x">data</a>)x"
                      R"(<a href="MAILTO:x@y">caps</a><a href="/ok">ok</a>)",
                      kSite);
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0].url, "/ok");
  EXPECT_EQ(p.internal_link_count, 1u);
  EXPECT_EQ(p.external_link_count, 0u);
}

TEST(ParseHtml, SiteUrlWithoutHostMakesEveryHostExternal) {
  auto p = parse_html(R"(<a href="https://example.com/a">a</a><a href="/b">b</a>)", "example.com");
  ASSERT_EQ(p.links.size(), 2u);
  EXPECT_FALSE(p.links[0].is_internal);
  EXPECT_TRUE(p.links[1].is_internal);
}

TEST(ParseHtml, RepeatedLinksCountTwice) {
  auto p = parse_html(R"(<a href="/a">x</a> and <a href="/a">x</a>)", kSite);
  EXPECT_EQ(p.links.size(), 2u);
  EXPECT_EQ(p.internal_link_count, 2u);
}

TEST(ParseHtml, HiddenElementsLeaveTextButKeepLinks) {
  // Text inside these elements is left out of both `text` and the word count, yet the anchor in
  // nav is still collected, so links and text cannot share one filter.
  auto p = parse_html(R"(<p>Visible</p><nav>Menu <a href="https://other.org">Out</a></nav>)"
                      R"(<script>var x = 1;</script><style>p{}</style><footer><div>Foot</div></footer>)"
                      R"(<aside>Side</aside><iframe>frame</iframe><noscript>ns</noscript>)",
                      kSite);
  EXPECT_EQ(p.text, "Visible");
  EXPECT_EQ(p.word_count, 1u);
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_FALSE(p.links[0].is_internal);
}

TEST(ParseHtml, TextJoiningAndWordCounts) {
  auto blocks = parse_html("<p>One</p>\n\n<p>Two three</p>", kSite);
  EXPECT_EQ(blocks.text, "One Two three");
  EXPECT_EQ(blocks.word_count, 3u);

  // Fragments are joined with a space wherever an element starts or ends, so one word with a bold
  // middle counts as three, and below a full stop after a link counts as a word.
  auto split = parse_html("<p>un<b>bold</b>ed</p>", kSite);
  EXPECT_EQ(split.text, "un bold ed");
  EXPECT_EQ(split.word_count, 3u);

  auto stop = parse_html(R"(<p><a href="https://other.org">Ext</a>.</p>)", kSite);
  EXPECT_EQ(stop.text, "Ext .");
  EXPECT_EQ(stop.word_count, 2u);

  // Character references are decoded; a no-break space is Unicode white space.
  auto refs = parse_html("<p>caf&eacute;&nbsp;au&nbsp;lait &amp; more</p>", kSite);
  // The literal is broken after \xa0 because the hex escape would otherwise take in the "a" that
  // follows.
  EXPECT_EQ(refs.text, "caf\xc3\xa9\xc2\xa0" "au\xc2\xa0lait & more");
  // The words are café, au, lait, & and more: a lone ampersand counts too.
  EXPECT_EQ(refs.word_count, 5u);
}

TEST(ParseHtml, MalformedMarkupIsRepaired) {
  // The b element is still open when the anchor ends. The parser closes it inside the link and
  // opens it again for "tail", which therefore stays out of the anchor text but is counted as the
  // fourth word.
  auto p = parse_html("<p>Open <a href='/x'>link <b>bold</a> tail", kSite);
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0].anchor_text, "link  bold");
  EXPECT_EQ(p.word_count, 4u);
}

TEST(ParseHtml, DeepNestingDoesNotOverflow) {
  std::string html;
  // None of the 20000 elements is closed. A walk that used a stack frame for each level could run
  // out of stack here.
  for (int i = 0; i < 20000; ++i) html += "<div>";
  html += "deep";
  auto p = parse_html(html, kSite);
  EXPECT_EQ(p.text, "deep");
}

TEST(ExtractHost, Forms) {
  // Two results mean no usable host: nullopt when the text has neither a web scheme nor a leading
  // "//", and an empty string when it has the scheme but its host is refused. Accepted hosts are
  // lowercased, beyond ASCII too, and the port is written as a number: 08080 becomes 8080, while
  // 99999 is over the 65535 limit. A space is refused in the host but not in the path.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  https://Example.COM/path ", "example.com"},
      {"//cdn.example.com", "cdn.example.com"},
      // The host ends at "/", "?" or "#": a link with a query or fragment still names the site.
      {"http://example.com?x", "example.com"},
      {"http://example.com#f", "example.com"},
      // User information and a port stay part of what is compared with the site's host.
      {"https://user@host:8080?q", "user@host:8080"},
      {"http://host:08080/", "host:8080"},
      {"https://B\xc3\x9c" "CHER.de/x", "b\xc3\xbc" "cher.de"},
      {"https://example.com/a page", "example.com"},
      // What the parser that fetches pages refuses has no host.
      {"https://", ""},
      {"https:///x", ""},
      {"https:/example.com/x", ""},
      {"HTTP:/example.com/x", ""},
      {"https://%65xample.com/", ""},
      {"http://exa mple.com/", ""},
      {"http://host:99999/", ""},
      {"http://[zz]/", ""},
      {"h", std::nullopt},
      {"ftp://x", std::nullopt},
      {"example.com/x", std::nullopt},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(extract_host(url), host) << url;
}

TEST(CollectTextFragments, KeepsFragmentsUnchanged) {
  auto tree = html::HtmlTree::parse_fragment("<div> a <i>b </i><!-- c --><span>d</span></div>");
  auto divs = html::Selector::compile("div")->select(tree.root());
  ASSERT_EQ(divs.size(), 1u);
  // One fragment for each text node in document order, with its blanks; the comment gives none.
  auto frags = collect_text_fragments(divs[0]);
  ASSERT_EQ(frags.size(), 3u);
  EXPECT_EQ(frags[0], " a ");
  EXPECT_EQ(frags[1], "b ");
  EXPECT_EQ(frags[2], "d");
}

TEST(Selector, SupportedForms) {
  auto tree = html::HtmlTree::parse_fragment(
      R"(<div class="post main" id="p1"><p><a href="/a" rel="x">A</a></p><a href="/b">B</a></div>)"
      R"(<section><a data-k='v'>C</a></section>)");
  // Joins the first text fragment of each match, so a string such as "AB" shows both which
  // elements matched and their order. Each match must hold some text. A refused selector gives a
  // marker, to tell it from one that matches nothing.
  auto texts = [&](const char* sel) {
    std::string out;
    auto s = html::Selector::compile(sel);
    if (!s) return std::string("<invalid>");
    for (const auto* e : s->select(tree.root())) out += collect_text_fragments(e)[0];
    return out;
  };
  EXPECT_EQ(texts("a"), "ABC");
  // A sits inside a p, so only B is a direct child of the div.
  EXPECT_EQ(texts("div > a"), "B");
  EXPECT_EQ(texts("div a"), "AB");
  EXPECT_EQ(texts(".post.main a[rel]"), "A");
  EXPECT_EQ(texts("#p1 p a"), "A");
  // Matches come in document order, not in the order of the list: B is found by the second
  // selector but stands before C.
  EXPECT_EQ(texts("a[data-k=\"v\"], a[href='/b']"), "BC");
  EXPECT_EQ(texts("*[data-k=v]"), "C");
  EXPECT_EQ(texts("a:hover"), "<invalid>");
  EXPECT_EQ(texts(""), "<invalid>");
  EXPECT_EQ(texts("a,"), "<invalid>");
}

TEST(UnicodeText, TrimCountLower) {
  // The white space here goes beyond ASCII: an em space in front and a no-break space at the end
  // are trimmed, and the single space between x and y stays.
  EXPECT_EQ(text::trim_white_space("\xe2\x80\x83 x y\t\n\xc2\xa0"), "x y");
  EXPECT_TRUE(text::is_blank(" \n\t\xe3\x80\x80"));
  EXPECT_EQ(text::count_words("a\xe2\x80\x82" "b  c"), 3u);
  EXPECT_EQ(text::to_lower("\xc3\x84" "BC"), "\xc3\xa4" "bc");
  // Malformed UTF-8 is kept as text, not treated as a separator.
  EXPECT_EQ(text::count_words("a\xff" "b"), 1u);
}

}  // namespace
}  // namespace orvane

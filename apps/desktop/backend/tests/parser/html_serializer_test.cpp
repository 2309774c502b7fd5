/*
 * Pins down the HTML text written from a parsed gumbo tree and the order in which selectors find
 * elements. The serializer tests parse a page, pick one element by CSS selector and compare the
 * string built from it. Nodes point into the tree or gumbo output they came from, so that owner
 * must stay alive until its last node has been read.
 */
#include "parser/html_serializer.hpp"

#include <gtest/gtest.h>

#include "parser/html_tree.hpp"
#include "parser/selector.hpp"

namespace orvane::html {
namespace {

// The node belongs to `tree` and is null when nothing matches.
const GumboNode* first(const HtmlTree& tree, const char* selector) {
  auto s = Selector::compile(selector);
  EXPECT_TRUE(s);
  return s->first(tree.document());
}

TEST(HtmlSerializer, InnerHtmlOfElements) {
  struct Case {
    const char* name;
    const char* document;
    const char* selector;
    const char* inner;
  };
  // The parser drops one line feed right after a pre start tag, leaving "\nx" in that row, so two
  // must be written to get it back.
  const Case cases[] = {
      {"attributes and text escaped", "<div id=d><p class='a \"b\"' data-x=1>x &amp; y &lt;z&gt;\xC2\xA0</p></div>", "#d",
       "<p class=\"a &quot;b&quot;\" data-x=\"1\">x &amp; y &lt;z&gt;&nbsp;</p>"},
      {"void elements", "<div id=d>a<br>b<img src=i.png alt=''><hr></div>", "#d",
       "a<br>b<img src=\"i.png\" alt=\"\"><hr>"},
      {"raw text kept", "<div id=d><script>if (a < b && c) {}</script><style>p>a{}</style></div>", "#d",
       "<script>if (a < b && c) {}</script><style>p>a{}</style>"},
      {"comments", "<div id=d><!-- note -->t</div>", "#d", "<!-- note -->t"},
      {"parser-supplied elements", "<table id=t><tr><td>1</table>", "#t", "<tbody><tr><td>1</td></tr></tbody>"},
      {"leading line feed of pre", "<div id=d><pre>\n\nx</pre></div>", "#d", "<pre>\n\nx</pre>"},
      {"foreign attributes", "<div id=d><svg><use xlink:href=#a></use></svg></div>", "#d",
       "<svg><use xlink:href=\"#a\"></use></svg>"},
  };
  for (const auto& c : cases) {
    auto tree = HtmlTree::parse_document(c.document);
    const GumboNode* element = first(tree, c.selector);
    ASSERT_NE(element, nullptr) << c.name;
    EXPECT_EQ(inner_html(element), c.inner) << c.name;
  }
}

TEST(HtmlSerializer, ReparsingTheInnerHtmlGivesTheSameTree) {
  const char* page = "<main><h2>T</h2><ul><li>a<li>b</ul><p>x<b>y<i>z</b>w</i></p><pre>\ncode</pre>"
                     "<textarea>\nt</textarea><noscript><p>n &lt; m</p></noscript></main>";
  auto tree = HtmlTree::parse_document(page);
  const std::string once = inner_html(first(tree, "main"));
  auto again = HtmlTree::parse_document("<main>" + once + "</main>");
  // Compared with the first output, not with `page`, whose open li elements and crossed b and i
  // tags are already repaired by then.
  EXPECT_EQ(inner_html(first(again, "main")), once);
}

TEST(HtmlSerializer, DeepTreesNeedNoRecursion) {
  // HtmlTree bounds the depth it builds, so the deep tree comes from gumbo itself.
  std::string page = "<div id=top>";
  for (int i = 0; i < 3000; ++i) page += "<span>";
  page += "x";
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  const auto top = Selector::compile("#top")->first(output->document);
  // The string must be built before the output is destroyed, since `top` points into it.
  const auto inner = inner_html(top);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  // Each span adds 13 bytes, 6 for the start tag and 7 for the end tag, plus one for "x": 39001.
  EXPECT_EQ(inner.size(), 3000u * std::string("<span></span>").size() + 1);
  EXPECT_EQ(outer_html(nullptr), "");
}

TEST(Selector, FirstStopsAtTheFirstMatchInDocumentOrder) {
  auto tree = HtmlTree::parse_document("<div class=c id=a><p class=c id=b></p></div><p class=c id=d></p>");
  auto s = Selector::compile(".c");
  ASSERT_TRUE(s);
  const GumboNode* hit = s->first(tree.document());
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(attribute(hit, "id"), "a");
  EXPECT_EQ(s->select(tree.root()).size(), 3u);
  EXPECT_EQ(Selector::compile("main")->first(tree.document()), nullptr);
  EXPECT_EQ(Selector::compile("html")->first(tree.document()), tree.root());
}

}  // namespace
}  // namespace orvane::html

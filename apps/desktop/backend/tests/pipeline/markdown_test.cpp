/*
 * Checks the path from a page's HTML to Markdown and its heading index, and the text steps along
 * it. A content element is chosen by a list of selectors and its children are converted; when none
 * matches, page furniture is first cut out of the raw text. Further tests call the converter, the
 * setext and blank line clean-up and the heading index on their own. The last ones cover nesting
 * past the parser's bound and markup it cannot parse, where the words must survive even if
 * structure is lost.
 */
#include "pipeline/markdown.hpp"

#include <gtest/gtest.h>

#include "parser/html_serializer.hpp"
#include "parser/html_tree.hpp"
#include "parser/selector.hpp"
#include "pipeline/markdown_converter.hpp"

namespace orvane::pipeline {
namespace {

struct Case {
  const char* name;
  std::string html;
  std::string markdown;
};

TEST(Markdown, ContentElementChoice) {
  // The order of the selector list decides, not the order in the page: main wins over an
  // .entry-content that stands before it. Once an element is chosen, everything outside it is
  // dropped and there is no second try, so an empty article gives empty Markdown. Inside it a
  // script is still left out, but a nav is kept.
  const std::vector<Case> cases = {
      {"empty input", "", ""},
      {"article children only, nav inside it kept",
       "<nav>Site menu</nav><article><nav>In-article links</nav><script>var x = 1;</script><p>Body text</p></article>"
       "<footer>Footer</footer>",
       "In-article links\n\nBody text"},
      {"the first selector with a match wins even when empty", "<article></article><main><p>Lots of text</p></main>", ""},
      {"main before .entry-content in the list", "<div class=\"entry-content\"><p>Entry</p></div><main><p>Main</p></main>",
       "Main"},
      {"first element of the class", "<div class=\"x post-content\"><p>First</p></div><div class=\"post-content\"><p>Second</p></div>",
       "First"},
      {"role attribute", "<div role=\"main\"><p>By role</p></div><p>Outside</p>", "By role"},
      {"role on the html element", "<html role=\"main\"><body><p>Whole</p></body></html>", "Whole"},
      {"a content element from a full document", "<!doctype html><html><head><title>T</title></head><body><header>H</header>"
       "<div class=\"content\"><h2>Part</h2><p>Text</p></div></body></html>", "## Part\n\nText"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_html_for_markdown(c.html), c.markdown) << c.name;
}

TEST(Markdown, FallbackRemovesPageFurnitureFromTheText) {
  // No row has a content element, so these blocks are cut by matching text, not by walking a tree.
  // The widget block therefore ends at the first </p>, and "Still here" remains. <navbar> matches
  // as a nav start but </navbar> does not match as its end, so the cut runs on to the later </nav>
  // and takes "Mid" with it. In a class a hyphen bounds a word, so "main-menu" matches and "menus"
  // does not.
  const std::vector<Case> cases = {
      {"every noise kind", "<script src=x>alert(1)</script><STYLE>p{}</STYLE><nav>N</nav><header>H</header><p>Keep</p>"
       "<footer>F</footer><aside>A</aside><noscript>NS</noscript><div id=\"comments\"><p>C</p></div>"
       "<div class=\"widget\"><p>W</p></div><div id=\"sidebar\">S</div>", "Keep"},
      {"class word inside a longer value", "<div class=\"main-menu item\"><p>Menu</p></div><p>After</p>", "After"},
      {"class word must be whole", "<div class=\"menus\"><p>Kept</p></div>", "Kept"},
      {"letter case ignored", "<DIV CLASS=\"Sidebar\"><P>Side</P></DIV><p>Text</p>", "Text"},
      {"a class block ends at the first end tag", "<div class=\"widget\"><p>W</p><p>Still here</p></div>", "Still here"},
      {"tag template matches longer names", "<navbar>Bar</navbar><p>Mid</p><nav>x</nav><p>Tail</p>", "Tail"},
      {"id must match whole", "<div id=\"comments-2\"><p>Kept</p></div>", "Kept"},
      {"invalid UTF-8 inside a removed block", "<script>\xFF\xFE</script><p>Text \xC3\xA9</p>", "Text \xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_html_for_markdown(c.html), c.markdown) << c.name;
  // Nothing is put in place of a removed block, so the text on both sides of it closes up.
  EXPECT_EQ(remove_page_noise("a<script>1</script>b<style>2</style>c"), "abc");
}

TEST(Markdown, SetextNormalisation) {
  // An underline needs at least two of the same character and a title line that is not blank.
  // Title and underline are trimmed, and a CRLF after them becomes a plain line feed. A pair is
  // used up once joined: in the last row the second "---" does not underline the new "## A" and
  // stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Title\n=====", "# Title"},
      {"Title\n---", "## Title"},
      {"  Title  \n  ==  \nNext", "# Title\nNext"},
      {"Title\r\n---\r\nNext", "## Title\nNext"},
      {"Title\n-", "Title\n-"},
      {"\n---", "\n---"},
      {"Title\n=-=", "Title\n=-="},
      {"A\n---\n---", "## A\n---"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_setext_headings(in), out) << in;
}

TEST(Markdown, BlankLineTidy) {
  // Each line is trimmed at both ends, so the indent of the last line is lost as well, and a run
  // of blank lines shrinks to one.
  EXPECT_EQ(tidy_blank_lines("\n\n  first  \n\n\n\n\t second\n  indented\n\n"), "first\n\nsecond\nindented");
  EXPECT_EQ(tidy_blank_lines(" \n \n"), "");
}

TEST(Markdown, HeadingIndex) {
  const std::string md = "# One\ntext\n\n####### Seven\n#word\n##\n## Two ##";
  // The fields are text, line counted from 0, byte offset of the line and level. "# One", "text"
  // and the blank line take 6, 5 and 1 bytes, so Seven starts at 12, and its seven hashes are
  // capped at level 6. This is looser than the chunker, where seven hashes or a bare "##" open no
  // section.
  const std::vector<MarkdownHeading> expected = {
      {"One", 0, 0, 1}, {"Seven", 3, 12, 6}, {"word", 4, 26, 1}, {"", 5, 32, 2}, {"Two ##", 6, 35, 2}};
  EXPECT_EQ(index_headings(md), expected);
  auto doc = html_to_markdown("<h1>Top</h1><p>x</p><h3>Deep <em>part</em></h3>");
  EXPECT_EQ(doc.markdown, "# Top\n\nx\n\n### Deep _part_");
  ASSERT_EQ(doc.headings.size(), 2u);
  EXPECT_EQ(doc.headings[1], (MarkdownHeading{"Deep _part_", 4, 10, 3}));
  for (const auto& h : doc.headings) EXPECT_EQ(doc.markdown[h.byte_offset], '#');
}

TEST(MarkdownConverter, Elements) {
  // Fences and code spans are made longer than any run of backticks inside them: three in the
  // block call for a fence of four, and a span holding only a backtick is also padded with spaces.
  // Blanks inside strong move outside the markers. A second paragraph in an item is indented by
  // the width of "1. ", and a table row with too few cells is filled up. Characters that would
  // start a heading, item or quote are escaped only where a line begins.
  const std::vector<Case> cases = {
      {"inline", "<p>Plain <b>bold</b>, <strong> strong </strong>and <i>it</i><em></em>.</p>",
       "Plain **bold**, **strong** and _it_."},
      {"white space collapses", "<p>  a \n\t b  </p>\n\n<p>c</p>", "a b\n\nc"},
      {"headings", "<h1>One</h1><h2>Two<br>lines</h2><h6>Six</h6><h3></h3>", "# One\n\n## Two lines\n\n###### Six"},
      {"lists", "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul><ol start=\"3\"><li>c</li><li>d</li></ol>",
       "- one\n- two\n  - nested\n\n3. c\n4. d"},
      {"item with paragraphs", "<ol><li><p>a</p><p>b</p></li></ol>", "1. a\n\n   b"},
      {"quote", "<p>x</p><blockquote><p>q1</p><p>q2</p></blockquote>", "x\n\n> q1\n>\n> q2"},
      {"code block", "<pre><code class=\"language-cpp\">int x;\n  f();\n</code></pre>", "```cpp\nint x;\n  f();\n```"},
      {"code block holding fences", "<pre>```\nx</pre>", "````\n```\nx\n````"},
      {"inline code", "<p><code>a`b</code> <code>`</code></p>", "``a`b`` `` ` ``"},
      {"link and image", "<p><a href=\"/p(1)\" title=\"T\">the <img src=\"i.png\" alt=\"[pic]\"> link</a></p>",
       "[the ![\\[pic\\]](i.png) link](/p\\(1\\) \"T\")"},
      {"link without href or text", "<p><a>plain</a> <a href=\"/x\"></a></p>", "plain"},
      {"table", "<table><caption>Cap</caption><thead><tr><th>A</th><th>B|C</th></tr></thead>"
                "<tbody><tr><td>1</td></tr></tbody></table>", "Cap\n\n| A | B\\|C |\n| --- | --- |\n| 1 | |"},
      {"rule and breaks", "<p>a<br>b</p><hr><p>c</p>", "a\nb\n\n* * *\n\nc"},
      {"line starts escaped", "<p># not a heading</p><p>- not an item<br>1. nor this<br>===<br>&gt; quote</p>",
       "\\# not a heading\n\n\\- not an item\n1\\. nor this\n\\===\n\\> quote"},
      {"left out", "<p>a<script>x()</script><style>p{}</style><template>t</template><svg><text>s</text></svg>b</p>",
       "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_html_fragment(c.html), c.markdown) << c.name;
}

TEST(MarkdownConverter, ChildrenConvertAsTheirInnerHtml) {
  // The content element's children are converted as parsed; their serialised form parses back to them.
  const char* pages[] = {
      "<main><p>a<b>b<i>c</b>d</i>e</p><table>stray<tr><td>x</table><pre>\ncode\n</pre></main>",
      "<main><textarea>\nt</textarea><noscript><p>n &lt; m</p></noscript><template><p>t</p></template></main>",
      "<main><form><div><form><input></form></div></form><svg><title>s</title></svg>&nbsp;&amp;<!-- c --></main>",
      "<main><ul><li>a<li>b<ol><li>c</ol></ul><h2>x<p>y</h2>z<a href=/a><div>block</div></a></main>",
  };
  auto main = html::Selector::compile("main");
  for (const char* page : pages) {
    auto tree = html::HtmlTree::parse_document(page);
    const GumboNode* element = main->first(tree.document());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(convert_html_children(element), convert_html_fragment(html::inner_html(element))) << page;
  }
}

TEST(MarkdownConverter, DeepNestingIsWrittenAsText) {
  std::string html;
  for (int i = 0; i < 600; ++i) html += "<div><span>";
  html += "deep text";
  auto md = convert_html_fragment(html);
  // 600 pairs make 1200 nested elements. Tidying first means only the text is fixed here, not the
  // blank lines around it.
  EXPECT_EQ(tidy_blank_lines(md), "deep text");
}

TEST(Markdown, ContentNestedPastTheParsersBoundKeepsItsTextAndTheShallowStructure) {
  // A post's processing reads deep nesting without its structure past the bound, at the cost of a flat one.
  std::string deep;
  // A dt inside a new dl does not close the outer dt, so the levels add up to 40000 open elements.
  for (int i = 0; i < 20000; ++i) deep += "<dl><dt>";
  const std::string page = "<html><body><article><h2>Intro</h2><p>First words.</p>" + deep +
                           "Deep words." + "</article></body></html>";
  const auto doc = html_to_markdown(page);
  EXPECT_NE(doc.markdown.find("## Intro"), std::string::npos) << doc.markdown.substr(0, 200);
  EXPECT_NE(doc.markdown.find("First words."), std::string::npos);
  EXPECT_NE(doc.markdown.find("Deep words."), std::string::npos);

  std::string closed;
  for (int i = 0; i < 2000; ++i) closed += "<div>";
  closed += "inner";
  for (int i = 0; i < 2000; ++i) closed += "</div>";
  // Here the deep part is closed again, so what follows is back at a shallow level and must still
  // become a heading and a paragraph.
  EXPECT_EQ(tidy_blank_lines(convert_html_fragment(closed + "<h2>After</h2><p>tail</p>")), "inner\n\n## After\n\ntail");
}

TEST(Markdown, MarkupTheParserGivesUpOnKeepsItsText) {
  // gumbo fails an assertion on this shape; the post's processing goes on with its text alone.
  const std::string page = "<html><body><article><h2>Intro</h2><p>First words.</p>"
                           "<table><svg><select><foreignObject><template></template><table>"
                           "<p>Last words.</p></article></body></html>";
  const auto doc = html_to_markdown(page);
  // Looks for the bare word, not "## Intro", because only the text is promised in this case.
  EXPECT_NE(doc.markdown.find("Intro"), std::string::npos) << doc.markdown;
  EXPECT_NE(doc.markdown.find("First words."), std::string::npos) << doc.markdown;
  EXPECT_NE(doc.markdown.find("Last words."), std::string::npos) << doc.markdown;
}

}  // namespace
}  // namespace orvane::pipeline

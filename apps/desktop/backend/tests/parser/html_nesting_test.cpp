/*
 * Holds a quick nesting scan to the depth gumbo really builds. Each sample goes through
 * nesting_within_bound and through a full parse measured by parsed_depth, and both must give the
 * listed verdict, so neither the scan nor the table can drift unnoticed. The remaining tests cover
 * content past the bound: without_deep_nesting must flatten it, and HtmlTree must keep its words.
 */
#include "parser/html_nesting.hpp"

#include <gtest/gtest.h>

#include <string>

#include <gumbo.h>

#include "parser/html_tree.hpp"

namespace orvane::html {
namespace {

constexpr std::size_t kBound = kMaxNestingDepth;

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// The depth gumbo itself builds for body content: the oracle the scan is held to.
std::size_t parsed_depth(const std::string& content) {
  // The page is a local string because gumbo's tree points into the text it was parsed from; it
  // has to live until the output is destroyed.
  const std::string page = "<!DOCTYPE html><html><head></head><body>" + content;
  GumboOptions options = kGumboDefaultOptions;
  // Keeps gumbo from collecting parse errors, of which these deliberately malformed samples would
  // produce thousands.
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
  // Measured before the output is destroyed, since that frees the tree.
  const std::size_t depth = element_depth(output->document) - 2;  // html and body
  gumbo_destroy_output(&options, output);
  return depth;
}

std::string reopened_formatting(std::size_t n) {
  std::string out;
  // Closing the div takes the b off the open elements but leaves it to be reopened, and the
  // different ids keep all of them distinct. The final text therefore lies within n b elements,
  // though no div is open any more.
  for (std::size_t i = 0; i < n; ++i) out += "<div><b id=\"" + std::to_string(i) + "\"></div>";
  return out + "text";
}

std::string reopened_bold(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "<p><b class=" + std::to_string(i) + ">x</p><p>";
  return out;
}

TEST(HtmlNesting, ScanAgreesWithTheParsersDepth) {
  struct Case {
    const char* name;
    std::string html;
    bool within;
  };
  // Implied elements count. "<table><tr><td>" builds four, since the parser adds a tbody, and
  // "<table><td>" gets both tbody and tr, so kBound / 4 repeats of either land exactly on the
  // bound and one div goes past it. This needs kBound to be a multiple of four. The 5000-fold
  // samples look deep but stay flat, because their elements are closed by end tags or by the next
  // start tag.
  const Case cases[] = {
      {"divs at the bound", times("<div>", kBound) + "x", true},
      {"divs past the bound", times("<div>", kBound + 1) + "x", false},
      {"closed divs", times("<div>x</div>", 5000), true},
      {"nested dl dt", times("<dl><dt>", kBound / 2 + 1) + "x", false},
      {"flat dt dd", "<dl>" + times("<dt>a<dd>b", 5000) + "</dl>", true},
      {"nested list items", times("<ul><li>", kBound / 2 + 1) + "x", false},
      {"unclosed list items", "<ul>" + times("<li>item", 5000) + "</ul>", true},
      {"unclosed paragraphs in a div", "<div>" + times("<p>para", 5000) + "</div>", true},
      {"an unclosed b in every paragraph", times("<p><b>bold", 5000), true},
      {"formatting at the bound", times("<b><i><em><strong>", kBound / 4) + "x", true},
      {"formatting past the bound", times("<b><i><em><strong>", kBound / 4) + "<u>x", false},
      {"formatting reopened by text", reopened_formatting(kBound + 10), false},
      {"misnested formatting", times("<b><p>x</b></p>", 5000), true},
      {"formatting closed across a block", times("<b><div>x</b></div>", 5000), true},
      {"formatting left open in closed blocks", times("<div><b><i>x</div>", 5000), true},
      {"an anchor opened again past a block", times("<a href=\"/1\"><div><a href=\"/2\">x</div>", 5000), true},
      {"formatting reopened in every block", times("<font size=2><div>x</div>", kBound + 10), false},
      {"unclosed anchors", times("<a href=\"/x\">y", 5000), true},
      {"tables at the bound", times("<table><tr><td>", kBound / 4) + "x", true},
      {"tables past the bound", times("<table><tr><td>", kBound / 4) + "<div>x", false},
      {"cells with implied rows past the bound", times("<table><td>", kBound / 4) + "<div>x", false},
      {"flat table rows", "<table>" + times("<tr><td>a<td>b", 5000) + "</table>", true},
      {"spans an end tag cannot reach", times("<span><div>x</span></div>", kBound + 10), false},
      {"headings closing headings", times("<h1>a<h2>b", 5000), true},
      {"self-closing svg paths", times("<svg>" + times("<path d=\"M0\"/>", 100) + "</svg>", 100), true},
      {"tags inside a script", "<script>" + times("<div>", kBound + 10) + "</script>x", true},
      {"tags past a script end tag inside an escaped script",
       "<script><!--<script></script>" + times("<div>", kBound + 10) + "--></script>x", true},
      {"tags inside a comment", "<!--" + times("<div>", kBound + 10) + "-->x", true},
      {"options", "<select>" + times("<option>a", 5000) + "</select>", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nesting_within_bound(c.html), c.within) << c.name;
    // Checks the expectation itself against gumbo, so a wrong verdict in the table fails even if
    // the scan agrees with it.
    EXPECT_EQ(parsed_depth(c.html) <= kBound, c.within) << c.name << ": the parser's depth is " << parsed_depth(c.html);
  }
}

TEST(HtmlNesting, DeepStructureGoesAndItsTextStays) {
  const std::size_t n = kBound + 50;
  const std::string html = "<p>before</p>" + times("<div>", n) + "deep <b>text</b>" +
                           "<script>var hidden = '<i>';</script>" + times("</div>", n) + "<h2>after</h2>";
  const std::string shallow = without_deep_nesting(html).value();
  EXPECT_NE(shallow.find("<p>before</p>"), std::string::npos);
  // Inside the deep part the b tags go and their text joins the rest, while the p and h2 outside
  // it keep their markup. The script's content must not turn into visible text.
  EXPECT_NE(shallow.find("deep text"), std::string::npos);
  EXPECT_EQ(shallow.find("var hidden"), std::string::npos);
  EXPECT_NE(shallow.find("<h2>after</h2>"), std::string::npos);
  EXPECT_LE(parsed_depth(shallow), kBound);

  // The script is the element at level kBound, just within the bound, and its "<i>" is text rather
  // than a tag. Such input comes back unchanged, script included.
  const std::string within = times("<div>", kBound - 1) + "x<script>var y = '<i>';</script>";
  EXPECT_EQ(without_deep_nesting(within), within);

  // Within the bound, every text would reopen the b elements before it: no shallow reading is made.
  EXPECT_EQ(without_deep_nesting(reopened_bold(16000)), std::nullopt);
}

TEST(HtmlNesting, TreesOfDeepContentKeepTheText) {
  // Each repeat opens two elements, so this nests to twice the bound.
  const auto tree = HtmlTree::parse_fragment(times("<dl><dt>", kBound) + "deep words");
  EXPECT_LE(element_depth(tree.root()), kBound);
  std::string text;
  walk(tree.root(), [&](const GumboNode* node) {
    if (auto t = text_of(node)) text += *t;
    return Walk::Descend;
  });
  // An exact match: flattening may neither lose the words nor add spaces for the tags it drops.
  EXPECT_EQ(text, "deep words");
}

}  // namespace
}  // namespace orvane::html

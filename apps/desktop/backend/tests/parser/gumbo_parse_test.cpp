/*
 * Checks that markup gumbo cannot handle costs one parse and not the process. GumboParse either
 * holds gumbo's output or holds null and a refusal that tells a failed assertion from a tree too
 * deep or too large. HtmlTree and parse_html sit on top and must still deliver the text when the
 * markup itself is refused. The death tests guard the other side: an abort or assertion that is
 * not gumbo's own during a parse must still end the process.
 */
#include "parser/gumbo_parse.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "parser/html.hpp"
#include "parser/html_nesting.hpp"
#include "parser/html_tokens.hpp"
#include "parser/html_tree.hpp"

// The C library's, declared here too: NDEBUG leaves it out of <cassert>.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;

namespace orvane::html {
namespace {

// Leaves body open, so what page appends is parsed as body content with no head handling in
// between.
constexpr std::string_view kBody = "<!DOCTYPE html><html><head></head><body>";

// Markup on which gumbo 0.10.1 fails an assertion: an svg or MathML "select" read as an HTML one, and the
// stack of open elements popped past its bottom.
const std::vector<std::string> kGivesUp = {
    "<table><svg><select><foreignObject><template></template><table>",
    "<table><math><select><mi><select><caption>",
    "<p>Trail shoes for wet days.</p><table><tr><td><svg><select><foreignObject><template></template><td>",
};

std::string page(std::string_view content) { return std::string(kBody) + std::string(content); }

std::string text_of_tree(const HtmlTree& tree) {
  std::string text;
  walk(tree.root(), [&](const GumboNode* node) {
    if (auto t = text_of(node)) text += *t;
    return Walk::Descend;
  });
  return text;
}

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// Every text reopens every b still active, each with attributes of its own.
std::string reopened_bold(std::size_t paragraphs) {
  // The classes differ because HTML keeps at most three identical formatting elements for
  // reopening. Being distinct they all stay: the text of paragraph i lies within i + 1 b elements,
  // so three paragraphs already hold 1 + 2 + 3 = 6 of them.
  std::string out;
  for (std::size_t i = 0; i < paragraphs; ++i) out += fmt::format("<p><b class={}>x</p><p>", i);
  return out;
}

// record_report is a plain function with no object to write to, so the reports land in this
// global. The test that installs it clears it first.
std::vector<std::string> g_reported;
void record_report(std::string_view text) { g_reported.emplace_back(text); }

TEST(GumboParse, MarkupGumboGivesUpOnEndsThatParseAloneAndTheNextOneWorks) {
  for (const auto& content : kGivesUp) {
    const std::string source = page(content);
    const GumboParse refused(source);
    EXPECT_EQ(refused.output(), nullptr) << content;
    EXPECT_EQ(refused.refusal(), ParseRefusal::kAssertion) << content;
    const std::string plain = page("<p>plain <b>text</b></p>");
    // Runs on the same thread straight after the failure, so anything the refused parse left
    // behind would show here.
    const GumboParse after(plain);
    ASSERT_NE(after.output(), nullptr);
    EXPECT_NE(after.output()->root, nullptr);
  }
}

TEST(GumboParse, ThreadsParsingAtOnceEachGiveUpOnlyOnTheirOwnInput) {
  std::vector<std::thread> threads;
  // One slot for each thread, written by that thread alone, so the counts need no lock. They are
  // read after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 50; ++i) {
        // For the same i, two of the four threads take failing markup and the other two a plain
        // list, so failures and good parses overlap. A thread also alternates between the two from
        // one round to the next.
        const bool hostile = (i + t) % 2 == 0;
        const std::string source = page(hostile ? kGivesUp[static_cast<std::size_t>(i) % kGivesUp.size()]
                                                : "<ul><li>one<li>two</ul>");
        const GumboParse parse(source);
        if ((parse.output() == nullptr) != hostile) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(GumboParse, EachFailedAssertionIsReportedOnceWithItsText) {
  g_reported.clear();
  set_assertion_reporter(&record_report);
  const std::string hostile = page(kGivesUp[0]);
  const std::string plain = page("<p>plain</p>");
  (void)GumboParse(hostile);
  (void)GumboParse(plain);
  (void)HtmlTree::parse_fragment(kGivesUp[1]);  // its text's parse does not fail again
  // Uninstalled before the checks, so parses in later tests do not add to g_reported.
  set_assertion_reporter(nullptr);
  // One report from the hostile page and one from the fragment; the plain page adds none.
  ASSERT_EQ(g_reported.size(), 2u);
  for (const auto& text : g_reported) {
    // The C library's own wording, with gumbo's source file in it, shows that the report carries
    // the original message.
    EXPECT_NE(text.find("Assertion `"), std::string::npos) << text;
    EXPECT_NE(text.find("parser.c:"), std::string::npos) << text;
  }
}

// Shapes whose tree the tree builder would take past the bound, or grow with the square of the input.
TEST(GumboParse, ATreePastTheBoundOrLargerThanItsInputAllowsIsRefused) {
  struct Case {
    const char* name;
    std::string content;
    ParseRefusal refusal;
  };
  // The bound counts elements inside body, so kMaxNestingDepth divs are accepted and one more is
  // too deep. The last case stays near 201 levels, but its 1000 paragraphs of four bytes would
  // reopen 200 elements each, about 200,000 in all, so size refuses it and not depth.
  const Case cases[] = {
      {"divs at the bound", times("<div>", kMaxNestingDepth) + "x", ParseRefusal::kNone},
      {"divs past the bound", times("<div>", kMaxNestingDepth + 1) + "x", ParseRefusal::kTooDeep},
      {"a select and plaintext before deep divs", "<select><plaintext></select>" + times("<div>", 64 * 1024) + "x",
       ParseRefusal::kTooDeep},
      {"rt without ruby", times("<rt>", 40 * 1000) + "x", ParseRefusal::kTooDeep},
      {"every text reopening the b elements before it", reopened_bold(16 * 1000), ParseRefusal::kTooDeep},
      // Shallow enough, but each short paragraph reopens 200 elements.
      {"many elements reopened by every paragraph",
       "<p>" + [] { std::string b; for (int i = 0; i < 200; ++i) b += fmt::format("<b class={}>", i); return b; }() +
           "</p>" + times("<p>x", 1000),
       ParseRefusal::kTooLarge},
  };
  for (const auto& c : cases) {
    const std::string source = page(c.content);
    // Timed because a refusal that came only after the whole tree was built would give the right
    // answer and still take far too long.
    const auto start = std::chrono::steady_clock::now();
    const GumboParse parse(source);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(parse.refusal(), c.refusal) << c.name;
    EXPECT_EQ(parse.output() == nullptr, c.refusal != ParseRefusal::kNone) << c.name;
    if (parse.output()) {
      // The two extra levels are html and body, which the bound leaves out.
      EXPECT_LE(element_depth(parse.output()->document), kMaxNestingDepth + 2) << c.name;
    }
    // Generous: the shapes took many seconds before the bound.
    EXPECT_LT(seconds, 2.0) << c.name;
  }
}

// Markup as dense as ordinary posts write it, far larger than a post: its tree is built.
TEST(GumboParse, DenseOrdinaryMarkupIsWithinTheNodeBudget) {
  // These hold the budget from below. "<p>x" makes an element and a text node from four bytes, so
  // 50000 of them need about 100,000 nodes for 200,000 bytes. The bare b elements are identical,
  // so a paragraph reopens at most three, unlike in reopened_bold.
  const std::string cases[] = {
      times("<p>x", 50000),
      times("<br>\n", 50000),
      "<table>" + times("<tr><td>1<td>2<td>3\n", 20000) + "</table>",
      "<ul>" + times("<li>a</li>\n", 50000) + "</ul>",
      times("<p><b>bold", 20000),
      times("<p><b><i>x", 20000),
      times("<b><p>x</b></p>", 20000),
      times("<h2>Heading</h2>\n<p>Text with <strong>bold</strong>, <em>em</em>, <a href=\"/x\">a link</a>.</p>\n"
            "<blockquote><p>Quote</p><cite>Who</cite></blockquote>\n<ul>\n<li>one\n<ul>\n<li>nested</li>\n</ul>\n"
            "</li>\n</ul>\n<figure><img src=\"/a.jpg\" alt=\"\"/><figcaption>cap</figcaption></figure>\n"
            "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>\n"
            "<!-- wp:paragraph -->\n<p>x<br>y<br/>z</p>\n<!-- /wp:paragraph -->\n",
            2000),
  };
  for (const auto& content : cases) {
    const std::string source = page(content);
    const GumboParse parse(source);
    EXPECT_EQ(parse.refusal(), ParseRefusal::kNone) << content.substr(0, 60);
  }
}

TEST(GumboParseDeathTest, AnotherAbortDuringAParseStillEndsTheProcess) {
  // The threadsafe style starts the test binary afresh for the child process, so it does not
  // inherit the state of a process that has already run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::string source = page(times("<p>Trail shoes for <b>wet</b> days.</p>\n", 100000));
        std::atomic<bool> parsing = false;
        std::thread parser([&] {
          // The long page and the 50 rounds keep this thread busy parsing when the signal, sent to
          // it alone after a 20 ms wait, arrives. The process must die although the thread is
          // inside a parse.
          for (int i = 0; i < 50; ++i) {
            parsing = true;
            const GumboParse parse(source);
          }
        });
        while (!parsing) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(parser.native_handle(), SIGABRT);
        parser.join();
      },
      "");
}

// What the C library does with an assertion other code fails, and with one in the parser's own thread
// outside a parse.
TEST(GumboParseDeathTest, AnotherAssertionStillEndsTheProcessWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::string source = page(kGivesUp[0]);
        (void)GumboParse(source);
        __assert_fail("other code", "other.c", 7, "check");
      },
      "other.c:7: check: Assertion `other code' failed");
}

// The refused parse comes first on purpose: if its handling of aborts outlived it, the abort that
// follows would be caught instead of ending the process.
TEST(GumboParseDeathTest, AnAbortOutsideAParseStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::string source = page(kGivesUp[0]);
        (void)GumboParse(source);
        std::abort();
      },
      "");
}

TEST(GumboParse, ATreeOfMarkupGumboGivesUpOnKeepsItsText) {
  const auto tree = HtmlTree::parse_fragment(kGivesUp[2]);
  ASSERT_NE(tree.root(), nullptr);
  const std::string text = text_of_tree(tree);
  // The p tag leaves one space in the fallback text, so the words start at index 1.
  EXPECT_EQ(text.find_first_not_of(' '), 1u) << text;
  // The second argument is a length. The sentence has 25 characters at indexes 1 to 25, so the
  // index of its last character is also its length.
  EXPECT_EQ(text.substr(1, text.find_last_not_of(' ')), "Trail shoes for wet days.") << text;
  const auto parsed = parse_html(kGivesUp[2] + "<a href=\"/x\">a link</a>", "https://site.test");
  EXPECT_TRUE(parsed.text.starts_with("Trail shoes for wet days. ")) << parsed.text;
  EXPECT_TRUE(parsed.text.ends_with(" a link")) << parsed.text;
  // Five words from the paragraph and two from the link.
  EXPECT_EQ(parsed.word_count, 7u);
  // The link's words survive but the link does not, because the fallback keeps text and drops the
  // tags.
  EXPECT_TRUE(parsed.links.empty());
}

TEST(GumboParse, TreesOfContentPastTheBoundKeepTheirText) {
  // The words come last, beneath all the nesting, so cutting the content off at the bound would
  // lose them.
  const std::string shapes[] = {
      "<select><plaintext></select>" + times("<div>", 20000) + "trail shoes",
      times("<rt>", 20000) + "trail shoes",
      reopened_bold(2000) + "trail shoes",
  };
  for (const auto& content : shapes) {
    const auto parsed = parse_html(content, "https://site.test");
    EXPECT_TRUE(parsed.text.ends_with("trail shoes")) << content.substr(0, 40);
  }
}

TEST(TextWithoutMarkup, KeepsTheTextAndNothingThatOpensMarkup) {
  struct Case {
    const char* html;
    const char* text;
  };
  // A tag leaves one space, so "</p><p>" gives two, while comments, doctypes and processing
  // instructions leave nothing. Script, style and textarea go with their content and leave a
  // single space. A "<" that is text is written as "&lt;"; otherwise removing the comment from
  // "<<!---->b>" would join the rest into a new tag. A tag cut off by the end of input vanishes
  // without a space.
  const Case cases[] = {
      {"<p>one</p><p>two</p>", " one  two "},
      {"a<!-- <p>hidden</p> -->b<!DOCTYPE x>c<?pi?>d", "abcd"},
      {"<script>if (a < b) { x('<p>'); }</script>after", " after"},
      {"<style>p { color: red }</style><textarea><b>kept out</b></textarea>x", "  x"},
      {"1 < 2 &amp; 3 &lt; 4", "1 &lt; 2 &amp; 3 &lt; 4"},
      {"<<!---->b>", "&lt;b>"},
      {"<plaintext>a <b>c", " a &lt;b>c"},
      {"cut <p class=\"x", "cut "},
      {"<script>never closed <p>", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(text_without_markup(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace orvane::html

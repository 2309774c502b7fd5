#include "parser/gumbo_parse.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "parser/html.hpp"
#include "parser/html_tokens.hpp"
#include "parser/html_tree.hpp"

namespace orvane::html {
namespace {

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

TEST(GumboParse, MarkupGumboGivesUpOnEndsThatParseAloneAndTheNextOneWorks) {
  for (const auto& content : kGivesUp) {
    const std::string source = page(content);
    EXPECT_EQ(GumboParse(source).output(), nullptr) << content;
    const std::string plain = page("<p>plain <b>text</b></p>");
    const GumboParse after(plain);
    ASSERT_NE(after.output(), nullptr);
    EXPECT_NE(after.output()->root, nullptr);
  }
}

TEST(GumboParse, ThreadsParsingAtOnceEachGiveUpOnlyOnTheirOwnInput) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 50; ++i) {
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
  EXPECT_EQ(text.find_first_not_of(' '), 1u) << text;
  EXPECT_EQ(text.substr(1, text.find_last_not_of(' ')), "Trail shoes for wet days.") << text;
  const auto parsed = parse_html(kGivesUp[2] + "<a href=\"/x\">a link</a>", "https://site.test");
  EXPECT_TRUE(parsed.text.starts_with("Trail shoes for wet days. ")) << parsed.text;
  EXPECT_TRUE(parsed.text.ends_with(" a link")) << parsed.text;
  EXPECT_EQ(parsed.word_count, 7u);
  EXPECT_TRUE(parsed.links.empty());
}

TEST(TextWithoutMarkup, KeepsTheTextAndNothingThatOpensMarkup) {
  struct Case {
    const char* html;
    const char* text;
  };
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

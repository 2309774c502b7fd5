/*
 * Fixes the exact wording of the anchor request, the reading of the model's answer and the
 * handling of failed requests. The prompt tests compare build_anchor_prompt with a template
 * spelled out here; the table of cases feeds raw replies to read_anchor_reply; the last tests run
 * discover_anchor through both by way of a ScriptedChat and a RecordedRetry, with no network and
 * no real pauses. Results have two layers throughout: the outer one fails with an error text, the
 * inner one is empty when the model offers no usable anchor.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_fixture.hpp"
#include "analyzer/anchor_discovery.hpp"
#include "base/bounded_excerpt.hpp"
#include "prompts/anchor_prompt.hpp"

namespace orvane::analyzer {
namespace {

using testing::anchor_reply;
using testing::RecordedRetry;
using testing::ScriptedChat;

// Repeats the template instead of sharing it with the prompt builder, so a change of wording there
// fails here until both agree. It cuts nothing: callers pass source and summary already at the
// length they expect in the prompt.
std::string expected_prompt(const std::string& source, const std::string& title, const std::string& summary) {
  const std::vector<std::string> lines = {
      "Find an anchor text phrase in the SOURCE that could link to the TARGET page. The content may be in any "
      "language \xE2\x80\x94 work with whatever language is present.",
      "",
      "SOURCE CONTENT:",
      source,
      "",
      "TARGET PAGE:",
      "Title: " + title,
      "Summary: " + summary,
      "",
      "Rules:",
      "- The anchor MUST be an exact phrase from the body text of the source (preserve original language)",
      "- NEVER select text from headings (lines starting with # or in ALL CAPS)",
      "- NEVER select the first few words of a paragraph that repeat a heading",
      "- 2-5 words is ideal, natural phrases that flow in a sentence",
      "- Must be semantically relevant to the target topic",
      "- Prefer phrases in the middle of paragraphs, not at the start",
      "- Avoid generic/navigational phrases in any language (e.g., \"click here\", \"en savoir plus\", \"lire la "
      "suite\", \"mehr erfahren\")",
      "",
      "Respond with JSON only:",
      "{\"anchor\": \"exact phrase from source\", \"reasoning\": \"why this phrase links well\", \"confidence\": 0.8}",
      "",
      "If no good anchor exists in the body text, respond:",
      "{\"anchor\": null, \"reasoning\": \"no suitable phrase found\", \"confidence\": 0}"};
  std::string out;
  // The newline goes before each line but the first, so the prompt ends without one.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Quotes, line breaks and a leading # must arrive unescaped, and the braces in "Sum {}" must stay
// as text instead of being taken for another placeholder.
TEST(AnchorPrompt, FillsTheTemplateUnchanged) {
  EXPECT_EQ(prompts::build_anchor_prompt("Source with \"quotes\"\n# and a heading", "Line one\nLine two", "Sum {}"),
            expected_prompt("Source with \"quotes\"\n# and a heading", "Line one\nLine two", "Sum {}"));
}

TEST(AnchorPrompt, CutsSourceAndSummaryByCharacters) {
  const std::string ascii(2500, 'a');
  // The source is cut from 2500 to 2000 characters, while a summary of exactly 500 is still within
  // its limit and stays whole.
  EXPECT_EQ(prompts::build_anchor_prompt(ascii, "T", std::string(500, 's')),
            expected_prompt(std::string(2000, 'a'), "T", std::string(500, 's')));
  // Multi-byte text tells a limit in characters from one in bytes. The 2100 source characters take
  // 4200 bytes and are cut to 2000 characters, or 4000 bytes; the 600 summary characters take 1800
  // bytes and are cut to 500, or 1500 bytes. A limit in bytes would keep only 1000 source
  // characters.
  std::string wide;
  for (int i = 0; i < 2100; ++i) wide += "\xC3\xA9";  // two bytes each
  std::string wide_summary;
  for (int i = 0; i < 600; ++i) wide_summary += "\xE6\x9D\xB1";  // three bytes each
  EXPECT_EQ(prompts::build_anchor_prompt(wide, "T", wide_summary),
            expected_prompt(wide.substr(0, 4000), "T", wide_summary.substr(0, 1500)));
}

struct ReplyCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string reply;
  enum { Suggestion, None, Failure } kind;
  std::string anchor_or_error;  // the anchor, or the whole failure text
  // The empty default is also what a suggestion must carry when the reply has a null reasoning or
  // none.
  std::string reasoning = "";
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be shown
// as a dump of the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class AnchorReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// Strictness shows in the shape of the reply: a key given twice fails even if it is otherwise
// ignored, and an array is read by position as anchor, reasoning and confidence, but only with
// exactly three elements. A reply that is valid but offers nothing usable is no failure.
TEST_P(AnchorReplyTest, ReadsTheReplyStrictly) {
  const auto& c = GetParam();
  auto outcome = read_anchor_reply(c.reply);
  switch (c.kind) {
    case ReplyCase::Suggestion:
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      // Must be fatal, as the next lines dereference the inner optional.
      ASSERT_TRUE(outcome->has_value());
      EXPECT_EQ((*outcome)->anchor, c.anchor_or_error);
      EXPECT_EQ((*outcome)->reasoning, c.reasoning);
      break;
    case ReplyCase::None:
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_FALSE(outcome->has_value());
      break;
    case ReplyCase::Failure:
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), c.anchor_or_error);
      break;
  }
}

// The object is 69 characters long. In the case with a sentence after it, a space takes column 70
// and the parser stops at the H, hence column 71 in the expected error.
const std::string kGood = R"({"anchor": "trail shoes", "reasoning": "on topic", "confidence": 0.8})";
// A model that writes pages of prose instead of the JSON asked for.
const std::string kProse = [] {
  std::string text;
  while (text.size() < 100 * 1024) text += "Words, not JSON. ";
  // Drops the final space. Replies are expected to be trimmed, as the empty_reply case shows, and
  // the error names the size in bytes, which must match that of this string.
  text.pop_back();
  return text;
}();

// Surrounding blanks and a fence, plain or tagged json in lower case, come off before parsing; an
// upper-case tag stays and breaks the parse at its J. Confidence must exceed one half: 0.5 gives
// no suggestion, 0.51 gives one, and a missing or null value counts as too low, while a number
// written as text is a failure. Syntax errors quote the JSON library's own message, so a library
// with other wording changes the expected texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorReplyTest,
    ::testing::Values(
        ReplyCase{"bare_object", kGood, ReplyCase::Suggestion, "trail shoes", "on topic"},
        ReplyCase{"json_fence", "  ```json\n" + kGood + "\n```\n", ReplyCase::Suggestion, "trail shoes", "on topic"},
        ReplyCase{"plain_fence", "```\n" + kGood + "```", ReplyCase::Suggestion, "trail shoes", "on topic"},
        ReplyCase{"upper_case_fence_tag", "```JSON\n" + kGood + "\n```", ReplyCase::Failure,
                  "Failed to parse LLM response: [json.exception.parse_error.101] parse error at line 1, column 1: "
                  "syntax error while parsing value - invalid literal; last read: 'J' - Response: JSON\n" + kGood},
        ReplyCase{"sentence_after_the_object", kGood + " Hope this helps!", ReplyCase::Failure,
                  "Failed to parse LLM response: [json.exception.parse_error.101] parse error at line 1, column 71: "
                  "syntax error while parsing value - invalid literal; last read: '0.8} H'; expected end of input - "
                  "Response: " + kGood + " Hope this helps!"},
        ReplyCase{"no_good_phrase", R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})",
                  ReplyCase::None, ""},
        ReplyCase{"confidence_exactly_half", R"({"anchor": "a b", "confidence": 0.5})", ReplyCase::None, ""},
        ReplyCase{"confidence_above_half", R"({"anchor": "a b", "confidence": 0.51})", ReplyCase::Suggestion, "a b"},
        ReplyCase{"integer_confidence", R"({"anchor": "a b", "reasoning": null, "confidence": 1})",
                  ReplyCase::Suggestion, "a b"},
        ReplyCase{"missing_confidence", R"({"anchor": "a b"})", ReplyCase::None, ""},
        ReplyCase{"null_confidence", R"({"anchor": "a b", "confidence": null})", ReplyCase::None, ""},
        ReplyCase{"empty_anchor", R"({"anchor": "", "confidence": 0.9})", ReplyCase::None, ""},
        ReplyCase{"blank_anchor_is_kept", R"({"anchor": "  ", "confidence": 0.9})", ReplyCase::Suggestion, "  "},
        ReplyCase{"confidence_as_text", R"({"anchor": "a b", "confidence": "0.9"})", ReplyCase::Failure,
                  "Failed to parse LLM response: invalid type: string \"0.9\", expected f64 - Response: "
                  R"({"anchor": "a b", "confidence": "0.9"})"},
        ReplyCase{"unknown_keys_ignored", R"({"note": {"anchor": 1}, "anchor": "a b", "extra": [1], "confidence": 0.7})",
                  ReplyCase::Suggestion, "a b"},
        ReplyCase{"duplicate_anchor", R"({"anchor": "a b", "anchor": "c d", "confidence": 0.9})", ReplyCase::Failure,
                  "Failed to parse LLM response: duplicate field `anchor` - Response: "
                  R"({"anchor": "a b", "anchor": "c d", "confidence": 0.9})"},
        ReplyCase{"duplicate_unknown_key", R"({"x": 1, "x": 2, "anchor": "a b", "confidence": 0.9})",
                  ReplyCase::Failure,
                  "Failed to parse LLM response: duplicate field `x` - Response: "
                  R"({"x": 1, "x": 2, "anchor": "a b", "confidence": 0.9})"},
        ReplyCase{"array_of_three", R"(["a b", "why", 0.9])", ReplyCase::Suggestion, "a b", "why"},
        ReplyCase{"array_of_two", R"(["a b", "why"])", ReplyCase::Failure,
                  "Failed to parse LLM response: invalid length 2, expected struct LLMAnchorResponse with 3 elements - "
                  "Response: [\"a b\", \"why\"]"},
        ReplyCase{"array_of_four", R"(["a b", "why", 0.9, 1])", ReplyCase::Failure,
                  "Failed to parse LLM response: trailing elements: expected struct LLMAnchorResponse with 3 elements "
                  "- Response: [\"a b\", \"why\", 0.9, 1]"},
        ReplyCase{"null_value", "null", ReplyCase::Failure,
                  "Failed to parse LLM response: invalid type: null, expected struct LLMAnchorResponse - Response: null"},
        ReplyCase{"empty_reply", " \n ", ReplyCase::Failure,
                  "Failed to parse LLM response: [json.exception.parse_error.101] parse error at line 1, column 1: "
                  "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal - "
                  "Response: "},
        ReplyCase{"pages_of_prose_are_quoted_as_an_excerpt", kProse, ReplyCase::Failure,
                  "Failed to parse LLM response: [json.exception.parse_error.101] parse error at line 1, column 1: "
                  "syntax error while parsing value - invalid literal; last read: 'W' - Response: " +
                      kProse.substr(0, kExcerptLimit) + "... (" + std::to_string(kProse.size()) + " bytes in all)"},
        ReplyCase{"only_a_fence", "```json\n```", ReplyCase::Failure,
                  "Failed to parse LLM response: [json.exception.parse_error.101] parse error at line 1, column 1: "
                  "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal - "
                  "Response: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnchorDiscovery, AsksOnceWithThePromptAndReadsTheReply) {
  auto chat = std::make_shared<ScriptedChat>([](const std::string&) { return ai::AiResult<std::string>(anchor_reply("trail shoes")); });
  RecordedRetry retry;
  auto outcome = discover_anchor(chat, "Buy trail shoes now", "Shoes", "About shoes", retry.env);
  ASSERT_TRUE(outcome.has_value());
  // The first star opens the expected, the second the optional inside it. The reasoning "fits" is
  // the default of anchor_reply, whose default confidence of 0.9 is high enough to pass.
  EXPECT_EQ(**outcome, (AnchorSuggestion{"trail shoes", "fits"}));
  // Fatal, because the next line reads the first recorded prompt.
  ASSERT_EQ(chat->calls(), 1);
  EXPECT_EQ(chat->prompts()[0], prompts::build_anchor_prompt("Buy trail shoes now", "Shoes", "About shoes"));
}

// Two different failures come before a good reply, so the third request decides the outcome and
// the earlier errors do not show in it.
TEST(AnchorDiscovery, RetriesWithTheLoopsPausesAndGivesItsLastFailure) {
  int n = 0;
  // The return type is spelled out because the branches return an error and a plain string, from
  // which no common type could be deduced. A plain counter is enough, since RecordedRetry runs the
  // attempts inline, one after another.
  auto chat = std::make_shared<ScriptedChat>([&n](const std::string&) -> ai::AiResult<std::string> {
    ++n;
    if (n == 1) return tl::unexpected(std::string("OpenAI Completion error (429 Too Many Requests): slow down"));
    if (n == 2) return tl::unexpected(std::string("OpenAI Completion error (500 Internal Server Error): oops"));
    return anchor_reply("a b");
  });
  RecordedRetry retry;
  auto outcome = discover_anchor(chat, "a b", "T", "S", retry.env);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(chat->calls(), 3);
  // The 429 of the first attempt is followed by five seconds, the 500 of the second by two. Three
  // attempts leave two pauses, as none follows the success.
  EXPECT_EQ(*retry.waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5), std::chrono::seconds(2)}));
}

TEST(AnchorDiscovery, EveryAttemptOverrunningItsLimitGivesTimeoutAfterThreeRequests) {
  auto chat = std::make_shared<ScriptedChat>([](const std::string&) { return ai::AiResult<std::string>(anchor_reply("a b")); });
  RecordedRetry retry;
  // Takes effect although `env` is already built, because its lambda holds the same shared flag.
  retry.time_out->store(true);
  auto outcome = discover_anchor(chat, "a b", "T", "S", retry.env);
  ASSERT_FALSE(outcome.has_value());
  // Each attempt did receive a usable reply, but one that overran its limit is discarded, so only
  // the timeout is reported.
  EXPECT_EQ(outcome.error(), "timeout");
  EXPECT_EQ(chat->calls(), 3);
}

// A 401 is not tried again: the provider's text comes back unchanged after a single request, and
// no pause is recorded.
TEST(AnchorDiscovery, AuthenticationErrorEndsAfterOneRequest) {
  auto chat = std::make_shared<ScriptedChat>([](const std::string&) -> ai::AiResult<std::string> {
    return tl::unexpected(std::string("OpenAI Completion error (401 Unauthorized): bad key"));
  });
  RecordedRetry retry;
  auto outcome = discover_anchor(chat, "a b", "T", "S", retry.env);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "OpenAI Completion error (401 Unauthorized): bad key");
  EXPECT_EQ(chat->calls(), 1);
  EXPECT_TRUE(retry.waits->empty());
}

}  // namespace
}  // namespace orvane::analyzer

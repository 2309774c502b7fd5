/*
 * Checks the small building blocks around the processing run without a crawl or a database: which
 * posts are queued, how a run's warnings are worded, how log samples are printed, what text is
 * embedded, and how a model's cleaning reply is read. The first four groups call plain functions
 * on values built in the test. The cleaner tests go through a real provider handle whose requests
 * are answered by a local fake, so replies are queued before each call and the recorded requests
 * are inspected afterwards.
 */
#include "pipeline/post_processing.hpp"

#include <gtest/gtest.h>

#include "ai/factory.hpp"
#include "base/content_hash.hpp"
#include "pipeline/cleaner.hpp"
#include "pipeline/embedding.hpp"
#include "pipeline/markdown.hpp"
#include "pipeline/processing_job.hpp"
#include "support/ai_fakes.hpp"

namespace orvane::pipeline {
namespace {

using orvane::testing::FakeReply;

// Pads to exactly `n` bytes by leaving room for the four of the closing tag: for 100 the loop
// stops at 96, which is 93 x's after "<p>". Below 7 the result is still the bare 7-byte pair of
// tags.
std::string html_of_size(std::size_t n) {
  std::string html = "<p>";
  while (html.size() + 4 < n) html += 'x';
  html += "</p>";
  return html;
}

Post post(std::int64_t id, std::string raw) {
  Post p;
  p.id = id;
  p.content_raw = std::move(raw);
  return p;
}

// Two size limits apply one after the other: at least 100 raw bytes, then at least 50 bytes of
// Markdown. The padded cases are 137 and 138 raw bytes long, so there the Markdown alone decides.
TEST(SkipFilter, SizesHashesCleanTextAndWhetherThePostTakesPart) {
  const std::string long_html = "<p>" + std::string(120, 'a') + "</p>";
  const auto markdown = html_to_markdown(long_html).markdown;
  struct Case {
    const char* name;
    Post post;
    bool queued;
  };
  // A post counts as done when the stored hash equals that of its current Markdown and clean text
  // exists. The copies below each break one of the two conditions.
  Post processed = post(5, long_html);
  processed.content_hash = hash_content(markdown);
  processed.content_clean = "clean";
  Post without_clean = processed;
  without_clean.content_clean = std::nullopt;
  Post changed = processed;
  changed.content_hash = std::string(64, '0');
  // Never processed, so work but for its marks.
  Post unpublished = post(6, long_html);
  unpublished.unpublished = true;
  Post sealed = post(7, long_html);
  sealed.is_protected = true;
  const std::vector<Case> cases = {
      {"99 raw bytes", post(1, html_of_size(99)), false},
      {"100 raw bytes, 93 bytes of Markdown", post(2, html_of_size(100)), true},
      {"49 bytes of Markdown", post(3, "<p>" + std::string(49, 'b') + "</p><div class=pad>" + std::string(60, ' ') + "</div>"), false},
      {"50 bytes of Markdown", post(4, "<p>" + std::string(50, 'b') + "</p><div class=pad>" + std::string(60, ' ') + "</div>"), true},
      {"unchanged with clean text", processed, false},
      {"unchanged without clean text", without_clean, true},
      {"changed", changed, true},
      {"no longer published", unpublished, false},
      {"protected", sealed, false},
  };
  for (const auto& c : cases) {
    auto result = skip_filter({c.post});
    EXPECT_EQ(result.queue.size(), c.queued ? 1u : 0u) << c.name;
    EXPECT_EQ(result.skipped, c.queued ? 0u : 1u) << c.name;
    if (c.queued) {
      // The queue entry carries the Markdown together with its hash, so later steps need not
      // convert the post again.
      EXPECT_EQ(result.queue[0].content_hash, hash_content(result.queue[0].markdown)) << c.name;
      EXPECT_EQ(result.queue[0].post_id, c.post.id) << c.name;
    }
  }
}

// The cleaning warning needs more than half of the posts to have fallen back: 3 of 4 warns, 2 of 4
// does not. With no processed posts there is no share to compute and no warning, even with a
// fallback counted.
TEST(RunWarnings, ConditionsAndTheFiftyPercentMark) {
  struct Case {
    EmbeddingStats embedding;
    std::uint32_t fallbacks, processed;
    std::optional<std::string> warning;
  };
  // Total failure means nothing embedded and at least one failure. A refused key replaces the
  // provider's error text with advice, while other errors are quoted in brackets.
  const auto stats = [](std::uint32_t embedded, std::uint32_t failed, std::optional<std::string> error = std::nullopt,
                        bool refused_key = false) {
    EmbeddingStats s;
    s.embedded = embedded;
    s.failed = failed;
    s.last_error = std::move(error);
    s.refused_key = refused_key;
    return s;
  };
  // The escaped bytes are the UTF-8 em dash; the space after them ends the last hex escape.
  const std::string cleaning = "Content cleaning failed for 3 of 4 posts \xE2\x80\x94 results may be lower quality.";
  const std::string refused = "OpenAI API error (400 Bad Request): input rejected";
  const std::vector<Case> cases = {
      {stats(5, 0), 0, 4, std::nullopt},
      {stats(0, 10, "OpenAI API error (401 Unauthorized): bad key", true), 0, 4,
       "All 10 chunks failed to embed. Check your API key and provider settings."},
      {stats(0, 10, refused), 0, 4, "All 10 chunks failed to embed (" + refused + ")."},
      {stats(0, 10, "timeout"), 0, 4, "All 10 chunks failed to embed (timeout)."},
      {stats(0, 2), 0, 4, "All 2 chunks failed to embed."},
      {stats(40, 3), 3, 4, "3 chunks failed to embed. Results may be incomplete. " + cleaning},
      {stats(40, 3, refused), 0, 4, "3 chunks failed to embed (" + refused + "). Results may be incomplete."},
      {stats(5, 0), 3, 4, cleaning},
      {stats(5, 0), 2, 4, std::nullopt},
      {stats(5, 0), 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_warnings(c.embedding, c.fallbacks, c.processed), c.warning)
        << c.embedding.failed << " " << c.fallbacks;
  }
}

// Sampling keeps the first three lines that start with "#" after optional blanks, so "#tag" counts
// without a space and the fourth heading is dropped. Indentation stays, the carriage return goes.
TEST(PostProcessing, LogHelpers) {
  const std::string text = "intro\n  ## Two\r\n#tag \"q\"\n### Three\\\n#### Four";
  auto sample = sample_heading_lines(text);
  EXPECT_EQ(sample, (std::vector<std::string>{"  ## Two", "#tag \"q\"", "### Three\\"}));
  EXPECT_EQ(debug_list(sample), R"(["  ## Two", "#tag \"q\"", "### Three\\"])");
  EXPECT_EQ(debug_list({"a\tb\x01"}), R"(["a\tb\u{1}"])");
  EXPECT_EQ(debug_list({}), "[]");
}

// An empty heading is still a heading and leaves its blank line in front, giving "\n\nBody"; an
// absent one adds nothing.
TEST(EmbeddingInput, HeadingThenContent) {
  Chunk with;
  with.heading = "Intro";
  with.content = "Body";
  Chunk empty_heading = with;
  empty_heading.heading = "";
  Chunk without = with;
  without.heading = std::nullopt;
  EXPECT_EQ(embedding_input_texts({with, empty_heading, without}),
            (std::vector<std::string>{"Intro\n\nBody", "\n\nBody", "Body"}));
}

class CleanerTest : public ::testing::Test {
 protected:
  // Members are initialised in this order, so the redirect is in place when the provider is
  // created, and the provider is destroyed before the redirect and the fake.
  orvane::testing::OpenAiFake openai;
  std::unique_ptr<orvane::testing::ScopedEnv> redirect = openai.redirect();
  ai::ProviderHandle provider = ai::create_provider_with_key(ai::ProviderKind::OpenAi, "sk-test");
  const std::string long_markdown = "## Title\n\n" + std::string(120, 'm');

  FakeReply chat(const std::string& text) {
    nlohmann::json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}};
    return FakeReply{200, body.dump()};
  }
};

// Length and line count pin the prompt, so an accidental edit fails here. Its last words name the
// verdict that the reply parser looks for.
TEST_F(CleanerTest, PromptText) {
  EXPECT_EQ(CLEANING_SYSTEM_PROMPT.size(), 1547u);
  EXPECT_EQ(std::count(CLEANING_SYSTEM_PROMPT.begin(), CLEANING_SYSTEM_PROMPT.end(), '\n'), 27);
  EXPECT_TRUE(CLEANING_SYSTEM_PROMPT.ends_with("return exactly: SKIP"));
  EXPECT_EQ(build_cleaning_prompt("M"), std::string(CLEANING_SYSTEM_PROMPT) +
                                            "\n\n---\n\nINPUT MARKDOWN:\n\nM\n\n---\n\nCLEANED MARKDOWN:");
}

// The verdict is compared after trimming and with exact case: "skip" and "SKIP." are kept as text.
// A blank reply means the same as SKIP.
TEST_F(CleanerTest, Replies) {
  struct Case {
    const char* reply;
    std::optional<std::string> cleaned;
  };
  const Case cases[] = {
      {"\n  SKIP \n", std::nullopt}, {"", std::nullopt},  {" \n", std::nullopt},
      {"skip", "skip"},              {"SKIP.", "SKIP."}, {"  ## Kept\n\ntext  ", "## Kept\n\ntext"},
  };
  for (const auto& c : cases) {
    openai.enqueue(chat(c.reply));
    auto result = clean_with_llm(*provider, long_markdown);
    ASSERT_TRUE(result) << c.reply;
    EXPECT_EQ(*result, c.cleaned) << c.reply;
  }
  // One request per reply shows that a SKIP or blank answer is not asked again.
  ASSERT_EQ(openai.request_count(), std::size(cases));
  EXPECT_EQ(openai.requests()[0].json()["messages"][0]["content"], build_cleaning_prompt(long_markdown));
}

TEST_F(CleanerTest, ShortAndBlankTextsNeedNoRequest) {
  // 2 + 56 + 2 makes 60 bytes, short enough to come back as it is, outer blanks included.
  const std::string sixty = "  " + std::string(56, 's') + "  ";
  EXPECT_EQ(clean_with_llm(*provider, sixty).value(), sixty);
  EXPECT_EQ(clean_with_llm(*provider, " \n\t ").value(), std::nullopt);
  EXPECT_EQ(openai.request_count(), 0u);
  openai.enqueue(orvane::testing::FakeFailure::Unauthorized);
  auto failed = clean_with_llm(*provider, long_markdown);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("OpenAI Completion error (401 Unauthorized)")) << failed.error();
}

}  // namespace
}  // namespace orvane::pipeline

// WordPress serves "men's" as "men&#8217;s" and "--" as "&#8211;": the chunk the model reads has the
// rendered spelling, the editor's content the typed one. The model's answer in either spelling is an anchor,
// and the link is written around the raw content's own spelling.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_fixture.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/opportunity_analysis.hpp"
#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"

namespace orvane::analyzer {
namespace {

using namespace orvane::testing;

constexpr const char* kRaw =
    "<p>Our men's trail shoes last. The trail--shoes debate goes on. We tested the \"best\" grip soles.</p>";
// As WordPress renders it.
constexpr const char* kRendered =
    "<p>Our men&#8217;s trail shoes last. The trail&#8211;shoes debate goes on. We tested the &#8220;best&#8221; "
    "grip soles.</p>";
// The chunk as the processing made it from the rendered form, plus a sentence the HTML does not hold.
constexpr const char* kChunk =
    "Our men\u2019s trail shoes last. The trail\u2013shoes debate goes on. We tested the \u201cbest\u201d grip "
    "soles. Rock plates help.";

class TypographyAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    log_buffer()->clear();
    site = fx.insert_site("", "Site", kSeedSiteUrl);
    fx.state->secret_service = "com.orvane.analysis-test." + new_uuid_v4();
  }

  AppFixture fx;
  std::string site;
};

TEST_F(TypographyAnalysis, EitherSpellingOfTheAnswerIsAnAnchorAndTheLinkWrapsTheRawSpelling) {
  const std::string rendered = kRendered;
  std::vector<SeedPost> posts = {{1, 300, rendered, {{kChunk, axis(0)}}, std::nullopt, "", std::string(kRaw)}};
  for (std::int64_t id = 2; id <= 6; ++id)
    posts.push_back({id, 80, "", {{"target " + std::to_string(id), toward(0, 0.95f - 0.05f * (id - 2), id - 1)}}});
  seed_site(fx, site, posts);

  const std::map<std::string, std::string> answers = {
      {"Post 2", "men's trail shoes"},       // straight, the chunk has the curly apostrophe
      {"Post 3", "men\u2019s trail shoes"},  // as the chunk has it
      {"Post 4", "trail--shoes debate"},
      {"Post 5", "\u201cbest\u201d grip soles"},
      {"Post 6", "rock plates"}};            // in the chunk only
  auto chat = std::make_shared<ScriptedChat>([&](const std::string& prompt) {
    return ai::AiResult<std::string>(anchor_reply(answers.at(prompt_title(prompt))));
  });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 4);

  auto stored = list_opportunities_paged(*fx.state->db, site, std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(stored);
  const std::map<std::int64_t, std::string> linked_text = {
      {2, "men's trail shoes"}, {3, "men's trail shoes"}, {4, "trail--shoes debate"}, {5, "\"best\" grip soles"}};
  ASSERT_EQ(stored->size(), linked_text.size());
  for (const auto& row : *stored) {
    // The model's own spelling is kept; the link wraps the raw content's.
    EXPECT_EQ(row.keyword, answers.at("Post " + std::to_string(row.target_post_id)));
    auto placed = place_link({kRaw, rendered}, row.keyword, seed_permalink(row.target_post_id), 1);
    ASSERT_TRUE(placed) << row.keyword << ": " << placed.error();
    EXPECT_EQ(std::string(kRaw).substr(placed->start, placed->end - placed->start), linked_text.at(row.target_post_id));
  }

  const auto warnings = logged("WARN");
  EXPECT_EQ(warnings, std::vector<std::string>{"Rejecting anchor 'rock plates' - not linkable in source HTML: Keyword "
                                               "'rock plates' not found in content"});
}

// Each refusal names its own reason; none is said to be in a link or tag when it is not.
TEST(UnlinkableReasons, SayWhyNoOccurrenceTakesALink) {
  struct Case {
    const char* name;
    std::string raw;
    std::string rendered;
    const char* keyword;
    Unlinkable why;
  };
  const Case cases[] = {
      {"absent", "<p>Trail shoes.</p>", "<p>Trail shoes.</p>", "rock plates", Unlinkable::NotInContent},
      {"in_a_link", "<p><a href=\"/x\">trail shoes</a></p>", "<p><a href=\"/x\">trail shoes</a></p>", "trail shoes",
       Unlinkable::InLink},
      {"in_an_attribute", "<p><img alt=\"trail shoes\"> x</p>", "<p><img alt=\"trail shoes\"> x</p>", "trail shoes",
       Unlinkable::NotInContent},
      {"written_by_a_shortcode", "<p>[label text=\"trail shoes\"]</p>", "<p><span>trail shoes</span></p>",
       "trail shoes", Unlinkable::UncertainPlace},
  };
  for (const auto& c : cases) {
    InsertableOccurrenceCounter counter(PostContent{c.raw, c.rendered});
    EXPECT_EQ(counter.count(c.keyword), 0u) << c.name;
    EXPECT_EQ(counter.why_none(c.keyword), c.why) << c.name;
  }
}

}  // namespace
}  // namespace orvane::analyzer

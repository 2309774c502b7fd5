/*
 * Pins down how two readers turn JSON text into records: one for a site analysis, whose fields are
 * required except for its confidence, and one for an anchor response, whose fields may all be
 * absent. Each takes an object by key or an array by position and returns the record or an error
 * text. The refusal tables compare that text word for word, so rewording a reader's message breaks
 * them. The tests share no state but one constant sample.
 */
#include "ai/reply_records.hpp"

#include <gtest/gtest.h>

namespace orvane::ai {
namespace {

constexpr const char* kFull =
    R"({"site_type":"blog","niche":"cooking","audience":"home cooks","tone":"warm",)"
    R"("themes":["bread","soup"],"content_style":"how-to","confidence":0.85})";

TEST(SiteAnalysisReader, ReadsAFullObject) {
  auto r = site_analysis_from_json(kFull);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->site_type, "blog");
  EXPECT_EQ(r->niche, "cooking");
  EXPECT_EQ(r->audience, "home cooks");
  EXPECT_EQ(r->tone, "warm");
  EXPECT_EQ(r->themes, (std::vector<std::string>{"bread", "soup"}));
  EXPECT_EQ(r->content_style, "how-to");
  EXPECT_DOUBLE_EQ(r->confidence, 0.85);
}

TEST(SiteAnalysisReader, MissingConfidenceIsZeroAndUnknownKeysAreSkipped) {
  // The nested site_type 5 must not be taken for the outer field, and "Confidence" with a capital
  // is an unknown key. Were it matched without regard to case, its string value would be refused
  // as a non-number. Blanks around the object are allowed.
  auto r = site_analysis_from_json(
      R"(  {"extra":{"deep":[1,{"site_type":5}]},"site_type":"shop","niche":"n","audience":"a","tone":"t",)"
      R"("themes":[],"content_style":"c","Confidence":"high","more":null}  )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->site_type, "shop");
  EXPECT_TRUE(r->themes.empty());
  EXPECT_EQ(r->confidence, 0.0);
}

TEST(SiteAnalysisReader, IntegerConfidenceIsANumber) {
  auto r = site_analysis_from_json(
      R"({"site_type":"s","niche":"n","audience":"a","tone":"t","themes":["x"],"content_style":"c","confidence":1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->confidence, 1.0);
}

TEST(SiteAnalysisReader, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The first case lacks both niche and tone, and the error names niche. The repeated site_type is
  // reported although later fields are missing too, so a duplicate wins over a missing field. A
  // null confidence is refused, while one left out reads as zero.
  const Case cases[] = {
      {R"({"site_type":"s","audience":"a","themes":[],"content_style":"c"})", "missing field `niche`"},
      {R"({"site_type":"s","niche":"n","audience":"a","tone":"t","themes":[],"content_style":"c","confidence":null})",
       "invalid type: null, expected f64"},
      {R"({"site_type":"s","niche":"n","audience":"a","tone":"t","themes":"one","content_style":"c"})",
       "invalid type: string \"one\", expected a sequence"},
      {R"({"site_type":"s","niche":"n","audience":"a","tone":"t","themes":["a",2],"content_style":"c"})",
       "invalid type: integer `2`, expected a string"},
      {R"({"site_type":"s","site_type":"s","niche":"n"})", "duplicate field `site_type`"},
      {R"({"site_type":{"a":1}})", "invalid type: map, expected a string"},
      {R"("blog")", "invalid type: string \"blog\", expected struct SiteAnalysis"},
      {R"(null)", "invalid type: null, expected struct SiteAnalysis"},
      {R"(["s","n","a","t",["x"]])", "invalid length 5, expected struct SiteAnalysis with 7 elements"},
  };
  for (const auto& c : cases) {
    auto r = site_analysis_from_json(c.text);
    // Stops the test on an unexpected success, since a result that holds a value has no error to
    // read below.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(SiteAnalysisReader, ArrayFormByPosition) {
  // Only the last position may be left out: six elements give a confidence of 0.0, five or eight
  // are refused.
  auto six = site_analysis_from_json(R"(["s","n","a","t",["x"],"c"])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->content_style, "c");
  EXPECT_EQ(six->confidence, 0.0);
  auto seven = site_analysis_from_json(R"(["s","n","a","t",["x"],"c",0.5])");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->confidence, 0.5);
  EXPECT_FALSE(site_analysis_from_json(R"(["s","n","a","t",["x"],"c",0.5,"extra"])"));
}

TEST(SiteAnalysisReader, NotJsonOrTrailingTextFails) {
  EXPECT_FALSE(site_analysis_from_json(""));
  EXPECT_FALSE(site_analysis_from_json("```json\n{}\n```"));
  // The sample reads well by itself, so the text after it is what makes this fail.
  EXPECT_FALSE(site_analysis_from_json(std::string(kFull) + " trailing"));
}

TEST(AnchorResponseReader, NullAndMissingAreAbsent) {
  auto r = llm_anchor_response_from_json(R"({"anchor":null,"reasoning":"fits","note":[1,2]})");
  ASSERT_TRUE(r) << r.error();
  // Null means absent here, unlike the site analysis, where a null confidence is an error.
  EXPECT_FALSE(r->anchor);
  EXPECT_EQ(r->reasoning, "fits");
  EXPECT_FALSE(r->confidence);
  auto empty = llm_anchor_response_from_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->anchor || empty->reasoning || empty->confidence);
}

TEST(AnchorResponseReader, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A repeated key is refused even when both values are equal. The array form needs its three
  // positions although each field is optional, so two elements fail and a gap has to be written as
  // null.
  const Case cases[] = {
      {R"({"anchor":"a","confidence":"0.9"})", "invalid type: string \"0.9\", expected f64"},
      {R"({"anchor":"a","anchor":"a"})", "duplicate field `anchor`"},
      {R"({"anchor":true})", "invalid type: boolean `true`, expected a string"},
      {R"(["a","b"])", "invalid length 2, expected struct LLMAnchorResponse with 3 elements"},
      {R"(42)", "invalid type: integer `42`, expected struct LLMAnchorResponse"},
  };
  for (const auto& c : cases) {
    auto r = llm_anchor_response_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(AnchorResponseReader, ArrayFormTakesNullsAsAbsent) {
  auto r = llm_anchor_response_from_json(R"(["best pans",null,0.75])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->anchor, "best pans");
  EXPECT_FALSE(r->reasoning);
  EXPECT_EQ(r->confidence, 0.75);
}

}  // namespace
}  // namespace orvane::ai

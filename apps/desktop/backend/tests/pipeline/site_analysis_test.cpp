#include "pipeline/site_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ai/factory.hpp"
#include "logging/log_buffer.hpp"
#include "pipeline/site_analysis_prompt.hpp"
#include "support/ai_fakes.hpp"

namespace orvane::pipeline {
namespace {

using testing::FakeFailure;
using testing::FakeReply;
using testing::OpenAiFake;

TEST(SiteAnalysisPrompt, FixedTextIs22LinesOf1378Bytes) {
  EXPECT_EQ(kSiteAnalysisPrompt.size(), 1378u);
  EXPECT_EQ(std::count(kSiteAnalysisPrompt.begin(), kSiteAnalysisPrompt.end(), '\n'), 21);
  EXPECT_TRUE(kSiteAnalysisPrompt.starts_with("You are analyzing a website"));
  EXPECT_TRUE(kSiteAnalysisPrompt.ends_with("content clarity."));
  EXPECT_TRUE(std::all_of(kSiteAnalysisPrompt.begin(), kSiteAnalysisPrompt.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(TruncateAtSentence, CutsAtTheLastSentenceEndElseLineElseLimit) {
  const std::string exact(1500, 'a');
  EXPECT_EQ(truncate_at_sentence(exact, 1500), exact);

  std::string sentences = std::string(700, 'a') + ". " + std::string(700, 'b') + ". " + std::string(200, 'c');
  ASSERT_GT(sentences.size(), 1500u);
  EXPECT_EQ(truncate_at_sentence(sentences, 1500), std::string(700, 'a') + ". " + std::string(700, 'b') + "....");

  std::string lines = std::string(800, 'a') + "\n" + std::string(800, 'b');
  EXPECT_EQ(truncate_at_sentence(lines, 1500), std::string(800, 'a') + "...");
  // A full stop before a line feed is no ". ".
  std::string stop_then_break = std::string(800, 'a') + ".\n" + std::string(800, 'b');
  EXPECT_EQ(truncate_at_sentence(stop_then_break, 1500), std::string(800, 'a') + "....");

  std::string plain(1501, 'a');
  EXPECT_EQ(truncate_at_sentence(plain, 1500), std::string(1500, 'a') + "...");

  // Bytes 1500 and 1501 form one character: it is dropped whole.
  std::string wide = std::string(1499, 'a') + "\xC3\xA9" + "zz";
  EXPECT_EQ(truncate_at_sentence(wide, 1500), std::string(1499, 'a') + "...");
  // A ". " whose blank lies past the cut does not count.
  std::string edge = std::string(1499, 'a') + ". tail";
  EXPECT_EQ(truncate_at_sentence(edge, 1500), std::string(1499, 'a') + "....");
}

TEST(SiteAnalysisPrompt, BlocksAndFrame) {
  ProfileSample one{"Brew\nguide", "https://site.test/brew/", "post", "Short body text"};
  EXPECT_EQ(format_post_sample(1, one),
            "--- POST 1 ---\nTitle: Brew\nguide\nURL: https://site.test/brew/\nType: post\nContent:\nShort body text\n");

  ProfileSample two{"Page", "https://site.test/p/", "page", std::string(1600, 'x')};
  auto prompt = build_site_analysis_prompt("My\nSite", {one, two});
  const std::string expected = std::string(kSiteAnalysisPrompt) + "\n\n=== SITE: My\nSite ===\n\n" +
                               format_post_sample(1, one) + "\n" + format_post_sample(2, two) +
                               "\n\n=== ANALYSIS (JSON only): ===";
  EXPECT_EQ(prompt, expected);
  EXPECT_TRUE(prompt.ends_with("...\n\n\n=== ANALYSIS (JSON only): ==="));

  auto single = build_site_analysis_prompt("S", {one});
  EXPECT_NE(single.find("--- POST 1 ---"), std::string::npos);
  EXPECT_EQ(single.find("--- POST 2 ---"), std::string::npos);
}

constexpr const char* kObject =
    R"({"site_type":"blog","niche":"coffee","audience":"home baristas","tone":"casual","themes":["espresso","grinders"],"content_style":"guides","confidence":0.8})";

TEST(ParseSiteAnalysis, ReadsBareFencedAndArrayForms) {
  SiteAnalysis expected{"blog", "coffee", "home baristas", "casual", {"espresso", "grinders"}, "guides", 0.8};
  struct Case {
    std::string reply;
    bool reads;
  };
  const std::string obj = kObject;
  std::vector<Case> cases = {
      {obj, true},
      {"  \n" + obj + "\n ", true},
      {"```json\n" + obj + "\n```", true},
      {"```\n" + obj + "\n```", true},
      {"```json\n" + obj + "\n```\nHope this helps!", true},
      {"```JSON\n" + obj + "\n```", false},  // the tag word stays in the JSON text
      {"```json\n" + obj, false},            // no closing fence
      {"Here you go:\n```json\n" + obj + "\n```", true},  // read by the brace rule
      {"Sure! " + obj + " Anything else?", true},
      {obj + "\n" + obj, false},
      {"", false},
      {" \n\t ", false},
      {"no json at all", false},
      {"} {", false},
      {R"(["blog","coffee","home baristas","casual",["espresso","grinders"],"guides",0.8])", false},  // no braces
  };
  for (const auto& c : cases) {
    auto parsed = parse_site_analysis(c.reply);
    EXPECT_EQ(parsed.has_value(), c.reads) << c.reply;
    if (parsed && c.reads) {
      EXPECT_EQ(*parsed, expected) << c.reply;
    }
  }

  auto array = parse_site_analysis(R"(```json
["blog","coffee","home baristas","casual",["espresso","grinders"],"guides",0.8]
```)");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, expected);
  auto short_array = parse_site_analysis(R"(```
["blog","coffee","home baristas","casual",[],"guides"]
```)");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->confidence, 0.0);
  EXPECT_TRUE(short_array->themes.empty());
  EXPECT_FALSE(parse_site_analysis("```\n[\"blog\",\"coffee\",\"a\",\"t\",[]]\n```"));
}

TEST(ParseSiteAnalysis, RefusesFaultyFields) {
  auto with = [](const std::string& replace_from, const std::string& replace_to) {
    std::string s = kObject;
    s.replace(s.find(replace_from), replace_from.size(), replace_to);
    return s;
  };
  EXPECT_FALSE(parse_site_analysis(with(R"("niche":"coffee")", R"("niche":null)")));
  EXPECT_FALSE(parse_site_analysis(with(R"("niche":"coffee",)", "")));
  EXPECT_FALSE(parse_site_analysis(with(R"(["espresso","grinders"])", R"("espresso")")));
  EXPECT_FALSE(parse_site_analysis(with("0.8", R"("0.8")")));
  EXPECT_FALSE(parse_site_analysis(with("0.8", "null")));
  EXPECT_FALSE(parse_site_analysis(with(R"("tone":"casual")", R"("tone":"casual","tone":"dry")")));
  EXPECT_FALSE(parse_site_analysis(with(R"(["espresso","grinders"])", R"(["espresso",3])")));

  auto no_confidence = parse_site_analysis(with(R"(,"confidence":0.8)", ""));
  ASSERT_TRUE(no_confidence);
  EXPECT_EQ(no_confidence->confidence, 0.0);
  auto integer = parse_site_analysis(with("0.8", "1"));
  ASSERT_TRUE(integer);
  EXPECT_EQ(integer->confidence, 1.0);
  auto extra = parse_site_analysis(with(R"("tone":"casual")", R"("tone":"casual","extra":{"deep":[1,2]})"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->tone, "casual");
  auto odd = parse_site_analysis(with("0.8", "3.5"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->confidence, 3.5);
}

TEST(ApplyAiAnalysis, TypeOnlyFromConfidenceSevenTenths) {
  struct Case {
    double confidence;
    std::string site_type;
    std::string stored_type;
  };
  std::vector<Case> cases = {{0.7, "saas", "saas"}, {0.69, "saas", "blog"}, {1.0, "news", "news"},
                             {0.8, "", ""},         {0.0, "docs", "blog"}};
  for (const auto& c : cases) {
    SiteProfile profile;
    profile.site_id = "s";
    profile.detected_type = "blog";
    profile.has_blog = true;
    profile.total_posts = 3;
    profile.analyzed_at = "2000-01-01T00:00:00+00:00";
    SiteAnalysis analysis{c.site_type, "niche", "aud", "tone", {"a", "b", "c"}, "style", c.confidence};
    apply_ai_analysis(profile, analysis);
    EXPECT_EQ(profile.detected_type, c.stored_type) << c.confidence;
    EXPECT_EQ(profile.niche, "niche");
    EXPECT_EQ(profile.audience, "aud");
    EXPECT_EQ(profile.tone, "tone");
    EXPECT_EQ(profile.themes, "a, b, c");
    EXPECT_EQ(profile.content_style, "style");
    EXPECT_EQ(profile.ai_confidence, c.confidence);
    EXPECT_NE(profile.analyzed_at, "2000-01-01T00:00:00+00:00");
    EXPECT_TRUE(profile.has_blog);
    EXPECT_EQ(profile.total_posts, 3);
  }
  SiteProfile empty_themes;
  apply_ai_analysis(empty_themes, SiteAnalysis{"blog", "n", "a", "t", {}, "s", 0.5});
  EXPECT_EQ(empty_themes.themes, std::optional<std::string>(""));
}

// The real OpenAI provider against the loopback vendor fake, with retry pauses recorded instead of slept.
class AnalyzeSiteWithAi : public ::testing::Test {
 protected:
  void SetUp() override {
    retry.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    retry.run_with_limit = [](const std::function<void(std::stop_token)>& attempt, std::chrono::milliseconds) {
      attempt(std::stop_token{});
      return true;
    };
  }
  std::vector<Post> posts(int n) {
    std::vector<Post> out;
    for (int i = 1; i <= n; ++i) {
      Post p;
      p.id = i;
      p.type = "post";
      p.title = "Post " + std::to_string(i);
      p.permalink = "https://site.test/p" + std::to_string(i) + "/";
      p.content_clean = "Clean text of post " + std::to_string(i) + " that is long enough to be a sample.";
      out.push_back(p);
    }
    return out;
  }
  ai::ProviderHandle provider() { return ai::create_provider_with_key(ai::ProviderKind::OpenAi, "sk-test"); }

  OpenAiFake vendor;
  std::unique_ptr<testing::ScopedEnv> redirect = vendor.redirect();
  std::vector<std::chrono::milliseconds> waits;
  RetryEnvironment retry;
};

TEST_F(AnalyzeSiteWithAi, SendsOnePromptAndReadsTheReply) {
  vendor.set_chat_text(std::string("```json\n") + kObject + "\n```");
  auto result = analyze_site_with_ai(provider(), "Coffee Site", posts(7), retry);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->niche, "coffee");
  ASSERT_EQ(vendor.request_count(), 1u);
  const auto body = vendor.requests()[0].json();
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  const std::string prompt = body["messages"][0]["content"];
  EXPECT_TRUE(prompt.starts_with(std::string(kSiteAnalysisPrompt) + "\n\n=== SITE: Coffee Site ===\n\n--- POST 1 ---"));
  EXPECT_NE(prompt.find("--- POST 5 ---"), std::string::npos);
  EXPECT_EQ(prompt.find("--- POST 6 ---"), std::string::npos);  // five samples of the seven posts
  EXPECT_TRUE(waits.empty());
}

TEST_F(AnalyzeSiteWithAi, FailureTexts) {
  EXPECT_EQ(analyze_site_with_ai(provider(), "S", {}, retry).error(), "No posts available for analysis");
  auto short_posts = posts(3);
  for (auto& p : short_posts) p.content_clean = std::string(49, 'x');
  EXPECT_EQ(analyze_site_with_ai(provider(), "S", short_posts, retry).error(),
            "Could not extract valid samples from posts");
  EXPECT_EQ(vendor.request_count(), 0u);

  vendor.set_chat_text("I think it is a blog.");
  EXPECT_EQ(analyze_site_with_ai(provider(), "S", posts(2), retry).error(), "Failed to parse AI response as valid JSON");
  vendor.set_chat_text("   ");
  EXPECT_EQ(analyze_site_with_ai(provider(), "S", posts(2), retry).error(), "Failed to parse AI response as valid JSON");
}

TEST_F(AnalyzeSiteWithAi, RetriesThenGivesTheLoopsText) {
  vendor.set_chat_text(kObject);
  vendor.enqueue(FakeFailure::ServerError);
  auto recovered = analyze_site_with_ai(provider(), "S", posts(2), retry);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(vendor.request_count(), 2u);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));

  vendor.clear_requests();
  waits.clear();
  vendor.fail_all(FakeFailure::Unauthorized);
  auto denied = analyze_site_with_ai(provider(), "S", posts(2), retry);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().starts_with("OpenAI Completion error (401 Unauthorized)")) << denied.error();
  EXPECT_EQ(vendor.request_count(), 1u);  // an authentication error is not retried

  vendor.clear_requests();
  vendor.fail_all(FakeFailure::ServerError);
  auto failed = analyze_site_with_ai(provider(), "S", posts(2), retry);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("OpenAI Completion error (500")) << failed.error();
  EXPECT_EQ(vendor.request_count(), 3u);
}

}  // namespace
}  // namespace orvane::pipeline

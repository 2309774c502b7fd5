// The JSON shape of reply records: key order, null for absent values, number forms.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replies/ai_replies.hpp"
#include "replies/maintenance_replies.hpp"
#include "replies/opportunity_replies.hpp"
#include "replies/processing_replies.hpp"
#include "replies/site_replies.hpp"

namespace orvane {
namespace {

struct ReplyCase {
  std::string name;
  nlohmann::ordered_json value;
  std::string expected;
};

std::vector<ReplyCase> reply_cases() {
  std::vector<ReplyCase> cases;

  cases.push_back({"site never crawled keeps last_crawl_at",
                   to_json(SiteInfo{"s1", "Blog", "https://a.example", "admin", std::nullopt,
                                    "2024-01-02T03:04:05Z", 12}),
                   R"({"id":"s1","name":"Blog","base_url":"https://a.example","username":"admin",)"
                   R"("last_crawl_at":null,"created_at":"2024-01-02T03:04:05Z","post_count":12})"});

  cases.push_back({"crawl result",
                   to_json(CrawlResult{"s1", 3, 2, 5, 1, true}),
                   R"({"site_id":"s1","posts_crawled":3,"pages_crawled":2,"total_content":5,)"
                   R"("builder_posts_enriched":1,"plugin_installed":true})"});

  cases.push_back({"failed connection test",
                   to_json(ConnectionTestResult{false, std::nullopt, "Authentication: 401 Unauthorized"}),
                   R"({"success":false,"user_name":null,"error":"Authentication: 401 Unauthorized"})"});

  PluginStatus plugin;
  plugin.installed = true;
  plugin.supports_bricks = true;
  plugin.beaver_detected = true;
  plugin.builder_post_count = 4;
  cases.push_back({"plugin status without version or check time", to_json(plugin),
                   R"({"installed":true,"plugin_version":null,"supports_bricks":true,)"
                   R"("supports_elementor":false,"supports_wpbakery":false,"supports_beaver":false,)"
                   R"("bricks_detected":false,"elementor_detected":false,"wpbakery_detected":false,)"
                   R"("beaver_detected":true,"checked_at":null,"builder_post_count":4})"});

  // The flags are one part, copied whole from what the plugin reported.
  BuilderSupport reported;
  reported.supports_elementor = true;
  reported.wpbakery_detected = true;
  PluginStatus copied;
  copied.plugin_version = "2.1.0";
  copied.checked_at = "t";
  builder_support(copied) = reported;
  cases.push_back({"plugin status with flags copied from a check", to_json(copied),
                   R"({"installed":false,"plugin_version":"2.1.0","supports_bricks":false,)"
                   R"("supports_elementor":true,"supports_wpbakery":false,"supports_beaver":false,)"
                   R"("bricks_detected":false,"elementor_detected":false,"wpbakery_detected":true,)"
                   R"("beaver_detected":false,"checked_at":"t","builder_post_count":0})"});

  cases.push_back({"profile without model analysis",
                   to_json(SiteProfileInfo{"s1", "blog", std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, "2024-01-02T03:04:05Z"}),
                   R"({"site_id":"s1","detected_type":"blog","niche":null,"audience":null,"tone":null,)"
                   R"("themes":null,"ai_confidence":null,"analyzed_at":"2024-01-02T03:04:05Z"})"});

  cases.push_back({"profile confidence in shortest form",
                   to_json(SiteProfileInfo{"s1", "docs", "dev", "engineers", "dry", "apis", 0.85, "t"}),
                   R"({"site_id":"s1","detected_type":"docs","niche":"dev","audience":"engineers",)"
                   R"("tone":"dry","themes":"apis","ai_confidence":0.85,"analyzed_at":"t"})"});

  cases.push_back({"post id above 32 bits",
                   to_json(PostSummary{4294967301LL, "T", "https://a.example/t", "page", 250, 3, 1}),
                   R"({"id":4294967301,"title":"T","permalink":"https://a.example/t","post_type":"page",)"
                   R"("word_count":250,"internal_link_count":3,"external_link_count":1})"});

  cases.push_back({"ai settings with no models stored",
                   to_json(AiSettings{"openai", std::nullopt, std::nullopt, false}),
                   R"({"provider":"openai","embedding_model":null,"chat_model":null,"has_api_key":false})"});

  cases.push_back({"empty model lists are arrays", to_json(AvailableModels{}),
                   R"({"embedding_models":[],"chat_models":[]})"});

  cases.push_back({"model lists keep their order",
                   to_json(AvailableModels{{"b", "a"}, {"chat-1"}}),
                   R"({"embedding_models":["b","a"],"chat_models":["chat-1"]})"});

  cases.push_back({"api key test", to_json(ApiKeyTestResult{true, std::nullopt}),
                   R"({"success":true,"error":null})"});

  cases.push_back({"process result",
                   to_json(ProcessResult{"s1", 4, 20, 1, 18, 2, std::nullopt}),
                   R"({"site_id":"s1","posts_processed":4,"chunks_created":20,"posts_skipped":1,)"
                   R"("chunks_embedded":18,"chunks_failed":2,"error":null})"});

  cases.push_back({"processing status",
                   to_json(ProcessingStatus{"s1", 5, 5, 4, 30, 30, false, true}),
                   R"({"site_id":"s1","total_posts":5,"posts_with_markdown":5,"posts_with_clean":4,)"
                   R"("total_chunks":30,"embedded_chunks":30,"is_fully_processed":false,"is_fully_embedded":true})"});

  cases.push_back({"analyze result", to_json(AnalyzeResult{"s1", 7, 3, 12}),
                   R"({"site_id":"s1","opportunities_found":7,"posts_analyzed":3,"chunks_searched":12})"});

  OpportunityView bare;
  bare.id = "o1";
  bare.source_post_id = 1;
  bare.source_title = "A";
  bare.source_url = "https://a.example/a";
  bare.target_post_id = 2;
  bare.target_title = "B";
  bare.target_url = "https://a.example/b";
  bare.keyword = "anchor";
  bare.status = "pending";
  bare.created_at = "t";
  cases.push_back({"opportunity page with an unscored opportunity",
                   to_json(OpportunityPage{{bare}, 1, 1, 10, 1}),
                   R"({"items":[{"id":"o1","source_post_id":1,"source_title":"A",)"
                   R"("source_url":"https://a.example/a","source_builder_type":null,"target_post_id":2,)"
                   R"("target_title":"B","target_url":"https://a.example/b","target_builder_type":null,)"
                   R"("keyword":"anchor","context":null,"score":null,"ai_reasoning":null,"status":"pending",)"
                   R"("created_at":"t"}],"total":1,"page":1,"per_page":10,"total_pages":1})"});

  cases.push_back({"empty opportunity page", to_json(OpportunityPage{{}, 0, 1, 10, 0}),
                   R"({"items":[],"total":0,"page":1,"per_page":10,"total_pages":0})"});

  cases.push_back({"sync result without profile",
                   to_json(SyncResult{"s1", 10, 8, 40, 6, std::nullopt}),
                   R"({"site_id":"s1","posts_crawled":10,"posts_processed":8,"chunks_embedded":40,)"
                   R"("opportunities_found":6,"site_profile":null})"});

  cases.push_back({"sync result with profile",
                   to_json(SyncResult{"s1", 1, 1, 1, 0,
                                      SiteProfileSummary{"blog", "food", std::nullopt, std::nullopt, "x"}}),
                   R"({"site_id":"s1","posts_crawled":1,"posts_processed":1,"chunks_embedded":1,)"
                   R"("opportunities_found":0,"site_profile":{"detected_type":"blog","niche":"food",)"
                   R"("audience":null,"tone":null,"themes":"x"}})"});

  cases.push_back({"batch apply keeps request order",
                   to_json(BatchApplyResult{2, 1, 1,
                                            {ApplyResult{"o2", true, "Link applied", "t"},
                                             ApplyResult{"o1", false, "Opportunity not found", std::nullopt}}}),
                   R"({"total":2,"succeeded":1,"failed":1,"results":[)"
                   R"({"opportunity_id":"o2","success":true,"message":"Link applied","applied_at":"t"},)"
                   R"({"opportunity_id":"o1","success":false,"message":"Opportunity not found","applied_at":null}]})"});

  cases.push_back({"preview",
                   to_json(OpportunityPreview{"o1", 9, "Src", "https://a.example/b", "kw", "before", "after",
                                              false, "No match"}),
                   R"({"opportunity_id":"o1","source_post_id":9,"source_post_title":"Src",)"
                   R"("target_url":"https://a.example/b","keyword":"kw","original_excerpt":"before",)"
                   R"("modified_excerpt":"after","can_apply":false,"error":"No match"})"});

  cases.push_back({"diagnostics",
                   to_json(DiagnosticsResult{{DiagnosticCheck{"Database", "pass", "ok", 18446744073709551615ULL}},
                                             1, 0, 0}),
                   R"({"checks":[{"name":"Database","status":"pass","message":"ok",)"
                   R"("duration_ms":18446744073709551615}],"passed":1,"failed":0,"skipped":0})"});

  cases.push_back({"log page",
                   to_json(LogPage{{LogEntry{"2024-01-02T03:04:05.000+00:00", "INFO", "orvane_lib::x", "hi"}}, 1}),
                   R"({"entries":[{"timestamp":"2024-01-02T03:04:05.000+00:00","level":"INFO",)"
                   R"("target":"orvane_lib::x","message":"hi"}],"total_count":1})"});

  cases.push_back({"empty log page", to_json(LogPage{{}, 0}), R"({"entries":[],"total_count":0})"});

  cases.push_back({"upload response", to_json(UploadResponse{true, "abc", std::nullopt}),
                   R"({"success":true,"id":"abc","error":null})"});

  cases.push_back({"site stats", to_json(SiteStats{"Blog", 3, 2, 9, 9, std::nullopt}),
                   R"({"name":"Blog","post_count":3,"posts_with_clean":2,"total_chunks":9,)"
                   R"("embedded_chunks":9,"last_crawl_at":null})"});

  cases.push_back({"no update", to_json(UpdateInfo{false, "1.2.3", std::nullopt, std::nullopt, std::nullopt}),
                   R"({"available":false,"current_version":"1.2.3","latest_version":null,)"
                   R"("release_notes":null,"download_url":null,"can_install":true})"});

  cases.push_back({"what's new", to_json(WhatsNewInfo{true, "1.2.3", "notes"}),
                   R"({"show_dialog":true,"version":"1.2.3","release_notes":"notes"})"});
  return cases;
}

TEST(ReplyRecords, SerialiseWithFixedKeysAndNulls) {
  for (const auto& c : reply_cases()) {
    EXPECT_EQ(dump_json(c.value), c.expected) << c.name;
  }
}

TEST(ReplyRecords, FloatsAreShortestRoundTripOrNull) {
  struct FloatCase {
    double value;
    std::string expected;
  };
  const std::vector<FloatCase> cases = {
      {0.85, "0.85"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      // nlohmann's own writer gives these one digit too many.
      {0.39905357921110157, "0.3990535792111016"},
      {0.07065814251926231, "0.0706581425192623"},
      {6.7738028151763024e+16, "6.773802815176302e+16"},
      {1e15, "1e+15"},
      {123456789012345.0, "123456789012345.0"},
      {0.0001234, "0.0001234"},
      {1e-5, "1e-05"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(json_float(c.value)), c.expected) << c.value;
    EXPECT_EQ(dump_json(json_float(std::optional<double>(c.value))), c.expected) << c.value;
    EXPECT_EQ(dump_json(nlohmann::ordered_json{{"score", json_float(c.value)}}), "{\"score\":" + c.expected + "}");
    if (c.expected != "null") {
      EXPECT_EQ(nlohmann::json::parse(c.expected).get<double>(), c.value);
    }
  }
  EXPECT_TRUE(json_float(std::optional<double>()).is_null());
}

TEST(ReplyRecords, NonFiniteScoreOfAnOpportunityIsNull) {
  OpportunityView view;
  view.score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(to_json(view)["score"].is_null());
  SiteProfileInfo profile;
  profile.ai_confidence = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(to_json(profile)["ai_confidence"].is_null());
}

struct Inner {
  std::string name;
};
nlohmann::ordered_json to_json(const Inner& inner) { return RecordWriter().field("name", inner.name).done(); }

// The field writer picks each field's reply form from its type.
TEST(ReplyRecords, FieldWriterFormsFollowTheFieldTypes) {
  const std::optional<double> nan = std::numeric_limits<double>::quiet_NaN();
  const auto record = RecordWriter()
                          .field("text", std::string("t"))
                          .field("literal", "l")
                          .field("count", std::int64_t{9007199254740993})
                          .field("unsigned", std::uint32_t{4294967295u})
                          .field("flag", false)
                          .field("score", 0.39905357921110157)
                          .field("absent_score", std::optional<double>())
                          .field("nan_score", nan)
                          .field("absent_text", std::optional<std::string>())
                          .field("words", std::vector<std::string>{"a", "b"})
                          .field("scores", std::vector<double>{1.0, std::numeric_limits<double>::infinity()})
                          .field("inner", Inner{"i"})
                          .field("absent_inner", std::optional<Inner>())
                          .field("inners", std::vector<Inner>{{"x"}, {"y"}})
                          .done();
  EXPECT_EQ(dump_json(record),
            R"({"text":"t","literal":"l","count":9007199254740993,"unsigned":4294967295,"flag":false,)"
            R"("score":0.3990535792111016,"absent_score":null,"nan_score":null,"absent_text":null,)"
            R"("words":["a","b"],"scores":[1.0,null],"inner":{"name":"i"},"absent_inner":null,)"
            R"("inners":[{"name":"x"},{"name":"y"}]})");
}

TEST(ReplyRecords, ListAndOptionalForms) {
  EXPECT_EQ(json_list(std::vector<SiteInfo>{}).dump(), "[]");
  EXPECT_EQ(json_optional_record(std::optional<SiteInfo>()).dump(), "null");
  auto sites = json_list(std::vector<SiteInfo>{SiteInfo{"a", "", "", "", "t", "", 0},
                                                SiteInfo{"b", "", "", "", std::nullopt, "", 0}});
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0]["id"], "a");
  EXPECT_EQ(sites[1]["id"], "b");
  EXPECT_EQ(sites[0]["last_crawl_at"], "t");
}

}  // namespace
}  // namespace orvane

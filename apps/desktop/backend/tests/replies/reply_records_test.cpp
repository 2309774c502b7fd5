// The JSON shape of reply records and event payloads: key order, null for absent values, number forms.
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "replies/ai_replies.hpp"
#include "replies/maintenance_replies.hpp"
#include "replies/opportunity_replies.hpp"
#include "replies/processing_replies.hpp"
#include "replies/site_replies.hpp"
#include "support/contract.hpp"

namespace orvane {
namespace {

// Each case names the record it shows; the expected JSON of every case is the committed fixture
// contract/replies/<record>.json, which the interface's tests read as data of their own types.
struct ReplyCase {
  // Names the fixture file and groups the cases, so several cases with the same record end up
  // together in one replies/<record>.json.
  std::string record;
  // Becomes the case's key inside the fixture object, so it has to differ from the other names
  // under the same record.
  std::string name;
  // Held as ordered_json because the comparison is made on text: keys stay in the order the writer
  // added them, and a reordered field shows up as a difference.
  nlohmann::ordered_json value;
};

// Builds the cases in a fixed order. Cases of one record are written to its fixture in the order
// they are pushed here, so moving one changes the expected file even when no value changes.
std::vector<ReplyCase> reply_cases() {
  std::vector<ReplyCase> cases;

  // The records are filled by position, so a new member in the middle of a struct shifts every
  // value after it. Absent optionals are written as std::nullopt to hold their place.
  cases.push_back({"SiteInfo", "site never crawled keeps last_crawl_at",
                   to_json(SiteInfo{"s1", "Blog", "https://a.example", "admin", std::nullopt,
                                    "2024-01-02T03:04:05Z", 12})});

  // The job and event records are converted through the ordered_json constructor, which needs a
  // nlohmann conversion for the type, while most other records call a to_json that returns the
  // value.
  cases.push_back({"ActiveJob", "a running sync",
                   nlohmann::ordered_json(ActiveJob{"j1", "s1", "2024-01-02T03:04:05Z", JobType::Syncing})});

  // How a job ended, as a page that was lost while it ran asks for it: a completed sync with its reply, a
  // failed one with its text.
  FinishedJob synced{"j1", "s1", JobType::Syncing, "completed", "2024-01-02T03:04:05Z",
                     "2024-01-02T03:06:07.123456789+00:00", std::nullopt,
                     to_json(SyncResult{"s1", 10, 8, 40, 6, std::nullopt, 0, std::nullopt})};
  // The nested reply is built from the same values as the case "sync result without profile"
  // below, so a reply read from an ended job can be compared with one returned directly.
  cases.push_back({"FinishedJob", "a completed sync with its reply", nlohmann::ordered_json(synced)});
  // The last two values swap roles against the completed job: here the error text is set and the
  // reply is absent, there the text is absent and the reply is set.
  FinishedJob failed{"j2", "s1", JobType::Syncing, "failed", "2024-01-02T03:04:05Z", "2024-01-02T03:04:06Z",
                     "Processing failed: OpenAI API error (401 Unauthorized)", std::nullopt};
  cases.push_back({"FinishedJob", "a failed sync with its text", nlohmann::ordered_json(failed)});

  cases.push_back({"CrawlResult", "crawl result", to_json(CrawlResult{"s1", 3, 2, 5, 1, true})});

  cases.push_back({"ConnectionTestResult", "failed connection test",
                   to_json(ConnectionTestResult{false, std::nullopt, "Authentication: 401 Unauthorized"})});

  // Only the fields under test are assigned. The version and the check time stay unset, and the
  // other flags keep their defaults.
  PluginStatus plugin;
  plugin.installed = true;
  plugin.supports_bricks = true;
  plugin.beaver_detected = true;
  plugin.builder_post_count = 4;
  cases.push_back({"PluginStatus", "plugin status without version or check time", to_json(plugin)});

  // The flags are one part, copied whole from what the plugin reported.
  BuilderSupport reported;
  reported.supports_elementor = true;
  reported.wpbakery_detected = true;
  PluginStatus copied;
  copied.plugin_version = "2.1.0";
  copied.checked_at = "t";
  // The assignment goes through what builder_support returns, so that has to refer into copied for
  // the flags to reach the record. It replaces the whole part, including the flags that reported
  // left at their defaults.
  builder_support(copied) = reported;
  cases.push_back({"PluginStatus", "plugin status with flags copied from a check", to_json(copied)});

  cases.push_back({"SiteProfileInfo", "profile without model analysis",
                   to_json(SiteProfileInfo{"s1", "blog", std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, "2024-01-02T03:04:05Z"})});

  cases.push_back({"SiteProfileInfo", "profile confidence in shortest form",
                   to_json(SiteProfileInfo{"s1", "docs", "dev", "engineers", "dry", "apis", 0.85, "t"})});

  // 4294967301 is 2^32 + 5, so an id squeezed into 32 bits anywhere on the way would come out as
  // 5.
  cases.push_back({"PostSummary", "post id above 32 bits",
                   to_json(PostSummary{4294967301LL, "T", "https://a.example/t", "page", 250, 3, 1})});

  cases.push_back({"AiSettings", "ai settings with no models stored",
                   to_json(AiSettings{"openai", std::nullopt, std::nullopt, false})});

  // A default-constructed record has lists with nothing in them, which must stay distinct from the
  // null used for absent values.
  cases.push_back({"AvailableModels", "empty model lists are arrays", to_json(AvailableModels{})});

  // "b" stands before "a" on purpose: a writer that sorted the names would change this fixture.
  cases.push_back({"AvailableModels", "model lists keep their order",
                   to_json(AvailableModels{{"b", "a"}, {"chat-1"}})});

  cases.push_back({"ApiKeyTestResult", "api key test", to_json(ApiKeyTestResult{true, std::nullopt})});

  cases.push_back({"ProcessResult", "process result", to_json(ProcessResult{"s1", 4, 20, 1, 18, 2, std::nullopt})});

  cases.push_back({"ProcessingStatus", "processing status",
                   to_json(ProcessingStatus{"s1", 5, 5, 4, 30, 30, false, true})});

  cases.push_back({"AnalyzeResult", "analyze result", to_json(AnalyzeResult{"s1", 7, 3, 12, 0, std::nullopt})});
  // Shared by an analyze case and a sync case, so both records show the same failure text; editing
  // it changes two fixtures.
  const std::string partial =
      "7 of 8 posts were not fully analyzed: OpenAI refused their anchor requests (OpenAI Completion error (401 "
      "Unauthorized): invalid key). Check your API key and provider settings, then analyze the site again; their "
      "earlier suggestions were kept.";
  cases.push_back({"AnalyzeResult", "analyze result with failed posts",
                   to_json(AnalyzeResult{"s1", 5, 8, 40, 7, partial})});

  // The base that the applied, withdrawn and not kept opportunities are copied from. Its optional
  // fields stay unset, and a change here reaches the fixtures of all four.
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
  cases.push_back({"OpportunityPage", "opportunity page with an unscored opportunity",
                   to_json(OpportunityPage{{bare}, 1, 1, 10, 1})});

  // A copy of bare keeps the titles, URLs and keyword; only what differs once a link is applied is
  // set again, along with the optional fields that bare leaves out.
  OpportunityView applied = bare;
  applied.id = "o2";
  applied.source_builder_type = "elementor";
  applied.context = "Read about the anchor here.";
  applied.score = 0.725;
  applied.ai_reasoning = "Both posts are about anchors.";
  applied.status = "applied";
  applied.created_at = "2025-03-01T08:00:00Z";
  applied.applied_at = "2025-03-04T10:00:00Z";
  cases.push_back({"OpportunityPage", "opportunity page with an applied opportunity",
                   to_json(OpportunityPage{{applied}, 1, 1, 10, 1})});

  // Copied from bare and not from applied, so the score, the context and the applied time are
  // still absent beside the withdrawn reason.
  OpportunityView withdrawn = bare;
  withdrawn.id = "o3";
  withdrawn.status = "deleted";
  withdrawn.withdrawn_reason =
      "No link can be written: the target page is no longer published on the site. Sync the site once it is "
      "published again.";
  cases.push_back({"OpportunityPage", "opportunity page with a withdrawn opportunity",
                   to_json(OpportunityPage{{withdrawn}, 1, 1, 10, 1})});

  // The status is approved again after a link that did not hold, so the put-back reason and time
  // are what tell this opportunity from one that was never applied.
  OpportunityView not_kept = bare;
  not_kept.id = "o4";
  not_kept.status = "approved";
  not_kept.put_back_reason =
      "The link was not kept: WordPress does not show the link where it was written. While the post stays as it "
      "is in WordPress, applying again would do the same: change the post in WordPress, sync the site, then apply "
      "again.";
  // Nine fractional digits and a numeric offset, unlike the "Z" form of applied_at above. Both
  // forms occur among the fixtures, so a reader of these records has to accept either.
  not_kept.put_back_at = "2025-03-04T10:00:00.123456789+00:00";
  cases.push_back({"OpportunityPage", "opportunity page with an opportunity whose link was not kept",
                   to_json(OpportunityPage{{not_kept}, 1, 1, 10, 1})});

  // Compared with the one-item pages, the second and the last value drop to 0 while 1 and 10 stay
  // as they are.
  cases.push_back({"OpportunityPage", "empty opportunity page", to_json(OpportunityPage{{}, 0, 1, 10, 0})});

  // Eight values are given here and thirteen in the longest sync cases below; the five members
  // left out at the end take their defaults.
  cases.push_back({"SyncResult", "sync result without profile",
                   to_json(SyncResult{"s1", 10, 8, 40, 6, std::nullopt, 0, std::nullopt})});

  // The nested profile has absent values between present ones, which shows that null also holds a
  // field's place inside a nested record.
  cases.push_back({"SyncResult", "sync result with profile",
                   to_json(SyncResult{"s1", 1, 1, 1, 0,
                                      SiteProfileSummary{"blog", "food", std::nullopt, std::nullopt, "x"}, 0, std::nullopt})});

  cases.push_back({"SyncResult", "sync result with failed posts",
                   to_json(SyncResult{"s1", 9, 9, 30, 5, std::nullopt, 7, partial})});

  // All thirteen members are spelled out: 2 withdrawn with their text, 0 given back without one,
  // and a separate text for the item that could not be checked. The quoted titles make the writer
  // escape quotation marks.
  cases.push_back(
      {"SyncResult", "sync result that withdrew approved suggestions",
       to_json(SyncResult{"s1", 9, 9, 30, 5, std::nullopt, 0, std::nullopt, 2,
                          "2 approved suggestions were withdrawn because a post or page they link is no longer "
                          "published on the site. They return to approved at the first sync after those posts are "
                          "public again. Left the public site: \"Trail shoes\".",
                          0, std::nullopt,
                          "1 stored item no longer in the listings could not be checked, so it takes no part in "
                          "suggestions until WordPress answers for it; its suggestions keep their status (the "
                          "post \"Rain jackets\": Reading post status: WordPress refused the request (401 "
                          "rest_cannot_access): Only authenticated users can access the REST API.)."})});

  // The mirror of the case above: the withdrawn pair is 0 and absent, and the pair after it
  // carries 2 and its text.
  cases.push_back({"SyncResult", "sync result that gave approved suggestions back",
                   to_json(SyncResult{"s1", 9, 1, 2, 111, std::nullopt, 0, std::nullopt, 0, std::nullopt, 2,
                                      "2 approved suggestions withdrawn earlier are approved again: \"Trail shoes\" "
                                      "is public again.",
                                      std::nullopt})});

  cases.push_back({"ApplyResult", "applied link",
                   to_json(ApplyResult{"o1", true, "Link applied successfully", "2025-03-04T10:00:00Z"})});

  // The leading 3 equals the number of results, and each 1 fits one of them: one applied, one not
  // found, one already applied. The ids run o2, o1, o3, so sorting by id would be noticed. The
  // third result shows that a failure can still carry an applied time.
  const BatchApplyResult batch{3, 1, 1, 1,
                               {ApplyResult{"o2", true, "Link applied", "t"},
                                ApplyResult{"o1", false, "Opportunity not found", std::nullopt},
                                ApplyResult{"o3", false, "Opportunity already applied", "2025-03-04T10:00:00Z"}}};
  // The same batch object also becomes the reply of a finished job just below, which keeps the
  // direct and the nested form of the record equal.
  cases.push_back({"BatchApplyResult", "batch apply keeps request order", to_json(batch)});
  // A page lost while its batch ran reads the batch's end from the ended jobs.
  cases.push_back({"FinishedJob", "a batch apply with its reply",
                   nlohmann::ordered_json(FinishedJob{"j3", "s1", JobType::Applying, "completed",
                                                      "2024-01-02T03:04:05Z", "2024-01-02T03:04:09Z", std::nullopt,
                                                      to_json(batch)})});

  cases.push_back({"OpportunityPreview", "preview",
                   to_json(OpportunityPreview{"o1", 9, "Src", "https://a.example/b", "kw", "before", "after",
                                              false, "No match"})});

  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. Stored as signed it would
  // print as -1, and passed through a double it would be rounded.
  cases.push_back({"DiagnosticsResult", "diagnostics",
                   to_json(DiagnosticsResult{{DiagnosticCheck{"Database", "pass", "ok", 18446744073709551615ULL}},
                                             1, 0, 0})});

  cases.push_back({"LogPage", "log page",
                   to_json(LogPage{{LogEntry{"2024-01-02T03:04:05.000+00:00", "INFO", "orvane_lib::x", "hi"}}, 1})});

  cases.push_back({"LogPage", "empty log page", to_json(LogPage{{}, 0})});

  cases.push_back({"UploadResponse", "upload response", to_json(UploadResponse{true, "abc", std::nullopt})});

  cases.push_back({"SiteStats", "site stats", to_json(SiteStats{"Blog", 3, 2, 9, 9, std::nullopt})});

  // Without an update only the current version is known, so the three values after it are absent
  // and not left out.
  cases.push_back({"UpdateInfo", "no update",
                   to_json(UpdateInfo{false, "1.2.3", std::nullopt, std::nullopt, std::nullopt})});

  cases.push_back({"WhatsNewInfo", "what's new", to_json(WhatsNewInfo{true, "1.2.3", "notes"})});

  cases.push_back({"SyncProgress", "profiling step",
                   nlohmann::ordered_json(SyncProgress{"s1", "profiling", "profiling", 3, 4, 0, 0, ""})});

  cases.push_back({"OpportunitiesCreated", "running count",
                   nlohmann::ordered_json(OpportunitiesCreated{"s1", 3})});
  return cases;
}

// One fixture file: an object of the record's cases, one case a line, in the order above.
std::string fixture_text(const std::vector<const ReplyCase*>& cases) {
  // The outer braces and line breaks are written by hand because the layout is neither compact nor
  // fully indented: each case takes one line, so a changed case shows as one changed line.
  std::string text = "{\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The name is dumped as a JSON string to get its quotes and escapes. Values go through
    // dump_json too, since nlohmann's own writer prints some doubles differently. A case named a
    // with value 1 gives the line "a": 1, indented by two spaces.
    text += "  " + dump_json(nlohmann::ordered_json(cases[i]->name)) + ": " + dump_json(cases[i]->value);
    // The last case gets no comma, because JSON allows none before the closing brace.
    text += i + 1 < cases.size() ? ",\n" : "\n";
  }
  return text + "}\n";
}

// Runs in one of two modes: it either writes the fixtures from the cases or compares the committed
// files with them. The check for stale files runs in both.
TEST(ReplyRecords, SerialiseAsTheSharedFixturesShowThem) {
  const auto cases = reply_cases();
  // Holds pointers into cases, which stay valid because that vector is const and outlives the map.
  // The map sorts the records, while the cases within a record keep their order.
  std::map<std::string, std::vector<const ReplyCase*>> by_record;
  for (const auto& c : cases) by_record[c.record].push_back(&c);

  for (const auto& [record, record_cases] : by_record) {
    const auto path = std::filesystem::path("replies") / (record + ".json");
    const std::string expected = fixture_text(record_cases);
    // In writing mode the file is replaced and nothing is compared, so a changed shape has to be
    // judged from the difference in the committed fixtures.
    if (orvane::testing::writing_contract()) {
      orvane::testing::write_contract_file(path, expected);
      continue;
    }
    // A file that can't be read turns into "(missing)", which no fixture text equals, so it fails
    // as a normal mismatch. EXPECT lets the loop go on and report the other records as well.
    EXPECT_EQ(orvane::testing::read_contract_file(path).value_or("(missing)"), expected) << record;
  }
  // A fixture no case produces any more would keep the interface reading a record that is gone.
  for (const auto& entry : std::filesystem::directory_iterator(orvane::testing::contract_dir() / "replies")) {
    // The stem drops the extension, so SiteInfo.json is looked up as SiteInfo, the same name the
    // path above was built from.
    const auto record = entry.path().stem().string();
    EXPECT_TRUE(by_record.count(record)) << "stale fixture " << entry.path();
  }
}

// Each value must print in the fewest digits that still read back as the same double, and values
// JSON has no number for must become null.
TEST(ReplyRecords, FloatsAreShortestRoundTripOrNull) {
  struct FloatCase {
    double value;
    std::string expected;
  };
  // The rows sit on both sides of each change of form: 123456789012345.0 is plain but 1e+15 has an
  // exponent, and 0.0001234 is plain but 1e-05 is not. A whole number keeps its ".0", and 0.1 +
  // 0.2 needs all 17 digits.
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
    // The form must also survive inside a larger document, because dump_json only sees the
    // finished value there and not the call that made it.
    EXPECT_EQ(dump_json(nlohmann::ordered_json{{"score", json_float(c.value)}}), "{\"score\":" + c.expected + "}");
    // null can't be read back as a double; get<double> would throw. For -0.0 this comparison
    // accepts either sign, so only the text check above proves that the minus is kept.
    if (c.expected != "null") {
      EXPECT_EQ(nlohmann::json::parse(c.expected).get<double>(), c.value);
    }
  }
  EXPECT_TRUE(json_float(std::optional<double>()).is_null());
}

TEST(ReplyRecords, NonFiniteScoreOfAnOpportunityIsNull) {
  OpportunityView view;
  // The optional does hold a value here, so the null comes from the number not being finite and
  // not from a missing score.
  view.score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(to_json(view)["score"].is_null());
  SiteProfileInfo profile;
  profile.ai_confidence = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(to_json(profile)["ai_confidence"].is_null());
}

// A record type that exists only in this test. The writer finds its to_json through the argument's
// namespace, so the function has to stay beside the type.
struct Inner {
  std::string name;
};
nlohmann::ordered_json to_json(const Inner& inner) { return RecordWriter().field("name", inner.name).done(); }

// The field writer picks each field's reply form from its type.
TEST(ReplyRecords, FieldWriterFormsFollowTheFieldTypes) {
  // Present but not a number, to set it apart from absent_score, which holds nothing; both have to
  // end as null.
  const std::optional<double> nan = std::numeric_limits<double>::quiet_NaN();
  // 9007199254740993 is 2^53 + 1, which a double can't hold and would turn into ...992; 4294967295
  // would be -1 as a signed 32-bit number. The infinity inside scores shows that the rule for
  // floats reaches into lists.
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
  // Compared as text and not as parsed JSON, so the key order and the digits are checked too, and
  // an absent field has to appear as null.
  EXPECT_EQ(dump_json(record),
            R"({"text":"t","literal":"l","count":9007199254740993,"unsigned":4294967295,"flag":false,)"
            R"("score":0.3990535792111016,"absent_score":null,"nan_score":null,"absent_text":null,)"
            R"("words":["a","b"],"scores":[1.0,null],"inner":{"name":"i"},"absent_inner":null,)"
            R"("inners":[{"name":"x"},{"name":"y"}]})");
}

// An empty list must give an empty array, while a missing record gives null; the two helpers must
// not be swapped for a field that can be empty.
TEST(ReplyRecords, ListAndOptionalForms) {
  EXPECT_EQ(json_list(std::vector<SiteInfo>{}).dump(), "[]");
  EXPECT_EQ(json_optional_record(std::optional<SiteInfo>()).dump(), "null");
  auto sites = json_list(std::vector<SiteInfo>{SiteInfo{"a", "", "", "", "t", "", 0},
                                                SiteInfo{"b", "", "", "", std::nullopt, "", 0}});
  // Stops the test on a wrong size, because the lines below index both elements.
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0]["id"], "a");
  EXPECT_EQ(sites[1]["id"], "b");
  EXPECT_EQ(sites[0]["last_crawl_at"], "t");
}

}  // namespace
}  // namespace orvane

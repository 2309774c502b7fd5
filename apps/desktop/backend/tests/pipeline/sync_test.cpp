// The sync-and-analyse job: its steps in order with scripted stand-ins (progress, failures, the profiling
// step that never ends the run), then the whole run through the dispatcher against the loopback WordPress
// and the OpenAI fake, followed by applying one of the opportunities it found.
#include "pipeline/unified_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "ai/factory.hpp"
#include "app/jobs.hpp"
#include "base/identity.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "commands/command_table.hpp"
#include "commands/sync.hpp"
#include "logging/log_buffer.hpp"
#include "pipeline/processing_fixture.hpp"
#include "pipeline/processing_job.hpp"
#include "pipeline/site_analysis_prompt.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/site_profiles.hpp"
#include "storage/db/sites.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"
#include "wordpress/crawl.hpp"

namespace orvane::pipeline {
namespace {

using nlohmann::json;

constexpr const char* kAnalysisReply =
    R"({"site_type":"saas","niche":"coffee","audience":"home baristas","tone":"casual","themes":["espresso","grinders"],"content_style":"guides","confidence":0.9})";

std::vector<std::string> log_messages(const std::string& level) {
  std::vector<std::string> out;
  for (const auto& e : log_buffer()->all())
    if (e.level == level) out.push_back(e.message);
  return out;
}

bool logged(const std::string& level, const std::string& message) {
  auto all = log_messages(level);
  return std::find(all.begin(), all.end(), message) != all.end();
}

struct Event {
  std::uint32_t step;
  std::string phase;
  std::uint32_t current;
  std::uint32_t total;
  std::string message;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.step << ", " << e.phase << ", " << e.current << "/" << e.total << ", " << e.message << "}";
}

// Steps that report like the real ones and answer what the test sets, with the real profiling step.
class ScriptedSync : public ::testing::Test {
 protected:
  void SetUp() override {
    log_buffer()->clear();
    site_id = fx.insert_site("", "Coffee Site");
    steps.crawl = [this](AppState&, std::string_view, ProgressReporter& r) -> TextResult<CrawlResult> {
      calls.push_back("crawl");
      r.report("crawling", 0, 0, "Fetching posts...");
      r.report("crawling", 3, 3, "Crawl complete!");
      if (crawl_error) return tl::unexpected(*crawl_error);
      CrawlResult crawled{site_id, 2, 1, 3, 0, false};
      crawled.view_only_items = view_only;
      return crawled;
    };
    steps.process = [this](AppHandle&, AppState&, std::string_view, ProgressReporter& r) -> TextResult<ProcessResult> {
      calls.push_back("process");
      r.report("processing", 0, 0, "Preparing posts...");
      r.report("embedding", 1, 1, "Embedded 1/1 chunks");
      r.report("complete", 1, 1, "Complete! 2 posts, 1 chunks embedded");
      if (process_error) return tl::unexpected(*process_error);
      return process_result;
    };
    steps.analyze = [this](AppHandle&, AppState&, std::string_view, ProgressReporter& r) -> TextResult<AnalyzeResult> {
      calls.push_back("analyze");
      r.report("analyzing", 0, 2, "Starting analysis...");
      r.report("analyzing", 2, 2, "Complete! Found 3 opportunities");
      if (analyze_error) return tl::unexpected(*analyze_error);
      AnalyzeResult result;
      result.site_id = site_id;
      result.opportunities_found = found;
      result.posts_analyzed = 2;
      result.chunks_searched = 7;
      return result;
    };
    steps.chat_provider = [this](AppState&) -> ai::ProviderHandle {
      calls.push_back("provider");
      if (!with_provider) return nullptr;
      return ai::create_provider_with_key(ai::ProviderKind::OpenAi, "sk-test");
    };
    steps.retry.sleep = [](std::chrono::milliseconds) {};
    steps.retry.run_with_limit = [](const std::function<void(std::stop_token)>& attempt, std::chrono::milliseconds) {
      attempt(std::stop_token{});
      return true;
    };
    vendor.set_chat_text(kAnalysisReply);
  }

  void add_posts() {
    for (int i = 1; i <= 3; ++i) {
      Post p;
      p.id = i;
      p.site_id = site_id;
      p.type = i == 3 ? "page" : "post";
      p.title = "Item " + std::to_string(i);
      p.permalink = "https://site.test/item-" + std::to_string(i) + "/";
      p.content_raw = "<p>Espresso and grinders, a longer text for the sample of this post.</p>";
      p.word_count = 400 + 200 * i;
      ASSERT_TRUE(upsert_post(*fx.state->db, p));
    }
  }

  std::vector<Event> sync_events() {
    std::vector<Event> out;
    for (const auto& e : fx.events_named("sync_progress")) {
      EXPECT_EQ(e.payload["site_id"], site_id);
      EXPECT_EQ(e.payload["step"], e.payload["phase"]);
      EXPECT_EQ(e.payload["total_steps"], 4);
      out.push_back({e.payload["step_num"], e.payload["phase"], e.payload["current"], e.payload["total"],
                     e.payload["message"]});
    }
    return out;
  }

  std::optional<SiteProfile> stored_profile() { return *load_site_profile(*fx.state->db, site_id); }

 public:  // the case tables arrange through these
  testing::AppFixture fx;
  testing::OpenAiFake vendor;
  std::unique_ptr<testing::ScopedEnv> redirect = vendor.redirect();
  std::string site_id;
  SyncSteps steps;
  std::vector<std::string> calls;
  std::optional<std::string> crawl_error, process_error, analyze_error;
  ProcessResult process_result{"", 2, 4, 1, 1, 0, std::nullopt};
  std::int64_t found = 3;
  std::int32_t view_only = 0;  // of the crawl's 3 items
  bool with_provider = true;
};

TEST_F(ScriptedSync, StepsRunInOrderAndOnlyTheRunSendsComplete) {
  add_posts();
  auto result = run_unified_sync(fx.app(), *fx.state, site_id, steps);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(calls, (std::vector<std::string>{"crawl", "process", "provider", "analyze"}));
  const std::vector<Event> expected = {
      {1, "crawling", 0, 0, "Fetching content from WordPress..."},
      {1, "crawling", 0, 0, "Fetching posts..."},
      {1, "crawling", 3, 3, "Crawl complete!"},
      {2, "processing", 0, 0, "Processing and embedding content..."},
      {2, "processing", 0, 0, "Preparing posts..."},
      {2, "embedding", 1, 1, "Embedded 1/1 chunks"},
      {3, "profiling", 0, 0, "Analyzing site characteristics..."},
      {4, "analyzing", 0, 0, "Finding link opportunities..."},
      {4, "analyzing", 0, 2, "Starting analysis..."},
      {4, "analyzing", 2, 2, "Complete! Found 3 opportunities"},
      {4, "complete", 3, 3, "Found 3 link opportunities!"},
  };
  EXPECT_EQ(sync_events(), expected);

  EXPECT_EQ(to_json(*result).dump(),
            nlohmann::ordered_json::parse(R"({"site_id":")" + site_id +
                        R"(","posts_crawled":3,"posts_processed":2,"chunks_embedded":1,"opportunities_found":3,)"
                        R"("site_profile":{"detected_type":"saas","niche":"coffee","audience":"home baristas",)"
                        R"("tone":"casual","themes":"espresso, grinders"},"posts_failed":0,"failure_reason":null,)"
                        R"("approved_withdrawn":0,"withdrawal_notice":null,"approved_returned":0,"returned_notice":null,)"
                        R"("unchecked_notice":null})")
                .dump());
  auto profile = stored_profile();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->detected_type, "saas");
  EXPECT_EQ(profile->content_style, "guides");
  EXPECT_EQ(profile->ai_confidence, 0.9);
  EXPECT_TRUE(profile->has_blog);
  EXPECT_EQ(profile->total_posts, 2);
  EXPECT_EQ(profile->total_pages, 1);
  EXPECT_EQ(profile->category_count, std::nullopt);
  for (const char* line : {"Crawl complete: 2 posts, 1 pages", "Processing complete: 2 posts, 1 chunks",
                           "Running AI site analysis for Coffee Site",
                           "AI analysis complete: type=saas, niche=coffee, confidence=0.9",
                           "Analysis complete: 3 opportunities found"})
    EXPECT_TRUE(logged("INFO", line)) << line;
  EXPECT_TRUE(logged("INFO", "Starting unified sync for site: " + site_id));
}

TEST_F(ScriptedSync, AFailingStepEndsTheRunWithItsText) {
  add_posts();
  struct Case {
    const char* name;
    std::function<void(ScriptedSync&)> arrange;
    std::string error;
    std::vector<std::string> calls;
  };
  std::vector<Case> cases = {
      {"crawl", [](ScriptedSync& t) { t.crawl_error = "Failed to fetch posts: boom"; }, "Failed to fetch posts: boom",
       {"crawl"}},
      {"process", [](ScriptedSync& t) { t.process_error = "AI provider error: no key"; }, "AI provider error: no key",
       {"crawl", "process"}},
      {"warnings, nothing embedded",
       [](ScriptedSync& t) {
         t.process_result.chunks_embedded = 0;
         t.process_result.error = "All 4 chunks failed to embed. Check your API key and provider settings.";
       },
       "Processing failed: All 4 chunks failed to embed. Check your API key and provider settings.",
       {"crawl", "process"}},
      {"analysis", [](ScriptedSync& t) { t.analyze_error = "No embedded content found. Please run content processing first."; },
       "No embedded content found. Please run content processing first.", {"crawl", "process", "provider", "analyze"}},
      // Nothing the user may edit: nothing could take a link, so nothing is processed (or paid for).
      {"no editable item", [](ScriptedSync& t) { t.view_only = 3; }, nothing_editable_message("admin", 3), {"crawl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crawl_error = process_error = analyze_error = std::nullopt;
    view_only = 0;
    process_result = ProcessResult{"", 2, 4, 1, 1, 0, std::nullopt};
    calls.clear();
    c.arrange(*this);
    auto before = fx.events_named("sync_progress").size();
    auto result = run_unified_sync(fx.app(), *fx.state, site_id, steps);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(calls, c.calls);
    auto events = sync_events();
    EXPECT_TRUE(std::none_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                             [](const Event& e) { return e.phase == "complete"; }));
  }

  EXPECT_EQ(run_unified_sync(fx.app(), *fx.state, "no-such-site", steps).error(), "Site not found");

  // One item the user may edit is enough to run on.
  view_only = 2;
  calls.clear();
  analyze_error = std::nullopt;
  process_result.error = "3 chunks failed to embed. Results may be incomplete.";
  process_result.chunks_embedded = 40;
  auto warned = run_unified_sync(fx.app(), *fx.state, site_id, steps);
  ASSERT_TRUE(warned) << warned.error();
  EXPECT_EQ(warned->chunks_embedded, 40);
  EXPECT_TRUE(logged("WARN", "Processing completed with warnings: 3 chunks failed to embed. Results may be incomplete."));
}

TEST_F(ScriptedSync, ProfilingNeverEndsTheRun) {
  // No posts: no profile, the run goes on.
  auto empty = run_unified_sync(fx.app(), *fx.state, site_id, steps);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->site_profile, std::nullopt);
  EXPECT_EQ(to_json(*empty)["site_profile"], nullptr);
  EXPECT_FALSE(stored_profile());
  EXPECT_EQ(vendor.request_count(), 0u);

  add_posts();
  with_provider = false;
  auto heuristic = run_unified_sync(fx.app(), *fx.state, site_id, steps);
  ASSERT_TRUE(heuristic);
  EXPECT_TRUE(logged("INFO", "No AI provider configured, using heuristic profiling"));
  ASSERT_TRUE(heuristic->site_profile);
  EXPECT_EQ(heuristic->site_profile->detected_type, "blog");  // average 800 words with posts over 300
  EXPECT_EQ(heuristic->site_profile->niche, std::nullopt);

  with_provider = true;
  vendor.set_chat_text("not json");
  auto unreadable = run_unified_sync(fx.app(), *fx.state, site_id, steps);
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(logged("WARN", "AI site analysis failed (using heuristics): Failed to parse AI response as valid JSON"));
  EXPECT_EQ(unreadable->site_profile->detected_type, "blog");
  EXPECT_EQ(unreadable->site_profile->themes, std::nullopt);

  // A profile with the model's description, then a sync whose model call fails: the description stays.
  vendor.set_chat_text(kAnalysisReply);
  ASSERT_TRUE(run_unified_sync(fx.app(), *fx.state, site_id, steps));
  ASSERT_EQ(stored_profile()->niche, "coffee");
  log_buffer()->clear();
  vendor.fail_all(testing::FakeFailure::Unauthorized);
  vendor.clear_requests();
  auto failing = run_unified_sync(fx.app(), *fx.state, site_id, steps);
  ASSERT_TRUE(failing) << failing.error();
  EXPECT_EQ(vendor.request_count(), 1u);  // an authentication error is not retried
  auto warnings = log_messages("WARN");
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.starts_with("AI site analysis failed (using heuristics): OpenAI Completion error (401");
  }));
  auto kept = stored_profile();
  EXPECT_EQ(kept->detected_type, "saas");
  EXPECT_EQ(kept->niche, "coffee");
  EXPECT_EQ(kept->themes, "espresso, grinders");
  EXPECT_EQ(kept->ai_confidence, 0.9);
  EXPECT_EQ(failing->site_profile->niche, "coffee");

  // A profile that cannot be saved is still summarised.
  vendor.fail_all(std::nullopt);
  ASSERT_TRUE(execute(*fx.state->db,
                      "CREATE TRIGGER refuse_profile BEFORE UPDATE ON site_profiles "
                      "BEGIN SELECT RAISE(ABORT, 'profile store refused'); END"));
  auto unsaved = run_unified_sync(fx.app(), *fx.state, site_id, steps);
  ASSERT_TRUE(unsaved);
  EXPECT_TRUE(logged("WARN", "Failed to save site profile: profile store refused"));
  EXPECT_EQ(unsaved->site_profile->detected_type, "saas");
}

TEST(KeepModelFields, OnlyAnEarlierModelDescriptionIsKept) {
  SiteProfile rules;
  rules.detected_type = "blog";
  SiteProfile earlier;
  earlier.detected_type = "news";
  earlier.niche = "n";
  earlier.ai_confidence = 0.5;
  SiteProfile kept = rules;
  keep_model_fields(kept, earlier);
  EXPECT_EQ(kept.detected_type, "blog");  // the model's confidence was too low to choose the type
  EXPECT_EQ(kept.niche, "n");
  SiteProfile without = rules;
  SiteProfile rules_only;
  rules_only.detected_type = "docs";
  keep_model_fields(without, rules_only);
  EXPECT_EQ(without, rules);
}

TEST(SyncReporter, DropsTheStepsOwnComplete) {
  testing::RecordingAppHandle app;
  SyncProgressReporter reporter(app.handle(), "s", 2);
  reporter.report("complete", 4, 4, "Complete! 1 posts, 4 chunks embedded");
  reporter.report("indexing", 4, 4, "Indexing 4 vectors...");
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["phase"], "indexing");
}

TEST_F(ScriptedSync, CommandRegistersOneSyncingJob) {
  add_posts();
  CommandTable table;
  install_sync_commands(table, steps);
  auto missing = fx.call_on(table, "sync_and_analyze_site", json::object());
  EXPECT_EQ(missing.error(),
            "invalid args `siteId` for command `sync_and_analyze_site`: command sync_and_analyze_site missing required "
            "key siteId");
  auto unknown = fx.call_on(table, "sync_and_analyze_site", json{{"siteId", "no-such-site"}});
  EXPECT_TRUE(unknown.error().starts_with("Failed to persist job: ")) << unknown.error();
  EXPECT_TRUE(calls.empty());

  auto done = fx.call_on(table, "sync_and_analyze_site", json{{"siteId", site_id}});
  ASSERT_TRUE(done.ok) << done.error();
  EXPECT_EQ(done.value["opportunities_found"], 3);
  EXPECT_FALSE(find_active_job(*fx.state, site_id));
  auto status = query_row<std::string>(
      *fx.state->db, "SELECT status || '|' || job_type FROM jobs WHERE site_id = ?1 ORDER BY started_at DESC LIMIT 1",
      [](const Statement& row) { return row.text(0); }, site_id);
  EXPECT_EQ(**status, "completed|syncing");

  analyze_error = "Analysis broke";
  auto failed = fx.call_on(table, "sync_and_analyze_site", json{{"siteId", site_id}});
  EXPECT_EQ(failed.error(), "Analysis broke");
  auto error = query_row<std::string>(
      *fx.state->db, "SELECT status || '|' || error FROM jobs WHERE site_id = ?1 AND status = 'failed'",
      [](const Statement& row) { return row.text(0); }, site_id);
  EXPECT_EQ(**error, "failed|Analysis broke");

  ASSERT_TRUE(start_job(*fx.state, site_id, JobType::Crawling));
  auto refused = fx.call_on(table, "sync_and_analyze_site", json{{"siteId", site_id}});
  EXPECT_EQ(refused.error(), "A crawling job is already running for this site");
  finish_job(*fx.state, site_id, "completed", std::nullopt);
}

// ---- The whole run with the product's steps against the loopback peers.

constexpr std::size_t kDimension = 1536;

// Every text points almost the same way, so every pair of posts is a close neighbour.
std::vector<float> near_embedding(const std::string& text) {
  return testing::axis_embedding(text, kDimension, 0, 0.05f);
}


// What the chat model answers: cleaning returns the Markdown as it came, anchors come from a table of target
// titles (only when the phrase stands in the source), the site analysis its record.
std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website")) return kAnalysisReply;
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    const std::map<std::string, std::string> anchors = {
        {"Burr grinders", "burr grinder"}, {"Pour over coffee", "pour over coffee"}, {"Espresso basics", "espresso shots"}};
    auto it = anchors.find(title);
    if (it != anchors.end() && source.find(it->second) != std::string::npos)
      return json{{"anchor", it->second}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

std::string words(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + seed + std::to_string(i);
  return out;
}

// A private application whose WordPress and OpenAI are loopback fakes, the model answering as `chat_model`.
class SyncAgainstThePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    log_buffer()->clear();
    // Every row is its own statement by design; without this each one waits for the disk.
    ASSERT_TRUE(execute(*fx.state->db, "PRAGMA synchronous = OFF"));
    vendor.set_embedder(near_embedding);
    vendor.set_chat_responder(chat_model);
    ASSERT_TRUE(set_secret(*fx.state->db, kAppIdentifier, api_key_entry("openai"), "sk-test"));
  }

  // The two posts on espresso and grinders; returns the espresso post's id.
  std::int64_t add_coffee_posts() {
    const auto espresso = wp.add({0, "post", "publish", "Espresso basics",
                                  "<p>Pulling espresso shots at home needs a burr grinder and patience. " +
                                      words("espresso", 120) + "</p>", "espresso"});
    wp.add({0, "post", "publish", "Burr grinders",
            "<p>A burr grinder gives an even grind for espresso shots and pour over coffee alike. " +
                words("grind", 120) + "</p>", "grinders"});
    return espresso;
  }

  // Stores the fake's site with its application password.
  void add_site() {
    site = Site{new_uuid_v4(), "Coffee Site", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
    ASSERT_TRUE(insert_site(*fx.state->db, site));
    ASSERT_TRUE(set_secret(*fx.state->db, kAppIdentifier, wp_password_entry(site.id), "abcd efgh ijkl mnop"));
  }

  testing::AppFixture fx;
  testing::ApiKeyStoreGuard keys{*fx.state->db};
  testing::WordPressFake wp;
  testing::OpenAiFake vendor;
  std::unique_ptr<testing::ScopedEnv> redirect = vendor.redirect();
  Site site;
};

TEST_F(SyncAgainstThePeers, CrawlsProcessesProfilesAnalysesAndTheResultApplies) {
  const auto espresso = add_coffee_posts();
  const auto pour = wp.add({0, "page", "publish", "Pour over coffee",
                            "<p>Pour over coffee is brewed slowly by hand, ground coarser with a burr grinder than "
                            "for espresso shots. " + words("pour", 110) + "</p>", "pour-over"});
  wp.add({0, "post", "draft", "Unfinished", "<p>" + words("draft", 150) + " burr grinder</p>", "draft"});
  ASSERT_NO_FATAL_FAILURE(add_site());

  auto synced = fx.call("sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_TRUE(synced.ok) << synced.error();
  EXPECT_EQ(synced.value["posts_crawled"], 3);
  EXPECT_EQ(synced.value["posts_processed"], 3);
  EXPECT_GT(synced.value["chunks_embedded"].get<int>(), 0);
  EXPECT_EQ(synced.value["site_profile"]["niche"], "coffee");
  const auto found = synced.value["opportunities_found"].get<std::int64_t>();
  EXPECT_EQ(found, 5);  // espresso -> grinders, grinders -> espresso and the page, the page -> both posts
  // A window whose page was lost meanwhile reads the same reply from the job's end.
  const auto ended = list_finished_jobs(*fx.state);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].status, "completed");
  ASSERT_TRUE(ended[0].result);
  EXPECT_EQ(json::parse(ended[0].result->dump()), synced.value);

  auto events = fx.events_named("sync_progress");
  ASSERT_FALSE(events.empty());
  std::uint32_t step = 1;
  std::size_t completes = 0;
  for (const auto& e : events) {
    EXPECT_GE(e.payload["step_num"].get<std::uint32_t>(), step) << e.payload.dump();
    step = e.payload["step_num"];
    if (e.payload["phase"] == "complete") ++completes;
  }
  EXPECT_EQ(completes, 1u);
  EXPECT_EQ(events.back().payload["phase"], "complete");
  EXPECT_EQ(events.back().payload["message"], "Found " + std::to_string(found) + " link opportunities!");
  EXPECT_EQ(events.front().payload["message"], "Fetching content from WordPress...");
  EXPECT_FALSE(fx.events_named("opportunities_created").empty());
  EXPECT_TRUE(fx.events_named("process_progress").empty());
  EXPECT_TRUE(fx.events_named("crawl_progress").empty());

  // Apply the link from the espresso post to the grinder post, then every opportunity into the page.
  auto rows = list_opportunities_paged(*fx.state->db, site.id, std::string("pending"), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  std::optional<std::string> to_grinders;
  std::vector<std::string> from_page;
  for (const auto& o : *rows) {
    if (o.source_post_id == espresso && o.keyword == "burr grinder") to_grinders = o.id;
    if (o.source_post_id == pour) from_page.push_back(o.id);
  }
  ASSERT_TRUE(to_grinders);
  ASSERT_FALSE(from_page.empty());
  const auto before = wp.item(espresso)->content;
  auto applied = fx.call("apply_opportunity", json{{"opportunityId", *to_grinders}});
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value["success"], true);
  const auto after = wp.item(espresso)->content;
  const std::string link = "<a href=\"" + wp.base_url() + "/grinders/\">burr grinder</a>";
  std::string expected = before;
  expected.replace(expected.find("burr grinder"), 12, link);
  EXPECT_EQ(after, expected);

  auto batch = fx.call("apply_opportunities_batch", json{{"opportunityIds", from_page}});
  ASSERT_TRUE(batch.ok) << batch.error();
  EXPECT_EQ(batch.value["succeeded"], from_page.size());
  EXPECT_GE(wp.count("/wp-json/wp/v2/pages/" + std::to_string(pour)), 2u);
  auto drafts = wp.requests();
  EXPECT_TRUE(std::none_of(drafts.begin(), drafts.end(), [](const auto& r) {
    return r.method == "POST" && r.path.find("/wp/v2/posts/4") != std::string::npos;
  }));
}

// gumbo fails an assertion on this markup: the post keeps its text through the crawl and the processing,
// takes no link, and the rest of the site syncs as ever.
TEST_F(SyncAgainstThePeers, APostWhoseMarkupTheParserGivesUpOnCostsOnlyItsOwnLinks) {
  const auto espresso = add_coffee_posts();
  const auto hostile = wp.add({0, "post", "publish", "Grinder care",
                               "<p>Clean the burr grinder after espresso shots. " + words("care", 120) +
                                   "</p><table><svg><select><foreignObject><template></template><table><p>Last words.</p>",
                               "grinder-care"});
  ASSERT_NO_FATAL_FAILURE(add_site());

  auto synced = fx.call("sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_TRUE(synced.ok) << synced.error();
  EXPECT_EQ(synced.value["posts_crawled"], 3);
  EXPECT_EQ(synced.value["posts_processed"], 3);
  const auto scalar = [&](const std::string& sql) {
    return **query_row<std::int64_t>(*fx.state->db, sql, [](const Statement& row) { return row.int64(0); });
  };
  const std::string id = std::to_string(hostile);
  EXPECT_GT(scalar("SELECT word_count FROM posts WHERE id = " + id), 120);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE post_id = " + id +
                   " AND content LIKE '%care119%' AND content LIKE '%Last words.%'"), 1);

  auto rows = list_opportunities_paged(*fx.state->db, site.id, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(std::none_of(rows->begin(), rows->end(), [&](const auto& o) { return o.source_post_id == hostile; }));
  EXPECT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const auto& o) { return o.source_post_id == espresso; }));
}

TEST_F(SyncAgainstThePeers, OneChunkTheProviderAlwaysRefusesNeverJamsLaterSyncs) {
  // Only the text of one chunk holds this word.
  vendor.refuse_embedding_of("refused0");
  add_coffee_posts();
  wp.add({0, "post", "publish", "Refused", "<p>" + words("refused", 60) + "</p>", "refused"});
  ASSERT_NO_FATAL_FAILURE(add_site());

  // The product's steps, the processing one without the retry loop's pauses.
  auto steps = standard_sync_steps();
  steps.process = [](AppHandle& app, AppState& state, std::string_view id, ProgressReporter& reporter) {
    return process_site_content(app, state, id, reporter, testing::fast_options());
  };
  CommandTable table;
  install_sync_commands(table, steps);
  const std::string refusal =
      "OpenAI API error (400 Bad Request): " + vendor.failure_reply(testing::FakeFailure::BadRequest).body;

  auto first = fx.call_on(table, "sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["posts_processed"], 3);
  EXPECT_GT(first.value["chunks_embedded"].get<int>(), 0);
  EXPECT_TRUE(logged("WARN", "Processing completed with warnings: 1 chunks failed to embed (" + refusal +
                                 "). Results may be incomplete."));
  const auto unembedded = [&] {
    return **query_row<std::int64_t>(*fx.state->db, "SELECT COUNT(*) FROM chunks WHERE embedded_at IS NULL",
                                     [](const Statement& row) { return row.int64(0); });
  };
  EXPECT_EQ(unembedded(), 1);

  // Nothing changed: the refused chunk is tried again and refused again; profiling and analysis still run.
  log_buffer()->clear();
  const auto events_before = fx.events_named("sync_progress").size();
  auto second = fx.call_on(table, "sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["posts_processed"], 0);
  EXPECT_EQ(second.value["chunks_embedded"], 0);
  EXPECT_EQ(second.value["site_profile"]["niche"], "coffee");
  EXPECT_TRUE(logged("WARN", "Processing completed with warnings: All 1 chunks failed to embed (" + refusal + ")."));
  EXPECT_EQ(unembedded(), 1);
  auto events = fx.events_named("sync_progress");
  ASSERT_GT(events.size(), events_before);
  EXPECT_EQ(events.back().payload["phase"], "complete");
  EXPECT_EQ(events.back().payload["step_num"], 4);
  EXPECT_TRUE(logged("INFO", "Analysis complete: " + std::to_string(second.value["opportunities_found"].get<std::int64_t>()) +
                                 " opportunities found"));
  auto status = query_row<std::string>(
      *fx.state->db, "SELECT status FROM jobs WHERE site_id = ?1 ORDER BY started_at DESC LIMIT 1",
      [](const Statement& row) { return row.text(0); }, site.id);
  EXPECT_EQ(**status, "completed");
}

TEST_F(SyncAgainstThePeers, AnAnalysisStepWhoseModelFailedSomePostsSucceedsAndSaysHowManyAndWhy) {
  add_coffee_posts();
  ASSERT_NO_FATAL_FAILURE(add_site());
  // Asked for an anchor into the grinder post, the model writes prose; every other answer is as usual.
  const std::string prose = "Sure! A burr grinder is a lovely topic, here are my thoughts on it.";
  vendor.set_chat_responder([prose](const std::string& prompt) {
    if (prompt.starts_with("Find an anchor text phrase") && testing::text_between(prompt, "\nTitle: ", "\n") == "Burr grinders")
      return prose;
    return chat_model(prompt);
  });

  auto synced = fx.call("sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_TRUE(synced.ok) << synced.error();
  EXPECT_EQ(synced.value["opportunities_found"], 1);  // grinders -> espresso
  EXPECT_EQ(synced.value["posts_failed"], 1);
  const std::string reason = synced.value["failure_reason"].get<std::string>();
  EXPECT_TRUE(reason.starts_with("1 of 2 posts were not fully analyzed: OpenAI failed their anchor requests (Failed "
                                 "to parse LLM response: "))
      << reason;
  EXPECT_TRUE(reason.ends_with(" - Response: " + prose +
                               "). The chat model does not answer in the JSON the requests ask for: choose another "
                               "chat model in the AI settings, then analyze the site again; their earlier suggestions "
                               "were kept."))
      << reason;
  EXPECT_TRUE(logged("WARN", "Analysis incomplete: " + reason));
  auto status = query_row<std::string>(
      *fx.state->db, "SELECT status FROM jobs WHERE site_id = ?1 ORDER BY started_at DESC LIMIT 1",
      [](const Statement& row) { return row.text(0); }, site.id);
  EXPECT_EQ(**status, "completed");
}

// A password whose user may edit none of the site's items (a contributor's): every item is stored as readers see
// it, and the sync says why no link can be proposed and what to do, before anything reaches the AI provider.
TEST_F(SyncAgainstThePeers, AnAccountThatMayEditNothingIsToldSo) {
  add_coffee_posts();
  wp.add({0, "page", "publish", "About", "<p>" + words("about", 60) + "</p>", "about"});
  wp.set_can_edit(false);
  ASSERT_NO_FATAL_FAILURE(add_site());
  auto synced = fx.call("sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_FALSE(synced.ok);
  EXPECT_EQ(synced.error(),
            "Permission denied. The WordPress user admin of this Application Password may not edit any of the 3 "
            "published posts and pages of this site, so no link can be proposed or applied. Delete the site and add "
            "it again with an Application Password of a user whose role may edit them, such as an Editor or "
            "Administrator.");
  EXPECT_EQ(vendor.request_count(), 0u);
  auto stored = query_row<std::int64_t>(*fx.state->db, "SELECT COUNT(*) FROM posts WHERE site_id = ?1 AND view_only = 1",
                                        [](const Statement& row) { return row.int64(0); }, site.id);
  EXPECT_EQ(**stored, 3);
  auto job = query_row<std::string>(
      *fx.state->db, "SELECT status || '|' || error FROM jobs WHERE site_id = ?1 ORDER BY started_at DESC LIMIT 1",
      [](const Statement& row) { return row.text(0); }, site.id);
  EXPECT_EQ(**job, "failed|" + synced.error());
  const auto ended = list_finished_jobs(*fx.state);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].error, synced.error());
  EXPECT_FALSE(ended[0].result);
}

TEST_F(SyncAgainstThePeers, AChatModelThatRefusesEveryAnchorRequestFailsTheSyncAndKeepsTheSuggestions) {
  add_coffee_posts();
  ASSERT_NO_FATAL_FAILURE(add_site());
  auto pending = [&] {
    std::set<std::string> ids;
    auto rows = list_opportunities_paged(*fx.state->db, site.id, std::string("pending"), std::nullopt, std::nullopt);
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& o : *rows) ids.insert(o.id);
    return ids;
  };
  auto first = fx.call("sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_TRUE(first.ok) << first.error();
  const auto before = pending();
  ASSERT_FALSE(before.empty());

  // Nothing changed, so the chat model is asked only for the site analysis (which falls back) and the anchors.
  vendor.fail_all(testing::FakeFailure::Unauthorized);
  const auto events_before = fx.events_named("sync_progress").size();
  auto second = fx.call("sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "OpenAI refused the anchor requests (OpenAI Completion error (401 Unauthorized): " +
                                vendor.failure_reply(testing::FakeFailure::Unauthorized).body +
                                "). Check your API key and provider settings, then analyze the site again; the "
                                "earlier suggestions were kept.");
  EXPECT_EQ(pending(), before);
  auto job = query_row<std::string>(
      *fx.state->db, "SELECT status || '|' || error FROM jobs WHERE site_id = ?1 ORDER BY started_at DESC LIMIT 1",
      [](const Statement& row) { return row.text(0); }, site.id);
  EXPECT_EQ(**job, "failed|" + second.error());
  auto events = fx.events_named("sync_progress");
  EXPECT_TRUE(std::none_of(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end(),
                           [](const auto& e) { return e.payload["phase"] == "complete"; }));
}

// The fake renders content as WordPress does ("men's" as "men&#8217;s", "--" as "&#8211;"), so the chunks the
// model reads carry the typographic spelling while the editor's content keeps the typed one. An answer in
// either spelling is proposed, previewed and applied, and the link wraps the raw content's own spelling.
TEST_F(SyncAgainstThePeers, TypographicAndStraightAnswersAreProposedAndAppliedAroundTheRawSpelling) {
  const auto shoes = wp.add({0, "post", "publish", "Trail shoes",
                             "<p>Our men's trail shoes last for years on rocky ground. " + words("shoe", 120) + "</p>",
                             "trail-shoes"});
  const auto debate = wp.add({0, "post", "publish", "Shoe debates",
                              "<p>The trail--shoes debate goes on among runners. " + words("debate", 120) + "</p>",
                              "shoe-debates"});
  const auto grip = wp.add({0, "post", "publish", "Grip soles",
                            "<p>We tested the \"best\" grip soles on wet rock. " + words("grip", 120) + "</p>",
                            "grip-soles"});
  ASSERT_NO_FATAL_FAILURE(add_site());
  // By the target's title: one answer as the chunk spells it, the other as the author typed it.
  const std::map<std::pair<std::string, std::string>, std::string> answers = {
      {{"men", "Shoe debates"}, "men's trail shoes"},
      {{"men", "Grip soles"}, "men\u2019s trail shoes"},
      {{"debate goes", "Trail shoes"}, "trail\u2013shoes debate"},
      {{"debate goes", "Grip soles"}, "trail--shoes debate"},
      {{"grip soles", "Trail shoes"}, "\u201cbest\u201d grip soles"},
      {{"grip soles", "Shoe debates"}, "\"best\" grip soles"}};
  std::vector<std::string> sources;
  vendor.set_chat_responder([&](const std::string& prompt) {
    if (!prompt.starts_with("Find an anchor text phrase")) return chat_model(prompt);
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    for (const auto& [key, anchor] : answers)
      if (key.second == title && source.find(key.first) != std::string::npos)
        return json{{"anchor", anchor}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
    return std::string(R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})");
  });

  auto synced = fx.call("sync_and_analyze_site", json{{"siteId", site.id}});
  ASSERT_TRUE(synced.ok) << synced.error();
  // The chunks hold what a reader sees.
  auto chunk = query_row<std::int64_t>(
      *fx.state->db, "SELECT COUNT(*) FROM chunks WHERE content LIKE '%men\u2019s trail shoes%'",
      [](const Statement& row) { return row.int64(0); });
  EXPECT_EQ(**chunk, 1);
  EXPECT_EQ(synced.value["opportunities_found"], 6);
  for (const auto& line : log_messages("WARN"))
    EXPECT_TRUE(line.find("Rejecting anchor") == std::string::npos && line.find("not found in source chunk") == std::string::npos)
        << line;

  auto rows = list_opportunities_paged(*fx.state->db, site.id, std::string("pending"), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 6u);
  const std::map<std::int64_t, std::string> typed = {
      {shoes, "men's trail shoes"}, {debate, "trail--shoes debate"}, {grip, "\"best\" grip soles"}};
  std::map<std::int64_t, std::string> to_apply;
  for (const auto& o : *rows) {
    auto preview = fx.call("preview_opportunity_apply", json{{"opportunityId", o.id}});
    ASSERT_TRUE(preview.ok) << preview.error();
    EXPECT_EQ(preview.value["can_apply"], true) << o.keyword << ": " << preview.value.dump();
    EXPECT_NE(preview.value["modified_excerpt"].get<std::string>().find("\">" + typed.at(o.source_post_id) + "</a>"),
              std::string::npos)
        << preview.value.dump();
    to_apply.emplace(o.source_post_id, o.id);  // one link per source: the second would stand in the first
  }
  ASSERT_EQ(to_apply.size(), 3u);
  for (const auto& [source, id] : to_apply) {
    const std::string before = wp.item(source)->content;
    auto applied = fx.call("apply_opportunity", json{{"opportunityId", id}});
    ASSERT_TRUE(applied.ok) << applied.error();
    EXPECT_EQ(applied.value["success"], true) << applied.value.dump();
    const std::string after = wp.item(source)->content;
    const std::string& text = typed.at(source);
    const auto at = after.find("\">" + text + "</a>");
    ASSERT_NE(at, std::string::npos) << after;
    // Only the link was added: the raw spelling stays as the author typed it.
    const auto start = after.rfind("<a href=\"", at);
    std::string unlinked = after;
    unlinked.erase(at + 2 + text.size(), 4).erase(start, at + 2 - start);
    EXPECT_EQ(unlinked, before);
  }
}

}  // namespace
}  // namespace orvane::pipeline

/*
 * Runs the search for internal link suggestions against a seeded database, a vector index and a
 * faked chat provider, and checks what is stored, logged, reported and left alone. A test seeds
 * posts whose vectors fix their similarities, then starts a run through the analyze_site command,
 * which also keeps a job and sends events, or calls run_opportunity_analysis directly with its own
 * chat, reporter and retry recorder. A run compares the chunks of source posts with those of other
 * posts, filters the hits, asks the model for an anchor, checks the answer and stores a pending
 * row. Much of the checking concerns pending rows of earlier runs: they are withdrawn where the
 * run could redo them and kept where it failed.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_fixture.hpp"
#include "analyzer/anchor_rules.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/opportunity_analysis.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "support/ai_fakes.hpp"
#include "support/collection_damage.hpp"
#include "vector/collection_name.hpp"

namespace orvane::analyzer {
namespace {

using namespace orvane::testing;
using nlohmann::json;

// Both texts hold "trail shoes", so one fixed reply is a valid anchor for either chunk. The rest
// differs, which lets the stored context show which chunk led to a target.
constexpr const char* kChunkA = "We compare trail shoes for every runner on rough ground.";
constexpr const char* kChunkB = "More about trail shoes and the socks that go with them.";

// An app with one site, and an OpenAI fake that the app does not use until use_openai is called.
// Tests that hand a ScriptedChat to run_opportunity_analysis leave the fake and the provider
// settings alone.
class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buffer is shared beyond one test, and some tests expect no warning at all, so lines left
    // by an earlier test must go first.
    log_buffer()->clear();
    site = fx.insert_site("", "Site", kSeedSiteUrl);
    // A service of this test's own: no other suite's keys are read, none of ours are left for them.
    fx.state->secret_service = "com.orvane.analysis-test." + new_uuid_v4();
  }

  // The OpenAI fake as the configured provider, answering every chat with `reply`.
  void use_openai(const std::string& reply) {
    // Held in a member because the redirect has to last for the whole test, not just for this
    // call.
    redirect = openai.redirect();
    auto& db = *fx.state->db;
    ASSERT_TRUE(set_setting_value(db, "ai_provider", "openai").has_value());
    ASSERT_TRUE(set_setting_value(db, "openai_api_key", "sk-test").has_value());
    openai.set_chat_text(reply);
  }

  // One source (post 1) whose two chunks find: post 2 (0.9, 80 words), post 3 (too short), post 4 (already
  // linked from post 1), post 5 (99 words, from the second chunk), post 6 (similarity 0.3); post 7 is a
  // source without chunks.
  void seed_filter_site() {
    // Post 1 searches with two orthogonal vectors, so each target is found from one chunk: posts
    // 2, 3 and 4 from the first, 5 and 6 from the second. Post 3 has the highest similarity of
    // all, 0.95, so its absence from the results comes from its 40 words and not from its vector.
    // Posts 2 to 6 stay under the 100 words a source needs, which leaves posts 1 and 7 as the
    // sources and makes the request count depend on post 1 alone.
    seed_site(fx, site,
              {{1, 300, "<h2>Guide</h2><p>We compare trail shoes for every runner.</p>", {{kChunkA, axis(0)}, {kChunkB, axis(1)}}},
               {2, 80, "", {{"Post two text", toward(0, 0.9f, 2)}}},
               {3, 40, "", {{"Post three text", toward(0, 0.95f, 3)}}},
               {4, 60, "", {{"Post four text", toward(0, 0.85f, 4)}}},
               {5, 99, "", {{"Post five text", toward(1, 0.8f, 5)}}},
               {6, 70, "", {{"Post six text", toward(1, 0.3f, 6)}}},
               {7, 300, "", {}}});
    // The link from post 1 to post 4 is stored as a row, not written in post 1's HTML, so it is
    // this row that rules post 4 out.
    ExistingLink link{new_uuid_v4(), site, 1, 4, seed_permalink(4), "four", true, "2024-01-01T00:00:00Z"};
    ASSERT_TRUE(upsert_existing_link(*fx.state->db, link).has_value());
  }

  // Without a status the rows of every status come back, the withdrawn ones included, so an empty
  // result means that nothing was ever stored for the site.
  std::vector<Opportunity> rows(const std::optional<std::string>& status = std::nullopt) {
    // The limit lies far above the 1200 rows of the largest test, so one page holds everything. A
    // failed query is reported with EXPECT, since ASSERT cannot be used in a function that returns
    // a value.
    auto listed = list_opportunities_paged(*fx.state->db, site, status, std::nullopt, 100000);
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<Opportunity>{};
  }

  // Sorting by rowid gives the order of insertion, which neither the row ids nor the created_at
  // texts would show reliably. Withdrawing changes a row's status and does not remove it, so
  // rowids are not handed out again between runs.
  std::vector<std::int64_t> pending_targets_in_insert_order() {
    std::vector<std::int64_t> out;
    auto r = query_rows<std::int64_t>(
        *fx.state->db, "SELECT target_post_id FROM opportunities WHERE site_id = ?1 AND status = 'pending' ORDER BY rowid",
        [](const Statement& row) { return row.int64(0); }, site);
    EXPECT_TRUE(r.has_value());
    return r ? *r : out;
  }

  // The column name is joined into the SQL because a name cannot be bound as a parameter. With
  // several jobs for the site the query does not fix which one answers, so a test either runs the
  // command once or expects the same value of each job.
  std::optional<std::string> job_field(const std::string& column) {
    auto r = query_row<std::optional<std::string>>(
        *fx.state->db, "SELECT " + column + " FROM jobs WHERE site_id = ?1", [](const Statement& row) { return row.optional_text(0); },
        site);
    // There are two layers to open, a failed query and a missing row, and the value itself may
    // still be NULL. All three end as nullopt, so a comparison with an expected text fails instead
    // of crashing.
    return r && *r ? **r : std::nullopt;
  }

  // Members are destroyed in reverse order: first the redirect, then the fake, and the app last.
  // Moving the redirect above the fake would leave the app pointed at a server that is already
  // gone.
  AppFixture fx;
  std::string site;
  OpenAiFake openai;
  std::unique_ptr<ScopedEnv> redirect;
};

// Turns the recorded analyze_progress events back into Report values, so that the command's events
// can be compared with the same kind of list a RecordingReporter collects. Other events are
// skipped and the order is kept.
std::vector<Report> analyze_reports(const std::vector<RecordedEvent>& events) {
  std::vector<Report> out;
  for (const auto& e : events)
    if (e.name == "analyze_progress")
      out.push_back({e.payload["phase"], e.payload["current"], e.payload["total"], e.payload["message"]});
  return out;
}

// The full path through the command: of the five posts with vectors, posts 2 and 5 pass the
// filters, each costs one chat request, and each becomes a pending row. The reply, job, events and
// log lines must all tell the same numbers.
TEST_F(AnalysisTest, FindsFiltersScoresAndStoresThroughTheCommand) {
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();
  // Post 6 has a similarity of 0.3 and is not proposed again, so this row can only end as
  // withdrawn. The row of the other site below uses the same kind of post ids, which shows that
  // withdrawing looks at the site and not just at the ids.
  const auto earlier = seed_opportunity(fx, site, 1, 6, "pending");
  const auto other_site = fx.insert_site("", "Other", "https://other.test");
  const auto elsewhere = seed_opportunity(fx, other_site, 1, 2, "pending");

  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(answer.ok) << answer.error();
  // Comparing the dumped text is stricter than comparing the values, because 2 and 2.0 are equal
  // as JSON values but not as text. Ten chunks searched with seven stored means that a chunk
  // counts again for each search that meets it. Post 7 has no chunks and is not counted as
  // analyzed.
  EXPECT_EQ(answer.value.dump(),
            json({{"site_id", site}, {"opportunities_found", 2}, {"posts_analyzed", 1}, {"chunks_searched", 10},
                  {"posts_failed", 0}, {"failure_reason", nullptr}}).dump());

  const auto pending = rows(std::string("pending"));
  ASSERT_EQ(pending.size(), 2u);
  std::map<std::int64_t, Opportunity> by_target;
  // Keyed by target, because the two requests run side by side and either may be stored first. The
  // size check above makes sure that no duplicate target is hidden by the map.
  for (const auto& o : pending) by_target[o.target_post_id] = o;
  ASSERT_EQ(by_target.count(2), 1u);
  ASSERT_EQ(by_target.count(5), 1u);
  for (const auto& [target, o] : by_target) {
    EXPECT_EQ(o.source_post_id, 1);
    EXPECT_EQ(o.keyword, "trail shoes");
    EXPECT_EQ(o.ai_reasoning, std::optional<std::string>("fits"));
    EXPECT_TRUE(parse_rfc3339(o.created_at).has_value());
    EXPECT_FALSE(o.applied_at.has_value());
  }
  // The context is the text of the chunk that found the target, so post 2 carries the first chunk
  // and post 5 the second.
  EXPECT_EQ(by_target[2].context, std::optional<std::string>(kChunkA));
  EXPECT_EQ(by_target[5].context, std::optional<std::string>(kChunkB));
  // For post 2 this is (0.16 + 0.5) * 0.1 = 0.066 for the lengths, 0.9 * 0.4 = 0.36 for the
  // similarity and 0.35 for the rest, 0.776 in all. For post 5 it is 0.0698 + 0.32 + 0.35 =
  // 0.7398. The source counts as 250 words here although it was seeded with 300. The tolerance
  // covers similarities computed in float.
  EXPECT_NEAR(*by_target[2].score, (80 / 500.0 + 250 / 500.0) * 0.1 + 0.9 * 0.4 + 0.2 + 0.15, 1e-5);
  EXPECT_NEAR(*by_target[5].score, (99 / 500.0 + 250 / 500.0) * 0.1 + 0.8 * 0.4 + 0.2 + 0.15, 1e-5);

  // A withdrawn suggestion stays in the table with the status "deleted", so it can still be
  // fetched by its id.
  auto before = get_opportunity(*fx.state->db, earlier);
  EXPECT_EQ((*before)->status, "deleted");
  EXPECT_EQ((*get_opportunity(*fx.state->db, elsewhere))->status, "pending");

  // The total of 2 counts posts 1 and 7 as sources. Post 7 has no chunks and gets no "Analyzed
  // 2/2" line, so the closing report follows directly on the one for post 1.
  EXPECT_EQ(analyze_reports(fx.events()),
            (std::vector<Report>{{"analyzing", 0, 2, "Starting analysis..."},
                                 {"analyzing", 1, 2, "Analyzed 1/2 posts, found 2 opportunities"},
                                 {"analyzing", 2, 2, "Complete! Found 2 opportunities"}}));
  // One event for both rows, with their sum, not one event for each row. Together with the three
  // progress events that makes the four checked below, so no other event may be sent.
  const auto created = fx.events_named("opportunities_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].payload.dump(), json({{"site_id", site}, {"count", 2}}).dump());
  EXPECT_EQ(fx.events().size(), 4u);
  EXPECT_EQ(openai.request_count(), 2u);
  EXPECT_EQ(job_field("status"), std::optional<std::string>("completed"));
  EXPECT_EQ(job_field("job_type"), std::optional<std::string>("analyzing"));

  // The seven chunks are the two of post 1 and one each of posts 2 to 6.
  const auto info = logged("INFO");
  for (const std::string& line : {"Starting analysis for site: " + site, std::string("Analyze using provider=OpenAI, embedding_dim=1536"),
                                 "Found 7 chunks for site " + site, std::string("Analysis complete: 2 opportunities from 1 posts")})
    EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
}

// Posts 2 and 5 are the two targets that would otherwise pass, and each already has a row the user
// acted on. Zero requests shows that such pairs are dropped before the provider is asked, not
// after a paid answer.
TEST_F(AnalysisTest, PairsTheUserDecidedOnAreNotProposedAgain) {
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();
  const auto approved = seed_opportunity(fx, site, 1, 2, "approved");
  const auto applied = seed_opportunity(fx, site, 1, 5, "applied");
  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["opportunities_found"], 0);
  EXPECT_EQ(openai.request_count(), 0u);
  EXPECT_EQ((*get_opportunity(*fx.state->db, approved))->status, "approved");
  EXPECT_EQ((*get_opportunity(*fx.state->db, applied))->status, "applied");
  EXPECT_TRUE(rows(std::string("pending")).empty());
}

// A post no link may be written into is a target like any other, but never a source: preview and apply
// would refuse its suggestions. That is one the site's password may not edit (listed by WordPress only as
// readers see it), and a row stored before the crawl kept the editable form (neither flag set). Its earlier
// suggestions are withdrawn.
class NoLinkSourceTest : public AnalysisTest, public ::testing::WithParamInterface<const char*> {};

// The mark goes on post 2 first, which must still be found as a target, and then on post 1, which
// must stop being a source. The first run is needed for the second half as well: it leaves the two
// pending rows whose withdrawal the second run has to show.
TEST_P(NoLinkSourceTest, APostNoLinkMayBeWrittenIntoIsATargetButNeverASource) {
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();
  const std::string update = std::string("UPDATE posts SET ") + GetParam() + " WHERE site_id = ?1 AND id = ?2";
  ASSERT_TRUE(execute(*fx.state->db, update, site, 2));
  auto first = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["opportunities_found"], 2);
  EXPECT_EQ(pending_targets_in_insert_order().size(), 2u);

  ASSERT_TRUE(execute(*fx.state->db, update, site, 1));
  // Confirms that the mark really makes the post refuse links. Without it, the empty second run
  // could have some other cause.
  EXPECT_FALSE(takes_links(**get_post(*fx.state->db, site, 1)));
  // The fake's counter runs on over both runs, so the second is checked against the count after
  // the first.
  const auto asked = openai.request_count();
  auto second = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["opportunities_found"], 0);
  EXPECT_EQ(second.value["posts_analyzed"], 0);
  EXPECT_EQ(openai.request_count(), asked);
  EXPECT_TRUE(rows(std::string("pending")).empty());
}

// The values are pieces of SQL put after SET. They contain spaces and "=", which a test name may
// not, so names are chosen by position; a new or reordered value needs this function changed with
// it.
INSTANTIATE_TEST_SUITE_P(Marks, NoLinkSourceTest, ::testing::Values("view_only = 1", "content_editable = NULL"),
                         [](const auto& info) { return std::string(info.index == 0 ? "view_only" : "no_editable_form"); });

// A post that takes no part (no longer published, or protected) is neither a source nor a target, though the
// index may still hold its vectors until the next rebuild: no request to the provider holds its text.
class AbsentPostTest : public AnalysisTest, public ::testing::WithParamInterface<const char*> {};

// Post 2 is marked after seeding, so its vector is still in the index and the search can still
// meet it. The run has to drop it by looking at the post, which leaves post 5 as the one target.
TEST_P(AbsentPostTest, APostThatTakesNoPartIsNoSourceNoTargetAndNoneOfItsTextIsSent) {
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();
  const std::string update = std::string("UPDATE posts SET ") + GetParam() + " WHERE site_id = ?1 AND id = ?2";
  ASSERT_TRUE(execute(*fx.state->db, update, site, 2));
  auto first = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(pending_targets_in_insert_order(), std::vector<std::int64_t>{5});
  // Without at least one request the loop below would check nothing and pass.
  ASSERT_GT(openai.request_count(), 0u);
  for (const auto& request : openai.requests()) EXPECT_EQ(request.body.find("Post two text"), std::string::npos);

  // As the source: nothing is asked at all.
  ASSERT_TRUE(execute(*fx.state->db, update, site, 1));
  // The first run asked about post 5, so the counter has to start again before zero can be
  // expected.
  openai.clear_requests();
  auto second = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["posts_analyzed"], 0);
  EXPECT_EQ(openai.request_count(), 0u);
  EXPECT_TRUE(rows(std::string("pending")).empty());
}

INSTANTIATE_TEST_SUITE_P(Marks, AbsentPostTest, ::testing::Values("unpublished = 1", "is_protected = 1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "unpublished" : "protected"); });

// The parameter picks a case of the switch below. Each case sets up a site that lacks one thing a
// run needs: the vector store, the chunks, the posts, or the API key.
class AnalysisFailureTest : public AnalysisTest, public ::testing::WithParamInterface<int> {};

TEST_P(AnalysisFailureTest, EndsTheJobWithTheTextAndKeepsPendingRows) {
  use_openai(anchor_reply("trail shoes"));
  std::string expected;
  // Case 0 has a post and a chunk but no vector store. Cases 1 and 2 create an empty vectors
  // directory to get past that check; case 1 then has a post without chunks, and case 2 a chunk
  // whose post has no row. Case 3 has a complete site and takes away the key that use_openai
  // stored.
  switch (GetParam()) {
    case 0:
      seed_site(fx, site, {{1, 300, "", {{kChunkA, axis(0)}}}}, false);
      expected = "Vector store error: Vector store not initialized. Please process and embed content first.";
      break;
    case 1:
      seed_site(fx, site, {{1, 300, "", {}}}, false);
      std::filesystem::create_directories(fx.data_dir() / "vectors");
      expected = "No embedded content found. Please run content processing first.";
      break;
    case 2: {
      std::filesystem::create_directories(fx.data_dir() / "vectors");
      Chunk c;
      c.id = site + "_1_0";
      c.site_id = site;
      c.post_id = 1;
      c.content = "x";
      c.content_hash = "h";
      c.created_at = "2024-01-01T00:00:00Z";
      ASSERT_TRUE(upsert_chunk(*fx.state->db, c).has_value());
      expected = "No content to analyze. Please crawl the site first.";
      break;
    }
    case 3:
      seed_filter_site();
      ASSERT_TRUE(delete_setting_value(*fx.state->db, "openai_api_key").has_value());
      expected = "AI provider error: OpenAI API key not configured. Please add it in Settings.";
      break;
  }
  // The row stands for an earlier run's work. All four failures must come before the step that
  // withdraws pending rows, or the user would lose suggestions to a run that could not replace
  // them.
  const auto earlier = seed_opportunity(fx, site, 1, 2, "pending");
  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), expected);
  EXPECT_EQ((*get_opportunity(*fx.state->db, earlier))->status, "pending");
  EXPECT_EQ(job_field("status"), std::optional<std::string>("failed"));
  EXPECT_EQ(job_field("error"), std::optional<std::string>(expected));
  // These checks also come before the first progress report, so not even "Starting analysis..." is
  // sent.
  EXPECT_TRUE(fx.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AnalysisFailureTest, ::testing::Values(0, 1, 2, 3));

// Both calls fail before the analysis itself: one because a job cannot be stored for a site that
// does not exist, the other because the argument is missing. The job is stored first, which is why
// the unknown site shows up as a job error.
TEST_F(AnalysisTest, UnknownSiteAndMissingArgumentStopBeforeAnyWork) {
  use_openai(anchor_reply("trail shoes"));
  auto unknown = fx.call("analyze_site", json{{"siteId", new_uuid_v4()}});
  ASSERT_FALSE(unknown.ok);
  // A match at position 0 means that the text starts with these words. What follows comes from the
  // database and is left open.
  EXPECT_EQ(unknown.error().rfind("Failed to persist job: ", 0), 0u) << unknown.error();
  auto missing = fx.call("analyze_site", json::object());
  EXPECT_EQ(missing.error(), "invalid args `siteId` for command `analyze_site`: command analyze_site missing required key siteId");
  EXPECT_TRUE(fx.events().empty());
  EXPECT_EQ(openai.request_count(), 0u);
}

// Five targets pass, with similarities from 0.85 for post 2 down to 0.65 for post 6, and storing
// the third one fails. The run must stop with the database's text and keep the two rows already
// written, so the rows of a run do not share one transaction that is rolled back.
TEST_F(AnalysisTest, StorageFailureEndsTheRunAndKeepsWhatWasStored) {
  use_openai(anchor_reply("trail shoes"));
  std::vector<SeedPost> posts = {{1, 300, "<p>We compare trail shoes for every runner.</p>", {{kChunkA, axis(0)}}}};
  for (std::int64_t id = 2; id <= 6; ++id)
    posts.push_back({id, 80, "", {{"text", toward(0, 0.95f - 0.05f * static_cast<float>(id), static_cast<std::size_t>(id))}}});
  seed_site(fx, site, posts);
  const auto earlier = seed_opportunity(fx, site, 1, 6, "pending");
  // The trigger refuses an insert once two rows are pending. The earlier row must be withdrawn
  // before that point: if it were still pending, it would count as one of the two, and the second
  // insert would fail instead of the third.
  ASSERT_TRUE(execute(*fx.state->db,
                      "CREATE TRIGGER third_fails BEFORE INSERT ON opportunities "
                      "WHEN (SELECT COUNT(*) FROM opportunities WHERE status = 'pending') >= 2 "
                      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END")
                  .has_value());
  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Database error: disk is full");
  EXPECT_EQ(rows(std::string("pending")).size(), 2u);
  EXPECT_EQ((*get_opportunity(*fx.state->db, earlier))->status, "deleted");
  EXPECT_EQ(job_field("status"), std::optional<std::string>("failed"));
}

// A source post with chunk `kChunkA` whose targets (posts 2...) are found in id order.
std::vector<SeedPost> one_source(const std::string& raw, const std::string& chunk, int targets) {
  // The chunk text and the HTML are given separately, so a test can let them disagree about what
  // is prose and what is a heading, link or hidden text.
  std::vector<SeedPost> posts = {{1, 300, raw, {{chunk, axis(0)}}}};
  for (int i = 0; i < targets; ++i) {
    const std::int64_t id = 2 + i;
    // Similarity falls by 0.05 for each target, from 0.95 for post 2 to 0.70 for post 7 when there
    // are six. The search ranks by similarity, so the candidates come in the order of their ids,
    // and tests can say which one is the third or the sixth.
    posts.push_back({id, 80, "", {{"target " + std::to_string(id), toward(0, 0.95f - 0.05f * i, 1 + i)}}});
  }
  return posts;
}

// Each reply fails in its own way: a heading, a phrase already linked, a cut-off word and a text
// that is not JSON. The first is good apart from the blanks around it, which are trimmed. Post 7's
// reply would be accepted too, so a second stored row would mean that the limit of five candidates
// for a source no longer holds.
TEST_F(AnalysisTest, ProposalsThatDoNotHoldAreDropped) {
  const std::string chunk = "## Trail Running Guide\nPick trail shoes with grip. Our rain jacket is light. See the tent review.";
  const std::string raw =
      "<h2>Trail Running Guide</h2><p>Pick trail shoes with grip. Our <a href=\"/j\">rain jacket</a> is light. "
      "See the tent review.</p>";
  seed_site(fx, site, one_source(raw, chunk, 6));
  const std::map<std::string, std::string> replies = {{"Post 2", anchor_reply("  trail shoes \n")},
                                                      {"Post 3", anchor_reply("trail running guide")},
                                                      {"Post 4", anchor_reply("rain jacket")},
                                                      {"Post 5", anchor_reply("tent revie")},
                                                      {"Post 6", "Sure! Here it is."},
                                                      {"Post 7", anchor_reply("the tent review")}};
  // The prompt names its target by title, and the title picks the reply, so the answers do not
  // depend on the order in which requests start. A title missing from the map makes at() throw, so
  // each candidate that may be asked about needs an entry.
  auto chat = std::make_shared<ScriptedChat>(
      [&](const std::string& prompt) { return ai::AiResult<std::string>(replies.at(prompt_title(prompt))); });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  // One unreadable reply among five does not fail the run, because the other requests were
  // answered in the expected form.
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 1);
  EXPECT_EQ(chat->calls(), 5);  // the sixth candidate is never sent
  for (const auto& prompt : chat->prompts()) EXPECT_NE(prompt_title(prompt), "Post 7");

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].target_post_id, 2);
  EXPECT_EQ(stored[0].keyword, "trail shoes");
  EXPECT_NEAR(*stored[0].score, opportunity_score(0.95f, 250, 80, "trail shoes"), 1e-5);

  // The last text quotes the JSON library's own parse message, so a change in that library's
  // wording has to be followed here.
  const auto warnings = logged("WARN");
  for (const char* line :
       {"Rejecting anchor 'trail running guide' - appears in heading",
        "Rejecting anchor 'rain jacket' - not linkable in source HTML: Keyword 'rain jacket' is already inside an "
        "existing link",
        "LLM returned anchor 'tent revie' not found in source chunk",
        "LLM anchor discovery failed: Failed to parse LLM response: [json.exception.parse_error.101] parse error at "
        "line 1, column 1: syntax error while parsing value - invalid literal; last read: 'S' - Response: Sure! Here it is."})
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), line), warnings.end()) << line;
}

// The chunk's text may come from places a reader does not see as prose; the source's HTML decides, by the same
// rule apply follows: a hidden element, an inline display:none, code and shortcode-enclosed content are not
// linkable, so no row is stored for them.
TEST_F(AnalysisTest, AnchorsOnlyInHiddenCodeOrEnclosedTextAreNotProposed) {
  // Every phrase stands in the chunk as whole words, so the check against the chunk passes for all
  // five. What decides is the HTML, where just the last phrase is in a visible paragraph outside a
  // link.
  const std::string chunk = "Pick trail shoes with grip. Our rain jacket is light. Add stove fuel. Buy a camp chair. "
                            "See the tent review.";
  const std::string raw =
      "<div hidden><p>Pick trail shoes with grip.</p></div><p style=\"display: none\">Our rain jacket is light.</p>"
      "<pre class=\"wp-block-code\"><code>Add stove fuel.</code></pre><a class=\"shop\" href=\"/shop/\">Buy a camp chair.</a>"
      "<p>See the tent review.</p>";
  seed_site(fx, site, one_source(raw, chunk, 5));
  const std::map<std::string, std::string> replies = {{"Post 2", anchor_reply("trail shoes")},
                                                      {"Post 3", anchor_reply("rain jacket")},
                                                      {"Post 4", anchor_reply("stove fuel")},
                                                      {"Post 5", anchor_reply("camp chair")},
                                                      {"Post 6", anchor_reply("tent review")}};
  auto chat = std::make_shared<ScriptedChat>(
      [&](const std::string& prompt) { return ai::AiResult<std::string>(replies.at(prompt_title(prompt))); });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 1);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].keyword, "tent review");
  const auto warnings = logged("WARN");
  // The camp chair is visible text but stands inside a link, so its reason differs from the other
  // three, which have no place where a link could go.
  const std::pair<const char*, Unlinkable> refused[] = {{"trail shoes", Unlinkable::NoLinkPlace},
                                                        {"rain jacket", Unlinkable::NoLinkPlace},
                                                        {"stove fuel", Unlinkable::NoLinkPlace},
                                                        {"camp chair", Unlinkable::InLink}};
  // The expected line is built with unlinkable_text, so its wording may change without touching
  // this test; the choice of reason and the words around it may not.
  for (const auto& [anchor, why] : refused) {
    const std::string line = std::string("Rejecting anchor '") + anchor +
                             "' - not linkable in source HTML: " + unlinkable_text(why, anchor);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), line), warnings.end()) << line;
  }
}

// The first anchor is empty once trimmed. The other two name a phrase that is in both the chunk
// and the HTML, so it is the number given with the reply, 0.5 or 0.0, that makes them refused.
// Unlike an anchor that fails a check against the text, these are ordinary answers and leave no
// warning.
TEST_F(AnalysisTest, BlankAnchorsAndRefusedRepliesStoreNothing) {
  seed_site(fx, site, one_source("<p>We compare trail shoes.</p>", kChunkA, 3));
  const std::map<std::string, std::string> replies = {{"Post 2", anchor_reply(" \t ")},
                                                      {"Post 3", anchor_reply("trail shoes", 0.5)},
                                                      {"Post 4", anchor_reply("trail shoes", 0.0) }};
  auto chat = std::make_shared<ScriptedChat>(
      [&](const std::string& prompt) { return ai::AiResult<std::string>(replies.at(prompt_title(prompt))); });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 0);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(logged("WARN").empty());
}

// The stored context shows the occurrence that passed as whole words, not an earlier one inside a longer word.
TEST_F(AnalysisTest, ContextIsCutAroundTheWholeWordOccurrence) {
  // A plain search for "run" would stop at the start of "Running" and cut the context from the
  // first paragraph. The word stands alone in the second paragraph, so that paragraph is the
  // expected context.
  const std::string chunk = "Running in the rain is fun.\n\nWe run every morning before work.";
  seed_site(fx, site, one_source("<p>Running in the rain is fun.</p><p>We run every morning before work.</p>", chunk, 1));
  auto chat = std::make_shared<ScriptedChat>([](const std::string&) { return ai::AiResult<std::string>(anchor_reply("run")); });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].context, std::optional<std::string>("We run every morning before work."));
}

// Post 4 is the third candidate and is released first, so it can only answer if three requests are
// open at once. Its answer makes room for post 5, and post 2's answer for post 6, which is then
// released before posts 3 and 5.
TEST_F(AnalysisTest, DiscoveriesRunThreeAtATimeAndAreHandledInFinishOrder) {
  seed_site(fx, site, one_source("<p>We compare trail shoes for every runner.</p>", kChunkA, 5));
  // Candidates are posts 2..6 in that order; they finish as the third, first, fifth, second, fourth. A
  // conductor lets one request answer at a time, once it has started, and leaves the analysis time to take
  // the answer in before the next.
  const std::vector<std::string> finish_order = {"Post 4", "Post 2", "Post 6", "Post 3", "Post 5"};
  // The mutex guards the set, the released title and both counters, which the chat threads and the
  // conductor share. They are locals captured by reference, so no thread may outlive this test
  // body.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> started;
  std::string released;
  int in_flight = 0;
  int most_in_flight = 0;
  auto chat = std::make_shared<ScriptedChat>([&](const std::string& prompt) {
    const std::string title = prompt_title(prompt);
    std::unique_lock lock(mutex);
    started.insert(title);
    // Counted under the lock and before the wait, so requests that are open together are all seen.
    // Waiting gives the lock back, which lets the next request come in and be counted.
    most_in_flight = std::max(most_in_flight, ++in_flight);
    changed.notify_all();
    // The time limit turns a missed release into a failed test instead of a hang.
    const bool answered = changed.wait_for(lock, std::chrono::seconds(20), [&] { return released == title; });
    --in_flight;
    if (!answered) return ai::AiResult<std::string>(tl::unexpected(std::string("never released")));
    return ai::AiResult<std::string>(anchor_reply("trail shoes"));
  });
  std::thread conductor([&] {
    for (const auto& title : finish_order) {
      {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return started.count(title) > 0; });
        // There is one slot for the released title. The next title overwrites it, so a request
        // that has not woken by then would miss its turn; the pause after this block gives it
        // time.
        released = title;
        changed.notify_all();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  // Joined before the first ASSERT, because a failing ASSERT returns at once, and destroying a
  // thread that has not been joined ends the whole program.
  conductor.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 5);
  EXPECT_EQ(most_in_flight, 3);
  // Rows are written as answers arrive, so the order of insertion is the finish order and not the
  // candidates' order of 2 to 6.
  EXPECT_EQ(pending_targets_in_insert_order(), (std::vector<std::int64_t>{4, 2, 6, 3, 5}));
}

// Reports come after sources 1, 4, 7 and so on, and after the last one; with five sources that is
// 1, 4 and 5, followed by the closing report. The find belongs to source 2, so the count is 0 in
// the first report and 1 from the second on.
TEST_F(AnalysisTest, ReportsAfterEveryThirdSourceAndTheLastWithTheRunningCount) {
  // Five sources on axes of their own (never each other's candidates); only the second finds post 10.
  std::vector<SeedPost> posts;
  for (std::int64_t id = 1; id <= 5; ++id)
    posts.push_back({id, 300, "<p>We compare trail shoes.</p>", {{kChunkA, axis(static_cast<std::size_t>(id - 1))}}});
  // Lies near the vector of source 2 alone. With 80 words it is no source itself, so the total
  // stays at five.
  posts.push_back({10, 80, "", {{"target", toward(1, 0.9f, 6)}}});
  seed_site(fx, site, posts);
  auto chat = std::make_shared<ScriptedChat>([](const std::string&) { return ai::AiResult<std::string>(anchor_reply("trail shoes")); });
  RecordedRetry retry;
  RecordingReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(reporter.reports, (std::vector<Report>{{"analyzing", 0, 5, "Starting analysis..."},
                                                   {"analyzing", 1, 5, "Analyzed 1/5 posts, found 0 opportunities"},
                                                   {"analyzing", 4, 5, "Analyzed 4/5 posts, found 1 opportunities"},
                                                   {"analyzing", 5, 5, "Analyzed 5/5 posts, found 1 opportunities"},
                                                   {"analyzing", 5, 5, "Complete! Found 1 opportunities"}}));
  // There is one event for each "Analyzed" report that has something to count, here at 4 and at 5.
  // Both say 1 although a single row was stored, so the count is the running total and must not be
  // added up by a listener.
  const auto created = fx.events_named("opportunities_created");
  ASSERT_EQ(created.size(), 2u);
  for (const auto& e : created) EXPECT_EQ(e.payload["count"], 1);
  EXPECT_EQ(result->posts_analyzed, 5);
}

// The seventh source is both a third one and the last, and must be reported once: the second 7 in
// the list is the closing report. Post 4 has exactly 100 words and counts as a source, while post
// 8 with 99 does not.
TEST_F(AnalysisTest, SevenSourcesReportAtOneFourAndSeven) {
  std::vector<SeedPost> posts;
  for (std::int64_t id = 1; id <= 7; ++id)
    posts.push_back({id, id == 4 ? 100 : 300, "", {{kChunkA, axis(static_cast<std::size_t>(id - 1))}}});
  posts.push_back({8, 99, "", {{kChunkA, {}}}});  // 99 words: never a source; no stored vector either
  seed_site(fx, site, posts);
  auto chat = std::make_shared<ScriptedChat>([](const std::string&) { return ai::AiResult<std::string>(anchor_reply("x")); });
  RecordedRetry retry;
  RecordingReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  std::vector<std::uint32_t> currents;
  for (const auto& r : reporter.reports) currents.push_back(r.current);
  EXPECT_EQ(currents, (std::vector<std::uint32_t>{0, 1, 4, 7, 7}));
  EXPECT_EQ(result->posts_analyzed, 7);
  // The sources' vectors are orthogonal to each other, so no pair is similar enough and the model
  // is never asked.
  EXPECT_EQ(chat->calls(), 0);
  EXPECT_TRUE(fx.events_named("opportunities_created").empty());
}

TEST_F(AnalysisTest, ClearingWithdrawsEveryPendingRowOfTheSiteInPasses) {
  // 1200 single-row updates: durability is not what this test is about, so commits skip the disk flush.
  ASSERT_TRUE(execute(*fx.state->db, "PRAGMA synchronous = OFF").has_value());
  // The recursive query counts from 1 to 1200 and writes one pending row for each number, with ids
  // o1 to o1200. A clear that stopped after its first page of rows would leave some of them
  // pending.
  ASSERT_TRUE(execute(*fx.state->db,
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                      "INSERT INTO opportunities (id, site_id, source_post_id, target_post_id, keyword, score, status, created_at) "
                      "SELECT 'o' || i, ?1, 1, i, 'k', i * 1.0, 'pending', 'now' FROM n",
                      site)
                  .has_value());
  // The approved row shares source and target with one of the 1200, so it is the status alone that
  // spares it.
  const auto kept = seed_opportunity(fx, site, 1, 2, "approved");
  ASSERT_TRUE(clear_pending_opportunities(*fx.state->db, site).has_value());
  EXPECT_TRUE(rows(std::string("pending")).empty());
  EXPECT_EQ(rows(std::string("deleted")).size(), 1200u);
  EXPECT_EQ((*get_opportunity(*fx.state->db, kept))->status, "approved");
  EXPECT_TRUE(logged("WARN").empty());
}

// ---- What a run could not redo it does not withdraw.

class DamagedIndexTest : public AnalysisTest, public ::testing::WithParamInterface<CollectionDamage> {
 protected:
  // A function and not a member, because the directory name depends on the site id, which is not
  // known before SetUp has run.
  std::filesystem::path collection_dir() const { return fx.data_dir() / "vectors" / vector::collection_name(site); }
  // The row must exist: the result is opened twice without a check, so an unknown id is an error
  // in the test itself.
  std::string status_of(const std::string& id) { return (*get_opportunity(*fx.state->db, id))->status; }
};

// The damage is done after seeding, so the embeddings in the database are still whole and the
// index can be built again from them. The same numbers as on an undamaged site, 2 found and 10
// searched, show that no vector was lost on the way.
TEST_P(DamagedIndexTest, IsRebuiltFromTheStoredEmbeddingsBeforeAnythingIsWithdrawn) {
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();
  const auto earlier = seed_opportunity(fx, site, 1, 6, "pending");
  GetParam().apply(collection_dir());

  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["opportunities_found"], 2);
  EXPECT_EQ(answer.value["chunks_searched"], 10);
  EXPECT_EQ(status_of(earlier), "deleted");
  EXPECT_EQ(rows(std::string("pending")).size(), 2u);
  const auto warnings = logged("WARN");
  // The text is compared up to the bracket, because what follows is the reason, which differs from
  // one kind of damage to the next.
  const auto rebuilding = std::string("The vector index of site ") + site + " cannot be searched (";
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.starts_with(rebuilding); }));

  // Cleared so that the check below sees the second run alone. The second run shows that the
  // rebuilt index was written to disk in working order and not merely used once.
  log_buffer()->clear();
  auto again = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["opportunities_found"], 2);
  EXPECT_TRUE(logged("WARN").empty()) << "the rebuilt collection opens cleanly";
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedIndexTest, ::testing::ValuesIn(collection_damages()),
                         [](const ::testing::TestParamInfo<CollectionDamage>& info) { return std::string(info.param.name); });

// Two things have to be wrong here. The broken config.json forces a rebuild, and the odd vector
// stored for post 2's chunk makes that rebuild fail. The index itself was filled during seeding,
// before that vector was changed.
TEST_F(AnalysisTest, AnIndexThatCannotBeRebuiltFailsTheRunAndKeepsPendingRows) {
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();
  // One stored vector of another length: the engine refuses the whole rebuild.
  ASSERT_TRUE(upsert_chunk_embedding(*fx.state->db, {site + "_2_0", std::vector<float>(5, 0.5f), "OpenAI", 5, "now"}));
  const auto earlier = seed_opportunity(fx, site, 1, 6, "pending");
  testing::overwrite_file(fx.data_dir() / "vectors" / vector::collection_name(site) / "config.json", "{not json");

  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_FALSE(answer.ok);
  const std::string prefix =
      "The vector index of this site is damaged and could not be rebuilt from the stored embeddings (Failed to add "
      "to vector store: ";
  const std::string advice =
      "). Use \"Reset Data\" for this site on the Sites page, then analyze it again; the earlier suggestions were kept.";
  EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
  EXPECT_TRUE(answer.error().ends_with(advice)) << answer.error();
  EXPECT_EQ((*get_opportunity(*fx.state->db, earlier))->status, "pending");
  EXPECT_EQ(job_field("status"), std::optional<std::string>("failed"));
  EXPECT_EQ(job_field("error"), std::optional<std::string>(answer.error()));
  // The run ends at the index, before the provider is asked for anything.
  EXPECT_EQ(openai.request_count(), 0u);
}

// The two providers fail at different points: OpenAI when the anchor requests are sent, Ollama at
// a health check before them. In both cases the run must fail and leave the earlier row as it was,
// and that is why the second case can use the same row again.
TEST_F(AnalysisTest, AProviderThatCannotBeReachedFailsTheRunAndKeepsPendingRows) {
  struct Case {
    const char* name;
    const char* provider;
    const char* variable;
    std::string prefix, suffix;
  };
  const std::vector<Case> cases = {
      {"OpenAI, every discovery fails to connect", "openai", "ORVANE_TEST_OPENAI_BASE_URL",
       "OpenAI could not be reached for any post (error sending request: ",
       "). Check your internet connection, then analyze the site again; the earlier suggestions were kept."},
      {"Ollama stopped, its health check fails first", "ollama", "ORVANE_TEST_OLLAMA_BASE_URL",
       "Ollama server is not running. Please start Ollama and try again.", ""},
  };
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();
  const auto earlier = seed_opportunity(fx, site, 1, 6, "pending");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_setting_value(*fx.state->db, "ai_provider", c.provider).has_value());
    // Lives for one turn of the loop, so each case takes down its own provider and the next starts
    // without that change.
    UnreachableVendor down(c.variable);
    auto answer = fx.call("analyze_site", json{{"siteId", site}});
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
    EXPECT_TRUE(answer.error().ends_with(c.suffix)) << answer.error();
    EXPECT_EQ((*get_opportunity(*fx.state->db, earlier))->status, "pending");
    EXPECT_EQ(rows(std::string("pending")).size(), 1u);
    EXPECT_EQ(job_field("status"), std::optional<std::string>("failed"));
  }
  // The fake was set up but must not have been reached. A request counted here would mean that the
  // app still talked to it while it was supposed to be cut off.
  EXPECT_EQ(openai.request_count(), 0u);
}

// A run in which every request failed must itself fail, and its text must fit the cause: a refused
// key calls for a look at the settings, while a server error or rate limit calls for another try
// later.
TEST_F(AnalysisTest, AProviderThatRefusesEveryAnchorRequestFailsTheRunAndKeepsPendingRows) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    FakeFailure failure;
    std::string status;
    std::string prefix, suffix;
    // A 401 is not tried again, since the same key would be refused again. The other two get three
    // attempts with two waits between them, and the waits double: 1 and 2 seconds after a 500, 5
    // and 10 after a 429. With two discoveries each wait appears twice in the sorted list.
    std::size_t attempts;  // per discovery
    std::vector<milliseconds> waits;  // sorted
  };
  const std::string refused = "OpenAI refused the anchor requests (OpenAI Completion error (";
  const std::string failed = "OpenAI failed the anchor requests for every post (OpenAI Completion error (";
  const std::string key_advice =
      "). Check your API key and provider settings, then analyze the site again; the earlier suggestions were kept.";
  const std::string later = "). Analyze the site again later; the earlier suggestions were kept.";
  const std::vector<Case> cases = {
      {"401", FakeFailure::Unauthorized, "401 Unauthorized", refused, key_advice, 1, {}},
      {"500", FakeFailure::ServerError, "500 Internal Server Error", failed, later, 3,
       {milliseconds(1000), milliseconds(1000), milliseconds(2000), milliseconds(2000)}},
      {"429 after every retry", FakeFailure::RateLimited, "429 Too Many Requests", failed, later, 3,
       {milliseconds(5000), milliseconds(5000), milliseconds(10000), milliseconds(10000)}},
  };
  use_openai(anchor_reply("trail shoes"));
  seed_filter_site();  // two candidates: posts 2 and 5
  const auto earlier = seed_opportunity(fx, site, 1, 6, "pending");
  // Fetched once, after use_openai has stored the key. The direct runs below need the provider
  // itself so that they can pass their own retry recorder.
  auto provider = ai::require_ai_provider(*fx.state->db, fx.state->secret_service);
  ASSERT_TRUE(provider.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openai.fail_all(c.failure);
    // Each case counts its own requests: 2 discoveries with 1 attempt make 2 for the 401, and 2
    // with 3 attempts make 6 for the others.
    openai.clear_requests();
    RecordedRetry retry;
    NullProgressReporter reporter;
    auto result = run_opportunity_analysis(fx.app(), *fx.state, site, *provider, reporter, retry.env);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.prefix + c.status + "): " + openai.failure_reply(c.failure).body + c.suffix);
    EXPECT_EQ(openai.request_count(), 2 * c.attempts);
    // Recorded, never slept; the two discoveries run side by side.
    auto waits = *retry.waits;
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ((*get_opportunity(*fx.state->db, earlier))->status, "pending");
    EXPECT_EQ(rows(std::string("pending")).size(), 1u);
  }

  // The command fails its job with the same text.
  openai.fail_all(FakeFailure::Unauthorized);
  // The 401 serves for the command because it is not retried, so this call has no waits to go
  // through.
  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().starts_with(refused + "401 Unauthorized): ")) << answer.error();
  EXPECT_TRUE(answer.error().ends_with(key_advice)) << answer.error();
  EXPECT_EQ(job_field("status"), std::optional<std::string>("failed"));
  EXPECT_EQ(job_field("error"), std::optional<std::string>(answer.error()));
  EXPECT_EQ((*get_opportunity(*fx.state->db, earlier))->status, "pending");
}

// The counterpart of the test above: one of two sources gets an answer, so the run succeeds and
// stores its row. The refused source keeps its earlier suggestion, because nothing was found that
// could replace it.
TEST_F(AnalysisTest, ARunWhereSomeSourcesWereRefusedSucceeds) {
  const std::string raw = "<p>We compare trail shoes.</p>";
  seed_site(fx, site,
            {{1, 300, raw, {{kChunkA, axis(0)}}},
             {2, 300, raw, {{kChunkA, axis(1)}}},
             {11, 80, "", {{"target 11", toward(0, 0.9f, 5)}}},
             {12, 80, "", {{"target 12", toward(1, 0.9f, 5)}}}});
  const auto refused_source = seed_opportunity(fx, site, 2, 12, "pending");
  auto chat = std::make_shared<ScriptedChat>([](const std::string& prompt) -> ai::AiResult<std::string> {
    // The target's title tells the sources apart, since both have the same chunk text and HTML and
    // each finds one target of its own.
    if (prompt_title(prompt) == "Post 12") return tl::unexpected(std::string("OpenAI API error (401 Unauthorized): no"));
    return anchor_reply("trail shoes");
  });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 1);
  EXPECT_EQ((*get_opportunity(*fx.state->db, refused_source))->status, "pending");
}

// A run that succeeds in part has to say so: the result counts the posts that failed and gives one
// reason with its remedy, and the log carries the same text. The three cases cover a refusal, a
// server error and a model that answers in prose.
TEST_F(AnalysisTest, ARunWhereSomeSourcesAnchorRequestsFailedSaysHowManyAndWhy) {
  // Sources 1 to 4 on axes of their own, each finding one target; the OpenAI fake fails the requests of the
  // first three sources (asked in source order, one each) and answers the fourth's.
  const std::string raw = "<p>We compare trail shoes.</p>";
  std::vector<SeedPost> posts;
  for (std::int64_t i = 0; i < 4; ++i) {
    posts.push_back({i + 1, 300, raw, {{kChunkA, axis(static_cast<std::size_t>(i))}}});
    posts.push_back({i + 11, 80, "", {{"target", toward(static_cast<std::size_t>(i), 0.9f, static_cast<std::size_t>(i + 4))}}});
  }
  use_openai(anchor_reply("trail shoes"));
  seed_site(fx, site, posts);
  std::vector<std::string> kept;
  // One earlier row for each source that will fail, and for exactly the pair it would find. The
  // fourth source has none, so the one suggestion found in each run is its own, withdrawn and
  // proposed anew from the second run on.
  for (std::int64_t i = 1; i <= 3; ++i) kept.push_back(seed_opportunity(fx, site, i, i + 10, "pending"));
  const std::string prose = "Happy to help! The best phrase is probably about trail shoes, I think.";

  struct Case {
    const char* name;
    // Queues or sets the replies for one run. The queued numbers must match what the run uses up:
    // three for the 401, which is asked once for each source, and nine for the 500, which is asked
    // three times for each of three sources. One too many would spoil the fourth source or the
    // next case.
    std::function<void()> arrange;
    std::string reason_start, reason_end;
  };
  const std::string remedy_end = "; their earlier suggestions were kept.";
  const std::vector<Case> cases = {
      {"401 for three of four posts",
       [&] { for (int i = 0; i < 3; ++i) openai.enqueue(FakeFailure::Unauthorized); },
       "3 of 4 posts were not fully analyzed: OpenAI refused their anchor requests (OpenAI Completion error (401 "
       "Unauthorized): " + openai.failure_reply(FakeFailure::Unauthorized).body +
           "). Check your API key and provider settings, then analyze the site again",
       remedy_end},
      {"500 after every retry",
       [&] { for (int i = 0; i < 9; ++i) openai.enqueue(FakeFailure::ServerError); },
       "3 of 4 posts were not fully analyzed: OpenAI failed their anchor requests (OpenAI Completion error (500 "
       "Internal Server Error): " + openai.failure_reply(FakeFailure::ServerError).body +
           "). Analyze the site again later",
       remedy_end},
      {"prose instead of JSON",
       [&] {
         // Goes by the target's title and not by a queue, so the prose reaches the same three
         // sources however often they are asked. Post 14 is the target of source 4.
         openai.set_chat_responder([prose](const std::string& prompt) {
           return prompt_title(prompt) == "Post 14" ? anchor_reply("trail shoes") : prose;
         });
       },
       "3 of 4 posts were not fully analyzed: OpenAI failed their anchor requests (Failed to parse LLM response: ",
       " - Response: " + prose + "). The chat model does not answer in the JSON the requests ask for: choose another "
       "chat model in the AI settings, then analyze the site again" + remedy_end},
  };
  auto provider = ai::require_ai_provider(*fx.state->db, fx.state->secret_service);
  ASSERT_TRUE(provider.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_buffer()->clear();
    // Takes away the prose responder, so that the fixed JSON reply of use_openai answers again
    // once the queued failures are used up.
    openai.set_chat_responder({});
    c.arrange();
    RecordedRetry retry;
    NullProgressReporter reporter;
    auto result = run_opportunity_analysis(fx.app(), *fx.state, site, *provider, reporter, retry.env);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->opportunities_found, 1);
    // A source whose request failed still counts as analyzed, so posts_failed is a part of this
    // number and does not come on top of it.
    EXPECT_EQ(result->posts_analyzed, 4);
    EXPECT_EQ(result->posts_failed, 3);
    ASSERT_TRUE(result->failure_reason.has_value());
    const std::string& reason = *result->failure_reason;
    EXPECT_TRUE(reason.starts_with(c.reason_start)) << reason;
    EXPECT_TRUE(reason.ends_with(c.reason_end)) << reason;
    const auto warnings = logged("WARN");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Analysis incomplete: " + reason), warnings.end());
    for (const auto& id : kept) EXPECT_EQ((*get_opportunity(*fx.state->db, id))->status, "pending");
  }

  // The command's reply carries both, and its job completed.
  openai.set_chat_responder({});
  for (int i = 0; i < 3; ++i) openai.enqueue(FakeFailure::Unauthorized);
  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["opportunities_found"], 1);
  EXPECT_EQ(answer.value["posts_failed"], 3);
  EXPECT_TRUE(answer.value["failure_reason"].get<std::string>().starts_with(cases[0].reason_start))
      << answer.value.dump();
  // A partial failure leaves the job completed; what went wrong is told in the reply's
  // failure_reason, not in the job's status.
  EXPECT_EQ(job_field("status"), std::optional<std::string>("completed"));

  // A run in which nothing failed says nothing of failures.
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto clean = run_opportunity_analysis(fx.app(), *fx.state, site, *provider, reporter, retry.env);
  ASSERT_TRUE(clean.has_value()) << clean.error();
  // The queue is empty by now, so all four sources get an answer. The reason must then be absent
  // altogether, not an empty text.
  EXPECT_EQ(clean->posts_failed, 0);
  EXPECT_EQ(clean->failure_reason, std::nullopt);
}

// Two rules in one run: a huge reply must be cut before it reaches an error or the log, and the
// advice must follow the kind of failure and not words found in the reply. Prose that says
// "unauthorized" must not send the user to the API key.
TEST_F(AnalysisTest, AModelThatAnswersPagesOfProseFailsTheRunWithABoundedTextNamingTheRemedy) {
  // 100 KB of prose that happens to say "unauthorized": it is not a refused key.
  std::string prose;
  while (prose.size() < 100 * 1024) prose += "The request was unauthorized by nobody, so here is an essay on shoes. ";
  use_openai(prose);
  seed_filter_site();
  const auto earlier = seed_opportunity(fx, site, 1, 6, "pending");

  auto answer = fx.call("analyze_site", json{{"siteId", site}});
  ASSERT_FALSE(answer.ok);
  const std::string& error = answer.error();
  EXPECT_LT(error.size(), 1000u) << error.size();
  EXPECT_TRUE(error.starts_with("OpenAI failed the anchor requests for every post (Failed to parse LLM response: "))
      << error.substr(0, 300);
  // The full length is still told after the cut. Each repeated sentence ends in a blank, so the
  // trimmed reply is one byte shorter than what was sent.
  EXPECT_NE(error.find("... (" + std::to_string(prose.size() - 1) + " bytes in all)"), std::string::npos)
      << error;  // the cleaned reply: its trailing blank trimmed
  EXPECT_TRUE(error.ends_with("choose another chat model in the AI settings, then analyze the site again; the "
                              "earlier suggestions were kept."))
      << error;
  // Trying later would not help with a model that does not answer in JSON, so the advice for
  // server errors must not appear either.
  EXPECT_EQ(error.find("again later"), std::string::npos) << error;
  EXPECT_EQ(error.find("API key"), std::string::npos) << error;
  EXPECT_EQ(job_field("error"), std::optional<std::string>(error));
  EXPECT_EQ((*get_opportunity(*fx.state->db, earlier))->status, "pending");
  // Each discovery's warning quotes the reply as boundedly.
  for (const auto& line : logged("WARN"))
    EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
}

// Decides for each source whether its old rows go. Source 1 was answered in full and source 4 had
// nothing that could fail, so theirs are withdrawn. Source 2 was not answered and source 3 only in
// part, so theirs stay.
TEST_F(AnalysisTest, ASourceWhoseAnalysisFailedKeepsItsPendingRows) {
  // Sources 1, 2 and 3 on axes of their own; post 4 is a source without chunks.
  const std::string raw = "<p>We compare trail shoes.</p>";
  seed_site(fx, site,
            {{1, 300, raw, {{kChunkA, axis(0)}}},
             {2, 300, raw, {{kChunkA, axis(1)}}},
             {3, 300, raw, {{kChunkA, axis(2)}}},
             {4, 300, raw, {}},
             {11, 80, "", {{"target 11", toward(0, 0.9f, 5)}}},
             {12, 80, "", {{"target 12", toward(1, 0.9f, 5)}}},
             {13, 80, "", {{"target 13", toward(2, 0.9f, 5)}}},
             {14, 80, "", {{"target 14", toward(2, 0.85f, 6)}}},
             {15, 80, "", {{"target 15", toward(2, 0.8f, 7)}}}});
  const auto redone = seed_opportunity(fx, site, 1, 11, "pending");
  const auto unreached = seed_opportunity(fx, site, 2, 12, "pending");
  const auto partial = seed_opportunity(fx, site, 3, 13, "pending");
  const auto no_chunks = seed_opportunity(fx, site, 4, 11, "pending");
  // The server is down for source 2's request; one of source 3's replies cannot be read.
  auto chat = std::make_shared<ScriptedChat>([](const std::string& prompt) -> ai::AiResult<std::string> {
    // Source 3 has three targets: post 13 is answered well, post 14 with prose, and post 15 well.
    // One bad reply among three is enough to make the whole source count as failed.
    const auto title = prompt_title(prompt);
    if (title == "Post 12") return tl::unexpected(std::string("error sending request: Couldn't connect to server"));
    if (title == "Post 14") return std::string("Sure! Here it is.");
    return anchor_reply("trail shoes");
  });
  RecordedRetry retry;
  NullProgressReporter reporter;
  auto result = run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 2);  // 1 -> 11 and 3 -> 15; 3 -> 13 stands already

  auto status = [&](const std::string& id) { return (*get_opportunity(*fx.state->db, id))->status; };
  EXPECT_EQ(status(redone), "deleted");
  EXPECT_EQ(status(unreached), "pending");
  EXPECT_EQ(status(partial), "pending");
  EXPECT_EQ(status(no_chunks), "deleted");
  // A multiset, because a set would hide a second row for the same pair. Source 3's kept row for
  // post 13 must not be joined by a new one, although the model named a valid anchor for it again.
  std::multiset<std::pair<std::int64_t, std::int64_t>> pending;
  for (const auto& o : rows(std::string("pending"))) pending.insert({o.source_post_id, o.target_post_id});
  EXPECT_EQ(pending, (std::multiset<std::pair<std::int64_t, std::int64_t>>{{1, 11}, {2, 12}, {3, 13}, {3, 15}}));
}

// The error is judged by its text alone. A 500 or a reply that cannot be parsed means that
// something did answer, so neither may lead to the advice to check the connection.
TEST(UnreachableErrors, OnlyMissingConnectionsAndAnswersCount) {
  EXPECT_TRUE(is_unreachable_error("timeout"));
  EXPECT_TRUE(is_unreachable_error("error sending request: Failed to connect to 127.0.0.1 port 9: Connection refused"));
  EXPECT_TRUE(is_unreachable_error("operation timed out: Operation timed out after 90000 milliseconds"));
  EXPECT_FALSE(is_unreachable_error("OpenAI API error (500 Internal Server Error): boom"));
  EXPECT_FALSE(is_unreachable_error("Failed to parse LLM response: x - Response: y"));
}

}  // namespace
}  // namespace orvane::analyzer

/*
 * Exercises the stored link opportunities of a site against a temporary database: paging and
 * counting, status changes, batch writes, withdrawal and return when a post leaves and comes back,
 * and the notes kept for writes that did not stay. The tests insert rows through the storage
 * functions, act on them, and read them back by id or by page, using raw SQL only to plant
 * triggers or values the functions would not write. Functions that take a DbTransaction are run
 * inside run_in_transaction. A second site named "other" holds rows that calls for "s" must leave
 * alone.
 */
#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "storage/db/posts.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

// Leads from post 1 to post 2 unless a test changes it. The anchor text is built from the id so
// that rows can be told apart, and the trailing optionals stay empty.
Opportunity make_opportunity(const std::string& id, std::optional<double> score, const std::string& status = "pending",
                             const std::string& site = "s") {
  return Opportunity{id, site, 1, 2, "anchor " + id, "context", score, "reason", status,
                     "2024-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt};
}

class OpportunitiesTable : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_site(t.db(), "s");
    testing::add_site(t.db(), "other");
  }
  // A fatal assertion leaves only this helper: a failed insert marks the test as failed, but the
  // caller goes on.
  void add(const Opportunity& o) { ASSERT_DB_OK(insert_opportunity(t.db(), o)); }
  // Reads one page of "s" as ids in the order returned. On failure the message is reported and the
  // list is empty, which also ends loops that run until an empty page.
  std::vector<std::string> page_ids(const std::optional<std::string>& status, std::optional<std::uint32_t> page,
                                    std::optional<std::uint32_t> size) {
    auto rows = list_opportunities_paged(t.db(), "s", status, page, size);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message);
    std::vector<std::string> ids;
    if (rows) {
      for (const auto& o : *rows) ids.push_back(o.id);
    }
    return ids;
  }
  TempDatabase t;
};

// Two padded digits keep text order equal to number order: 7 gives "o07", before "o10".
std::string numbered(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "o%02d", i);
  return buf;
}

TEST_F(OpportunitiesTable, PagesFollowLimitAndOffset) {
  // 60 rows with distinct scores: o00 is the best, o59 the worst.
  for (int i = 0; i < 60; ++i) add(make_opportunity(numbered(i), 1.0 - i / 100.0));
  struct Case {
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> size;
    int first;
    std::size_t count;
  };
  // Without a size a page holds 50 rows, and page 0 counts as page 1. Page 3 of size 10 skips 20
  // rows and starts at o20; page 7 would skip all 60. With both values at their maximum the offset
  // is (2^32-2)*(2^32-1): wrapped to 32 bits it would be 2, and as a signed 64-bit number
  // negative, which SQLite reads as no offset. Both would return rows where none belong.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 0, 50}, {std::nullopt, 500, 0, 60}, {0, 10, 0, 10}, {1, 10, 0, 10},
      {3, 10, 20, 10},                     {6, 10, 50, 10},           {7, 10, 0, 0},  {2, 0, 0, 0},
      {0, 0, 0, 0},                        {std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(), 0, 0},
      {std::numeric_limits<std::uint32_t>::max(), 10, 0, 0},
  };
  for (const auto& c : cases) {
    auto ids = page_ids(std::nullopt, c.page, c.size);
    const std::string label = "page " + (c.page ? std::to_string(*c.page) : "-") + " size " +
                              (c.size ? std::to_string(*c.size) : "-");
    ASSERT_EQ(ids.size(), c.count) << label;
    // An empty page has no front element, so the first id is compared only when rows are expected.
    if (c.count) {
      EXPECT_EQ(ids.front(), numbered(c.first)) << label;
    }
  }
}

// A page walks the site's score index, with or without a status, instead of sorting every row of the site.
TEST_F(OpportunitiesTable, PagesWalkTheScoreIndexWithoutSorting) {
  // The status is absent from the expected search term: it is tested on rows already read in score
  // order. Both forms are checked because they may be planned differently.
  for (const std::optional<std::string>& status : {std::optional<std::string>(), std::optional<std::string>("pending")}) {
    const auto plans =
        t.query_plans([&] { ASSERT_DB_OK(list_opportunities_paged(t.db(), "s", status, 3, 100)); });
    SCOPED_TRACE(status.value_or("no status"));
    EXPECT_NE(plans.find("SEARCH opportunities USING INDEX idx_opportunities_site_score (site_id=?)"), std::string::npos)
        << plans;
    EXPECT_EQ(plans.find("TEMP B-TREE"), std::string::npos) << plans;
  }
}

TEST_F(OpportunitiesTable, TiedScoresPageWithoutRepeatsOrGaps) {
  // Inserted in an order unrelated to the ids, all with the same few scores.
  std::set<std::string> all;
  for (int i = 0; i < 37; ++i) {
    // 17 and 37 share no factor, so i * 17 % 37 hits each number from 0 to 36 once, in the order
    // 0, 17, 34, 14 and so on.
    const int n = (i * 17) % 37;
    // Every third number has no score, which makes 13 unscored rows; the other 24 share 0.5. Score
    // alone cannot order either group, so paging needs a further fixed key.
    add(make_opportunity(numbered(n), n % 3 == 0 ? std::optional<double>() : std::optional<double>(0.5)));
    all.insert(numbered(n));
  }
  for (const std::optional<std::string>& status : {std::optional<std::string>(), std::optional<std::string>("pending")}) {
    for (std::uint32_t size : {1u, 4u, 10u}) {
      const std::string label = (status ? "pending" : "any") + std::string(" size ") + std::to_string(size);
      std::vector<std::string> seen;
      // Runs until the first empty page. With size 4 the 37 rows fill nine pages, page 10 holds
      // one row and page 11 ends the loop.
      for (std::uint32_t page = 1;; ++page) {
        auto ids = page_ids(status, page, size);
        if (ids.empty()) break;
        seen.insert(seen.end(), ids.begin(), ids.end());
      }
      // The count and the set are both needed: one row repeated and another skipped would still
      // give 37 entries, and only the set shows the loss.
      EXPECT_EQ(seen.size(), all.size()) << label;
      EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all) << label;
      // The same call gives the same page.
      EXPECT_EQ(page_ids(status, 2, size), page_ids(status, 2, size)) << label;
    }
  }
}

TEST_F(OpportunitiesTable, UnscoredComeLast) {
  // SQLite sorts NULL below every number, so descending order puts it last. The negative score
  // shows that a missing score is not treated as 0, which would place it above "low".
  add(make_opportunity("unscored", std::nullopt));
  add(make_opportunity("low", -3.0));
  add(make_opportunity("high", 0.9));
  add(make_opportunity("whole", 1));
  EXPECT_EQ(page_ids(std::nullopt, std::nullopt, std::nullopt),
            (std::vector<std::string>{"whole", "high", "low", "unscored"}));
}

// A missing status means no filter, while an empty string is a filter of its own that matches only
// rows whose status is empty.
TEST_F(OpportunitiesTable, StatusFilterIsChosenByPresence) {
  add(make_opportunity("p", 0.9, "pending"));
  add(make_opportunity("d", 0.8, "deleted"));
  add(make_opportunity("e", 0.7, ""));
  add(make_opportunity("x", 0.6, "pending", "other"));
  EXPECT_EQ(page_ids(std::string("pending"), std::nullopt, std::nullopt), (std::vector<std::string>{"p"}));
  EXPECT_EQ(page_ids(std::string(""), std::nullopt, std::nullopt), (std::vector<std::string>{"e"}));
  EXPECT_EQ(page_ids(std::nullopt, std::nullopt, std::nullopt), (std::vector<std::string>{"p", "d", "e"}));

  // The site counts see p, d and e. The counts by status span all sites, so x of "other" raises
  // the total to 4 and the pending ones to 2.
  EXPECT_EQ(*count_site_opportunities(t.db(), "s", std::nullopt), 3u);
  EXPECT_EQ(*count_site_opportunities(t.db(), "s", std::string("pending")), 1u);
  EXPECT_EQ(*count_site_opportunities(t.db(), "s", std::string("")), 1u);
  EXPECT_EQ(*count_opportunities_by_status(t.db(), std::nullopt), 4u);
  EXPECT_EQ(*count_opportunities_by_status(t.db(), std::string("pending")), 2u);
  EXPECT_EQ(*count_opportunities_by_status(t.db(), std::string("approved")), 0u);
}

TEST_F(OpportunitiesTable, InsertIgnoresAppliedAtAndStatusChangesOverwriteIt) {
  auto o = make_opportunity("o", 0.5);
  // The insert must drop this time: a row gets one only through a status change, so the expected
  // row differs from the input in this field alone.
  o.applied_at = "2024-05-05T00:00:00+00:00";
  add(o);
  auto stored = get_opportunity(t.db(), "o");
  ASSERT_DB_OK(stored);
  Opportunity expected = o;
  expected.applied_at = std::nullopt;
  EXPECT_EQ(stored->value(), expected);

  ASSERT_DB_OK(set_opportunity_status(t.db(), "o", "applied", std::string("2024-06-06T00:00:00+00:00")));
  EXPECT_EQ(get_opportunity(t.db(), "o")->value().applied_at, "2024-06-06T00:00:00+00:00");
  EXPECT_EQ(get_opportunity(t.db(), "o")->value().status, "applied");
  // Every status change writes the time too, so passing none clears the one set just before.
  ASSERT_DB_OK(set_opportunity_status(t.db(), "o", "approved", std::nullopt));
  EXPECT_EQ(get_opportunity(t.db(), "o")->value().applied_at, std::nullopt);
  EXPECT_EQ(get_opportunity(t.db(), "o")->value().status, "approved");

  // An unknown id is no error and creates no row. A caller that must know whether the row exists
  // has to read it.
  ASSERT_DB_OK(set_opportunity_status(t.db(), "missing", "approved", std::nullopt));
  EXPECT_FALSE(get_opportunity(t.db(), "missing")->has_value());
}

TEST_F(OpportunitiesTable, DuplicateIdIsRefused) {
  add(make_opportunity("o", 0.5));
  auto r = insert_opportunity(t.db(), make_opportunity("o", 0.1));
  ASSERT_FALSE(r.has_value());
  // The extended code names the primary key, so a caller can tell a repeated id from other broken
  // constraints. The first row keeps its score of 0.5.
  EXPECT_EQ(r.error().extended_code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(get_opportunity(t.db(), "o")->value().score, 0.5);
}

// Writes in order with one commit keep what one-by-one writes would: the rows before a failed one, also
// when the failure ends SQLite's transaction (RAISE(ROLLBACK)), and nothing after it.
TEST_F(OpportunitiesTable, BatchWritesKeepTheRowsBeforeAFailure) {
  // ABORT undoes only the failing statement and leaves the transaction open. ROLLBACK ends the
  // whole transaction and takes "a" with it, so the batch has to bring back the rows written
  // before the failure for both cases to end alike.
  for (const std::string raise : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(raise);
    // Clears what the previous round left, since the same ids are inserted again; in the first
    // round there is nothing to delete.
    ASSERT_DB_OK(delete_site_opportunities(t.db(), "s"));
    ASSERT_DB_OK(execute(t.db(), "DROP TRIGGER IF EXISTS b_fails"));
    ASSERT_DB_OK(execute(t.db(), "CREATE TRIGGER b_fails BEFORE INSERT ON opportunities WHEN NEW.id = 'b' "
                                 "BEGIN SELECT RAISE(" + raise + ", 'no b'); END"));
    auto inserted = insert_opportunities(t.db(), {make_opportunity("a", 0.5), make_opportunity("b", 0.5),
                                                  make_opportunity("c", 0.5)});
    // "a" was written, "b" failed and "c" was not stored. The count is therefore also the position
    // of the failing entry.
    EXPECT_EQ(inserted.written, 1u);
    ASSERT_TRUE(inserted.failure.has_value());
    EXPECT_EQ(inserted.failure->message, "no b");
    EXPECT_TRUE(get_opportunity(t.db(), "a")->has_value());
    EXPECT_FALSE(get_opportunity(t.db(), "c")->has_value());

    add(make_opportunity("c", 0.4));
    ASSERT_DB_OK(execute(t.db(), "DROP TRIGGER b_fails"));
    // The trigger keeps its name but now fires on updates of "c". "b" could be added only once the
    // insert trigger was gone.
    ASSERT_DB_OK(execute(t.db(), "CREATE TRIGGER b_fails BEFORE UPDATE ON opportunities WHEN NEW.id = 'c' "
                                 "BEGIN SELECT RAISE(" + raise + ", 'no c'); END"));
    add(make_opportunity("b", 0.3));
    // "c" stands in the middle on purpose: "a" before it must stay withdrawn and "b" after it must
    // still be pending.
    auto marked = withdraw_pending_opportunities(t.db(), {"a", "c", "b"});
    EXPECT_EQ(marked.written, 1u);
    ASSERT_TRUE(marked.failure.has_value());
    EXPECT_EQ(marked.failure->message, "no c");
    EXPECT_EQ(get_opportunity(t.db(), "a")->value().status, "deleted");
    EXPECT_EQ(get_opportunity(t.db(), "b")->value().status, "pending");
    ASSERT_DB_OK(execute(t.db(), "DROP TRIGGER b_fails"));
  }
  // With no trigger left the whole batch is stored, and success shows as a full count together
  // with an empty failure.
  auto all = insert_opportunities(t.db(), {make_opportunity("d", 0.5), make_opportunity("e", 0.5)});
  EXPECT_EQ(all.written, 2u);
  EXPECT_FALSE(all.failure.has_value());
}

TEST_F(OpportunitiesTable, WithdrawingTouchesOnlyRowsStillPending) {
  // Rows listed as pending, then decided on (or applied) before the withdrawal reaches them.
  add(make_opportunity("p", 0.5));
  // The status doubles as the id, so the check below can compare each row's status with its own
  // id.
  for (const char* status : {"approved", "rejected", "applied", "deleted"}) add(make_opportunity(status, 0.5, status));
  // The insert ignores the time of application, so a second step sets it; the withdrawal must
  // leave it alone.
  ASSERT_DB_OK(set_opportunity_status(t.db(), "applied", "applied", "2024-05-06T07:08:09+00:00"));
  auto marked = withdraw_pending_opportunities(t.db(), {"p", "approved", "rejected", "applied", "deleted", "absent"});
  // Counts the entries processed without failure, not the rows changed: only "p" changes, four
  // rows are already decided and "absent" has no row.
  EXPECT_EQ(marked.written, 6u);
  EXPECT_FALSE(marked.failure.has_value());
  EXPECT_EQ(get_opportunity(t.db(), "p")->value().status, "deleted");
  for (const char* status : {"approved", "rejected", "applied", "deleted"})
    EXPECT_EQ(get_opportunity(t.db(), status)->value().status, status);
  EXPECT_EQ(get_opportunity(t.db(), "applied")->value().applied_at, "2024-05-06T07:08:09+00:00");
}

// A post now protected: its rows as a source lose their texts (pending ones are withdrawn, decided ones keep
// their status and time), its rows as a target lose the reasoning written from its text, and nothing else
// changes.
TEST_F(OpportunitiesTable, ForgettingAPostsTextsEmptiesItsRowsAndWithdrawsThePendingOnes) {
  // Each text names its column and row, so a check shows exactly which one was emptied. The same
  // call later rebuilds the expected value of untouched rows.
  auto row = [](const std::string& id, std::int64_t source, std::int64_t target, const std::string& status,
                const std::string& site = "s") {
    return Opportunity{id, site, source, target, "anchor " + id, "context " + id, 0.5, "reason " + id, status,
                       "2024-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt};
  };
  // One row from post 7 for each status, so the rule for pending rows can be told from the rule
  // for decided ones.
  for (const char* status : {"pending", "approved", "rejected", "applied", "deleted"})
    add(row(std::string("from-") + status, 7, 2, status));
  ASSERT_DB_OK(set_opportunity_status(t.db(), "from-applied", "applied", "2024-05-06T07:08:09+00:00"));
  add(row("to", 3, 7, "pending"));
  add(row("unrelated", 3, 4, "pending"));
  add(row("elsewhere", 7, 2, "pending", "other"));
  // The posts are named by site and number: "elsewhere" also leaves from a post 7, but one of the
  // other site, and must stay whole.
  ASSERT_DB_OK(run_in_transaction(t.db(), [](DbTransaction& tx) { return forget_post_opportunity_texts(tx, "s", 7); }));

  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"from-pending", "deleted"}, {"from-approved", "approved"}, {"from-rejected", "rejected"},
      {"from-applied", "applied"}, {"from-deleted", "deleted"}};
  for (const auto& [id, status] : statuses) {
    auto o = get_opportunity(t.db(), id)->value();
    EXPECT_EQ(o.status, status) << id;
    EXPECT_EQ(o.keyword, "") << id;
    EXPECT_EQ(o.context, std::nullopt) << id;
    EXPECT_EQ(o.ai_reasoning, std::nullopt) << id;
    EXPECT_EQ(o.score, 0.5) << id;
  }
  EXPECT_EQ(get_opportunity(t.db(), "from-applied")->value().applied_at, "2024-05-06T07:08:09+00:00");
  // Keyword and context come from source post 3, so they stay, and the row stays pending. Only the
  // reasoning drew on post 7's text.
  auto to = get_opportunity(t.db(), "to")->value();
  EXPECT_EQ(to, (Opportunity{"to", "s", 3, 7, "anchor to", "context to", 0.5, std::nullopt, "pending",
                             "2024-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(get_opportunity(t.db(), "unrelated")->value(), row("unrelated", 3, 4, "pending"));
  EXPECT_EQ(get_opportunity(t.db(), "elsewhere")->value(), row("elsewhere", 7, 2, "pending", "other"));
}

// A post that takes part no more: its open rows, from it and towards it, are withdrawn keeping the status each
// had, told by the end that left (a row from it to itself: the source); decided rows and other posts' rows stay.
// Published again, each returns to that status, the rows from it with a context from its new text.
TEST_F(OpportunitiesTable, WithdrawingAPostsOpenRowsKeepsTheirStatusUntilThePostReturns) {
  // One row before and after post 7 leaves. An empty withdrawn means the row is not touched,
  // either because it was decided or because 7 is not at one of its ends on this site.
  struct Case {
    const char* id;
    std::int64_t source;
    std::int64_t target;
    const char* status;
    const char* site;
    const char* status_after;
    std::optional<Withdrawal> withdrawn;
  };
  const Withdrawal from{WithdrawnEnd::Source, LeftHow::Unpublished};
  const Withdrawal to{WithdrawnEnd::Target, LeftHow::Unpublished};
  const std::vector<Case> cases = {
      {"from-pending", 7, 2, "pending", "s", "deleted", from},
      {"from-approved", 7, 2, "approved", "s", "deleted", from},
      {"from-rejected", 7, 2, "rejected", "s", "rejected", std::nullopt},
      {"from-applied", 7, 2, "applied", "s", "applied", std::nullopt},
      {"from-deleted", 7, 2, "deleted", "s", "deleted", std::nullopt},
      {"to-pending", 3, 7, "pending", "s", "deleted", to},
      {"to-approved", 3, 7, "approved", "s", "deleted", to},
      {"to-applied", 3, 7, "applied", "s", "applied", std::nullopt},
      {"itself", 7, 7, "approved", "s", "deleted", from},
      {"unrelated", 3, 4, "approved", "s", "approved", std::nullopt},
      {"elsewhere", 7, 2, "pending", "other", "pending", std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = make_opportunity(c.id, 0.5, c.status, c.site);
    o.source_post_id = c.source;
    o.target_post_id = c.target;
    // All rows share an anchor and a sentence, so a lost context is easy to see, and the anchor
    // can be found again in the new text later.
    o.keyword = "anchor";
    o.context = "old sentence with the anchor";
    add(o);
  }
  // The other ends must be stored as present posts, because a row may return only when both of its
  // ends take part.
  for (std::int64_t id : {2, 3, 4, 7}) ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", id)));
  ASSERT_DB_OK(set_opportunity_status(t.db(), "to-applied", "applied", "2024-05-06T07:08:09+00:00"));
  // The withdrawal gets only site and post id, so the Unpublished it records has to come from the
  // stored post. Save the post's new state before withdrawing its rows.
  auto left = testing::make_post("s", 7);
  left.unpublished = true;
  ASSERT_DB_OK(upsert_post(t.db(), left));
  // Declared outside because the callback returns no value. The callback also reports success when
  // the withdrawal fails, hence the separate check of this result below.
  DbResult<std::uint32_t> approved = 0u;
  ASSERT_DB_OK(run_in_transaction(t.db(), [&](DbTransaction& tx) -> DbResult<void> {
    approved = withdraw_post_opportunities(tx, "s", 7);
    return {};
  }));
  ASSERT_DB_OK(approved);
  // Only withdrawn rows that had been approved are counted: from-approved, to-approved and itself.
  // The two pending ones are withdrawn too but not included.
  EXPECT_EQ(*approved, 3u);
  for (const auto& c : cases) {
    auto o = get_opportunity(t.db(), c.id)->value();
    EXPECT_EQ(o.status, c.status_after) << c.id;
    EXPECT_EQ(o.withdrawn, c.withdrawn) << c.id;
    // The former status is kept only on withdrawn rows. from-deleted reads "deleted" as well, but
    // without this field it is no withdrawal and will not come back.
    EXPECT_EQ(o.withdrawn_from, c.withdrawn ? std::optional<std::string>(c.status) : std::nullopt) << c.id;
    // The sentence is the source's: gone where the source left.
    const bool source_left = c.withdrawn && c.withdrawn->end == WithdrawnEnd::Source;
    EXPECT_EQ(o.context, source_left ? std::nullopt : std::optional<std::string>("old sentence with the anchor"))
        << c.id;
    EXPECT_EQ(o.keyword, "anchor") << c.id;
  }
  EXPECT_EQ(get_opportunity(t.db(), "to-applied")->value().applied_at, "2024-05-06T07:08:09+00:00");

  // Its target 2 leaves too, then it comes back: the row from it to 2 now tells 2, and returns only with 2.
  auto second = testing::make_post("s", 2);
  second.is_protected = true;
  // Only the post is stored as protected; no withdrawal runs for 2. The return of 7 has to notice
  // by itself that the other end is now missing.
  ASSERT_DB_OK(upsert_post(t.db(), second));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", 7)));
  // Three paragraphs, of which only the middle one holds the anchor: the new context must be that
  // paragraph, not the whole text.
  const std::string text = "New words.\n\nA fresh sentence with the anchor in it.\n\nMore.";
  ASSERT_DB_OK(run_in_transaction(t.db(), [&](DbTransaction& tx) { return return_post_opportunities(tx, "s", 7, text); }));
  for (const char* id : {"from-pending", "from-approved"}) {
    auto o = get_opportunity(t.db(), id)->value();
    EXPECT_EQ(o.status, "deleted") << id;
    // The record changes from source unpublished to target protected: 7 is back, so what holds the
    // row now is post 2.
    EXPECT_EQ(o.withdrawn, (Withdrawal{WithdrawnEnd::Target, LeftHow::Protected})) << id;
  }
  // These rows have both ends present, post 3 or post 7 itself, so they take back their former
  // status and the withdrawal record is cleared.
  for (const auto& [id, status] : std::vector<std::pair<const char*, const char*>>{
           {"to-pending", "pending"}, {"to-approved", "approved"}, {"itself", "approved"}}) {
    auto o = get_opportunity(t.db(), id)->value();
    EXPECT_EQ(o.status, status) << id;
    EXPECT_EQ(o.withdrawn, std::nullopt) << id;
    EXPECT_EQ(o.withdrawn_from, std::nullopt) << id;
  }
  // This sentence belongs to post 3, which never left, so the text of 7 must not replace it.
  // "itself" has 7 as its source and gets the fresh paragraph.
  EXPECT_EQ(get_opportunity(t.db(), "to-approved")->value().context, "old sentence with the anchor");
  EXPECT_EQ(get_opportunity(t.db(), "itself")->value().context, "A fresh sentence with the anchor in it.");
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", 2)));
  // Post 2 is only the target of the waiting rows. Its text "x" holds no anchor and must not be
  // used for their context.
  ASSERT_DB_OK(run_in_transaction(t.db(), [&](DbTransaction& tx) { return return_post_opportunities(tx, "s", 2, "x"); }));
  EXPECT_EQ(get_opportunity(t.db(), "from-pending")->value().status, "pending");
  EXPECT_EQ(get_opportunity(t.db(), "from-approved")->value().status, "approved");
  // The row was the source's: its context is taken from 7's text when 7 returned, none since.
  EXPECT_EQ(get_opportunity(t.db(), "from-approved")->value().context, "A fresh sentence with the anchor in it.");

  // A status the user or an apply sets ends the withdrawal: the row no longer comes back by itself.
  ASSERT_DB_OK(upsert_post(t.db(), left));
  ASSERT_DB_OK(run_in_transaction(t.db(), [](DbTransaction& tx) -> DbResult<void> {
    auto withdrawn = withdraw_post_opportunities(tx, "s", 7);
    // The count is dropped but the error is handed on, so here the outer check alone reports a
    // failed withdrawal.
    if (!withdrawn) return tl::unexpected(withdrawn.error());
    return {};
  }));
  ASSERT_DB_OK(set_opportunity_status(t.db(), "from-approved", "rejected", std::nullopt));
  // Both fields must be empty: a former status left behind could bring the row back as approved
  // over the rejection.
  auto rejected = get_opportunity(t.db(), "from-approved")->value();
  EXPECT_EQ(rejected.withdrawn, std::nullopt);
  EXPECT_EQ(rejected.withdrawn_from, std::nullopt);
}

// What a write WordPress did not keep leaves on its row is its own: the row's other columns, and other rows,
// stay as they were, and it goes with the row.
TEST_F(OpportunitiesTable, AWriteNotKeptIsKeptOnItsRowUntilCleared) {
  add(make_opportunity("a", 0.5, "approved"));
  add(make_opportunity("b", 0.4, "approved"));
  // Read back from the database, so later comparisons are against what is stored and would show
  // any column the put-back calls disturb.
  const Opportunity before = get_opportunity(t.db(), "a")->value();
  auto none = get_opportunity_put_back(t.db(), "a");
  ASSERT_DB_OK(none);
  EXPECT_FALSE(none->has_value());

  const OpportunityPutBack kept{"The page did not show it.", "2025-03-04T10:00:00Z", "hash-1"};
  ASSERT_DB_OK(set_opportunity_put_back(t.db(), "a", kept));
  EXPECT_EQ(get_opportunity_put_back(t.db(), "a")->value(), kept);
  EXPECT_EQ(get_opportunity(t.db(), "a")->value(), before);
  EXPECT_FALSE(get_opportunity_put_back(t.db(), "b")->has_value());
  // Only ids that have a put-back are answered: "b" has none and "missing" has no row. The id with
  // both kinds of quotes must pass as plain data, neither breaking the query nor matching.
  auto listed = list_opportunity_put_backs(t.db(), {"a", "b", "missing", "it's \"quoted\""});
  ASSERT_DB_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].first, "a");
  EXPECT_EQ((*listed)[0].second, kept);

  // Written again, it replaces the first.
  const OpportunityPutBack again{"Again.", "2025-03-05T10:00:00Z", "hash-2"};
  ASSERT_DB_OK(set_opportunity_put_back(t.db(), "a", again));
  EXPECT_EQ(get_opportunity_put_back(t.db(), "a")->value(), again);

  ASSERT_DB_OK(clear_opportunity_put_back(t.db(), "a"));
  EXPECT_FALSE(get_opportunity_put_back(t.db(), "a")->has_value());
  EXPECT_EQ(get_opportunity(t.db(), "a")->value(), before);

  // Set on "b" and followed by deleting the site's opportunities: no put-back may outlive its row.
  ASSERT_DB_OK(set_opportunity_put_back(t.db(), "b", kept));
  ASSERT_DB_OK(delete_site_opportunities(t.db(), "s"));
  EXPECT_TRUE(list_opportunity_put_backs(t.db(), {"b"})->empty());
}

// A crawl forgets the put-backs of a source kept for content other than what it now stores, and only those.
TEST_F(OpportunitiesTable, PutBacksOfOtherContentThanTheSourceHoldsAreForgotten) {
  // Approved rows that differ in source post and site, the two things the clearing goes by besides
  // the content hash.
  auto from = [&](const std::string& id, std::int64_t source, const std::string& site = "s") {
    Opportunity o = make_opportunity(id, 0.5, "approved", site);
    o.source_post_id = source;
    add(o);
  };
  from("same", 1);
  from("older", 1);
  from("elsewhere", 3);
  from("other-site", 1, "other");
  // Only "same" carries the hash that post 1 is said to hold now. The other three carry "then", so
  // each one that survives does so because of its source or its site.
  for (const auto& [id, hash] : {std::pair{"same", "now"}, std::pair{"older", "then"}, std::pair{"elsewhere", "then"},
                                 std::pair{"other-site", "then"}})
    ASSERT_DB_OK(set_opportunity_put_back(t.db(), id, {"Not shown.", "2025-03-04T10:00:00Z", hash}));
  auto sources = list_site_put_back_sources(t.db(), "s");
  ASSERT_DB_OK(sources);
  // Sorted here so that the test does not depend on the order of the list. Each entry is a source
  // with a hash: post 1 appears twice, once for "now" and once for "then".
  std::sort(sources->begin(), sources->end());
  EXPECT_EQ(*sources, (std::vector<std::pair<std::int64_t, std::string>>{{1, "now"}, {1, "then"}, {3, "then"}}));

  // Three conditions must meet for a put-back to go: site "s", source 1 and a hash other than
  // "now". Only "older" meets them all.
  ASSERT_DB_OK(run_in_transaction(t.db(), [](DbTransaction& tx) { return clear_changed_put_backs(tx, "s", 1, "now"); }));
  EXPECT_TRUE(get_opportunity_put_back(t.db(), "same")->has_value());
  EXPECT_FALSE(get_opportunity_put_back(t.db(), "older")->has_value());
  EXPECT_TRUE(get_opportunity_put_back(t.db(), "elsewhere")->has_value());
  EXPECT_TRUE(get_opportunity_put_back(t.db(), "other-site")->has_value());
}

TEST_F(OpportunitiesTable, DeleteIsScopedToTheSite) {
  add(make_opportunity("a", 0.5));
  add(make_opportunity("b", 0.5, "pending", "other"));
  ASSERT_DB_OK(delete_site_opportunities(t.db(), "s"));
  // The repeated call finds no rows and must still succeed, and "b" of the other site survives
  // both.
  ASSERT_DB_OK(delete_site_opportunities(t.db(), "s"));
  EXPECT_FALSE(get_opportunity(t.db(), "a")->has_value());
  EXPECT_TRUE(get_opportunity(t.db(), "b")->has_value());
}

TEST_F(OpportunitiesTable, AValueThatDoesNotFitFailsTheWholePage) {
  // Text in a number column, a blob in a text column and a missing status. The blob's byte 0x41 is
  // the letter A, but the stored type decides, not whether it could be read as text.
  for (const char* breakage : {"UPDATE opportunities SET score = 'high' WHERE id = 'b'",
                               "UPDATE opportunities SET keyword = X'41' WHERE id = 'b'",
                               "UPDATE opportunities SET status = NULL WHERE id = 'b'"}) {
    // A database of its own for each breakage, so a row damaged in one round cannot cause the
    // failure seen in the next.
    TempDatabase fresh;
    testing::add_site(fresh.db(), "s");
    for (const char* id : {"a", "b", "c"}) ASSERT_DB_OK(insert_opportunity(fresh.db(), make_opportunity(id, 0.5)));
    fresh.raw(breakage);
    auto rows = list_opportunities_paged(fresh.db(), "s", std::nullopt, std::nullopt, std::nullopt);
    // Two of the three rows are sound, yet no partial page comes back: the caller gets either all
    // rows of a page or an error.
    ASSERT_FALSE(rows.has_value()) << breakage;
    EXPECT_EQ(rows.error().code, SQLITE_MISMATCH) << breakage;
  }
}

}  // namespace
}  // namespace orvane

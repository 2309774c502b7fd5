/*
 * Exercises the opportunity commands through the fixture's command call: each test seeds sites,
 * posts or opportunities, sends a command name with JSON arguments, and compares the JSON answer
 * or the error text. The listing tests pin down paging, ordering, filtering and how rows are
 * joined to their posts, while the status tests read the stored row back from the database.
 * Seeding has to come before the call, and the expected totals, page sizes and orders follow from
 * the seeded scores. PreviewTest reuses the same setup for the preview command, where a refused
 * preview is a successful answer with a reason in its body, but a missing row is a command error.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_fixture.hpp"
#include "base/time.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/statement.hpp"
#include "support/contract.hpp"

namespace orvane::analyzer {
namespace {

using namespace orvane::testing;
using nlohmann::json;

// GoogleTest builds a new object of this class for each test, so a test works on its own
// AppFixture and its own site, and must seed whatever rows it relies on.
class OpportunityCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { site = fx.insert_site("", "Site", kSeedSiteUrl); }

  // Fails the test if the command reports an error, but does not stop it: EXPECT is used because
  // ASSERT needs a function returning void. A caller that ignores the returned value still gets
  // the success check.
  json ok(const std::string& command, const json& args) {
    auto answer = fx.call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
    return answer.value;
  }
  // The mirror of ok: an unexpected success fails the test and prints the answer, and the error
  // text is handed back so the caller can compare it word for word.
  std::string error(const std::string& command, const json& args) {
    auto answer = fx.call(command, args);
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.value.dump();
    return answer.error();
  }
  // Posts 1..n with plain content; 25 opportunities from post 1 to posts 2..26, scores 0.01..0.25.
  void seed_listing() {
    std::vector<SeedPost> posts;
    for (std::int64_t id = 1; id <= 26; ++id) posts.push_back({id, 300, "", {}});
    seed_site(fx, site, posts, false);
    // Rows 5, 10, 15, 20 and 25 are deleted, which leaves 20 pending ones. Dividing by 100.0
    // matters: integer division would give all the rows score 0 and leave the order undecided.
    for (int i = 1; i <= 25; ++i) seed_opportunity(fx, site, 1, 1 + i, i % 5 == 0 ? "deleted" : "pending", i / 100.0);
  }
  // Keeps the order of the page, so comparing the result checks the sorting as well as which rows
  // are present.
  std::vector<std::int64_t> targets(const json& page) {
    std::vector<std::int64_t> out;
    for (const auto& item : page["items"]) out.push_back(item["target_post_id"]);
    return out;
  }

  AppFixture fx;
  std::string site;
};

TEST_F(OpportunityCommandsTest, PagesBestScoreFirst) {
  seed_listing();
  // With no page or perPage the defaults are page 1 and 10 rows, so 25 rows make 3 pages. The best
  // score, 0.25, belongs to the row targeting post 26, and that row is listed although its status
  // is deleted.
  auto first = ok("get_opportunities", {{"siteId", site}});
  EXPECT_EQ(first["total"], 25);
  EXPECT_EQ(first["page"], 1);
  EXPECT_EQ(first["per_page"], 10);
  EXPECT_EQ(first["total_pages"], 3);
  EXPECT_EQ(targets(first), (std::vector<std::int64_t>{26, 25, 24, 23, 22, 21, 20, 19, 18, 17}));

  auto third = ok("get_opportunities", {{"siteId", site}, {"page", 3}, {"perPage", 10}});
  // Two full pages take the 20 best rows, leaving scores 0.05 down to 0.01, which point to posts 6
  // down to 2.
  EXPECT_EQ(targets(third), (std::vector<std::int64_t>{6, 5, 4, 3, 2}));
  // A null perPage counts as not given. A page past the end is not an error: it has no items but
  // still reports the full total.
  auto beyond = ok("get_opportunities", {{"siteId", site}, {"page", 4}, {"perPage", nullptr}});
  EXPECT_TRUE(beyond["items"].empty());
  EXPECT_EQ(beyond["total"], 25);

  // Page 0 is echoed back as 0, yet it lists the same rows as page 1.
  auto zero = ok("get_opportunities", {{"siteId", site}, {"page", 0}});
  EXPECT_EQ(zero["page"], 0);
  EXPECT_EQ(targets(zero), targets(first));

  // Both arguments are the largest u32. The rows to skip, (2^32 - 2) * (2^32 - 1), exceed even a
  // signed 64-bit integer, so this guards the offset arithmetic; all 25 rows fit on one such page,
  // hence total_pages 1.
  auto far = ok("get_opportunities", {{"siteId", site}, {"page", 4294967295u}, {"perPage", 4294967295u}});
  EXPECT_TRUE(far["items"].empty());
  EXPECT_EQ(far["total_pages"], 1);
}

TEST_F(OpportunityCommandsTest, ZeroPerPageIsAnEmptyPageWithNoPages) {
  seed_listing();
  auto page = ok("get_opportunities", {{"siteId", site}, {"perPage", 0}});
  // A page size of 0 must not lead to a division by zero, so total_pages is 0 while total stays
  // 25. Comparing dumps is stricter than comparing json values, which treat 0 and 0.0 as equal.
  EXPECT_EQ(page.dump(), json({{"items", json::array()}, {"total", 25}, {"page", 1}, {"per_page", 0}, {"total_pages", 0}}).dump());
}

TEST_F(OpportunityCommandsTest, StatusFiltersExactlyAndNoStatusListsEveryRow) {
  seed_listing();
  // The total counts the rows that match the filter, not those of the whole site: 25 less the 5
  // deleted ones.
  EXPECT_EQ(ok("get_opportunities", {{"siteId", site}, {"status", "pending"}, {"perPage", 100}})["total"], 20);
  EXPECT_EQ(ok("get_opportunities", {{"siteId", site}, {"status", "deleted"}})["total_pages"], 1);
  // Status matching is case-sensitive, so this finds nothing rather than the 20 pending rows.
  EXPECT_EQ(ok("get_opportunities", {{"siteId", site}, {"status", "Pending"}})["total"], 0);
  EXPECT_EQ(ok("get_opportunities", {{"siteId", site}, {"status", ""}})["total"], 0);
  // A null status means no filter, the same as leaving the key out.
  EXPECT_EQ(ok("get_opportunities", {{"siteId", site}, {"status", nullptr}})["total"], 25);
  // An unknown site answers with an empty listing, not with an error.
  auto unknown = ok("get_opportunities", {{"siteId", "no-such-site"}});
  EXPECT_EQ(unknown["total"], 0);
  EXPECT_EQ(unknown["total_pages"], 0);
  EXPECT_TRUE(unknown["items"].empty());
}

TEST_F(OpportunityCommandsTest, ItemsCarryTheirPostsAndRowsWithoutPostsAreLeftOut) {
  seed_site(fx, site, {{1, 300, "", {}, std::string("elementor"), "Source title"}, {2, 300, "", {}, std::nullopt, "Target"}}, false);
  const auto id = seed_opportunity(fx, site, 1, 2, "pending", 0.75);
  seed_opportunity(fx, site, 1, 99, "pending", 0.9);  // target post gone
  auto page = ok("get_opportunities", {{"siteId", site}});
  // The total counts opportunity rows before their posts are looked up, so the better scored row
  // with the missing target is counted but not listed.
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["items"].size(), 1u);
  auto row = get_opportunity(*fx.state->db, id);
  // The whole item is compared, so adding, renaming or dropping a field breaks this test. Only
  // created_at is read back from the database, since its value is not known beforehand.
  EXPECT_EQ(page["items"][0].dump(), json({{"id", id},
                                           {"source_post_id", 1},
                                           {"source_title", "Source title"},
                                           {"source_url", seed_permalink(1)},
                                           {"source_builder_type", "elementor"},
                                           {"target_post_id", 2},
                                           {"target_title", "Target"},
                                           {"target_url", seed_permalink(2)},
                                           {"target_builder_type", nullptr},
                                           {"keyword", "trail shoes"},
                                           {"context", "ctx"},
                                           {"score", 0.75},
                                           {"ai_reasoning", "why"},
                                           {"status", "pending"},
                                           {"created_at", (*row)->created_at},
                                           {"applied_at", nullptr},
                                           {"withdrawn_reason", nullptr},
                                           {"put_back_reason", nullptr},
                                           {"put_back_at", nullptr}})
                                         .dump());
}

// Each page names its rows' own posts, read by their ids on this site alone: a post another site has under
// the same id never shows, a post that is the source of many rows is named on each, and a row whose source or
// target post is gone is left out of its page while the total still counts it.
TEST_F(OpportunityCommandsTest, EachPageNamesItsOwnRowsPosts) {
  std::vector<SeedPost> posts;
  for (std::int64_t id = 1; id <= 14; ++id)
    if (id != 7) posts.push_back({id, 300, "", {}, id % 3 == 0 ? std::optional<std::string>("bricks") : std::nullopt,
                                  "Title " + std::to_string(id)});
  seed_site(fx, site, posts, false);
  // The other site reuses ids 1 and 7. Post 7 is the dangerous one: a lookup by id alone would
  // find it and bring back rows 3 and 6, which must stay out.
  const auto other = fx.insert_site("", "Other", "https://other.test");
  seed_site(fx, other, {{1, 300, "", {}, std::nullopt, "Other one"}, {7, 300, "", {}, std::nullopt, "Other seven"}},
            false);
  // Row i (1 to 10, best first) links source (i % 3) + 1 to target i + 4; row 3's target is post 7, which this
  // site lacks, and row 6 is made to come from post 7. Source 2 names four rows.
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;
  for (std::int64_t i = 1; i <= 10; ++i) {
    const std::int64_t source = i == 6 ? 7 : (i % 3) + 1;
    // Scores fall from 0.89 for row 1 to 0.80 for row 10, so the listing order is the loop order
    // and expected can be built as the rows are seeded.
    seed_opportunity(fx, site, source, i + 4, "pending", 0.9 - i / 100.0);
    if (i != 3 && i != 6) expected.emplace_back(source, i + 4);
  }
  // This score beats all those of the first site, so if the listing mixed sites this row would
  // come first and the total would be 11.
  seed_opportunity(fx, other, 1, 7, "pending", 0.99);

  std::vector<std::pair<std::int64_t, std::int64_t>> listed;
  // Pages are cut before incomplete rows are dropped: rows 1-4 lose row 3, rows 5-8 lose row 6,
  // and rows 9-10 are both kept. Gaps are not filled from the next page.
  const std::size_t sizes[] = {3, 3, 2};
  for (int page = 1; page <= 3; ++page) {
    auto reply = ok("get_opportunities", {{"siteId", site}, {"page", page}, {"perPage", 4}});
    EXPECT_EQ(reply["total"], 10);
    EXPECT_EQ(reply["total_pages"], 3);
    EXPECT_EQ(reply["items"].size(), sizes[page - 1]) << "page " << page;
    for (const auto& item : reply["items"]) {
      const std::int64_t source = item["source_post_id"], target = item["target_post_id"];
      SCOPED_TRACE(::testing::Message() << source << " -> " << target);
      listed.emplace_back(source, target);
      EXPECT_EQ(item["source_title"], "Title " + std::to_string(source));
      EXPECT_EQ(item["source_url"], seed_permalink(source));
      EXPECT_EQ(item["source_builder_type"], source % 3 == 0 ? json("bricks") : json(nullptr));
      EXPECT_EQ(item["target_title"], "Title " + std::to_string(target));
      EXPECT_EQ(item["target_url"], seed_permalink(target));
      EXPECT_EQ(item["target_builder_type"], target % 3 == 0 ? json("bricks") : json(nullptr));
    }
  }
  // Checked across all the pages together, so a row that is repeated, lost at a page boundary or
  // out of order is caught.
  EXPECT_EQ(listed, expected);
}

// The listing the interface pages through carries the time an opportunity was applied, and only
// the fields the shared fixture of the page shows.
TEST_F(OpportunityCommandsTest, AnAppliedItemCarriesItsAppliedTime) {
  seed_site(fx, site, {{1, 300, "", {}}, {2, 300, "", {}}, {3, 300, "", {}}}, false);
  const auto applied = seed_opportunity(fx, site, 1, 2, "pending", 0.9);
  seed_opportunity(fx, site, 1, 3, "approved", 0.5);
  // The row is seeded as pending and moved by the command, because it is the command that stamps
  // the time. Its score of 0.9 keeps it ahead of the approved row, at index 0.
  ok("update_opportunity_status", {{"id", applied}, {"status", "applied"}});
  const auto stamped = (*get_opportunity(*fx.state->db, applied))->applied_at;
  // An ASSERT, because the value is dereferenced below.
  ASSERT_TRUE(stamped.has_value());

  auto page = ok("get_opportunities", {{"siteId", site}});
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["items"][0]["status"], "applied");
  EXPECT_EQ(page["items"][0]["applied_at"], *stamped);
  EXPECT_TRUE(page["items"][1]["applied_at"].is_null());

  const auto fixture = reply_fixture("OpportunityPage", "opportunity page with an applied opportunity");
  // Collects only field names, so the reply and the shared fixture may differ in values but not in
  // which fields they have.
  auto keys = [](const auto& object) {
    std::set<std::string> out;
    for (const auto& [key, value] : object.items()) out.insert(key);
    return out;
  };
  EXPECT_EQ(keys(page), keys(fixture));
  EXPECT_EQ(keys(page["items"][0]), keys(fixture["items"][0]));
}

TEST_F(OpportunityCommandsTest, PageArgumentsMustBeWholeNumbers) {
  const std::string prefix = "invalid args `page` for command `get_opportunities`: ";
  EXPECT_EQ(error("get_opportunities", {{"siteId", site}, {"page", -1}}), prefix + "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error("get_opportunities", {{"siteId", site}, {"page", 1.5}}), prefix + "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(error("get_opportunities", {{"siteId", site}, {"page", "2"}}), prefix + "invalid type: string \"2\", expected u32");
  // 4294967296 is 2^32, one more than a u32 can hold. It must be refused rather than wrap round to
  // 0, which is itself an accepted page size.
  EXPECT_EQ(error("get_opportunities", {{"siteId", site}, {"perPage", 4294967296u}}),
            "invalid args `perPage` for command `get_opportunities`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error("get_opportunities", json::object()),
            "invalid args `siteId` for command `get_opportunities`: command get_opportunities missing required key siteId");
}

// The 25 rows of the first site, 20 of them pending, plus one pending row of the other give 26 and
// 21. No posts are seeded for the other site, so the count does not depend on them.
TEST_F(OpportunityCommandsTest, TotalCountSpansEverySite) {
  seed_listing();
  const auto other = fx.insert_site("", "Other", "https://other.test");
  seed_opportunity(fx, other, 1, 2, "pending");
  EXPECT_EQ(ok("get_total_opportunities_count", json::object()), 26);
  EXPECT_EQ(ok("get_total_opportunities_count", {{"status", "pending"}}), 21);
  EXPECT_EQ(ok("get_total_opportunities_count", {{"status", nullptr}}), 26);
}

TEST_F(OpportunityCommandsTest, StatusChangesStampAppliedOnlyForApplied) {
  const auto id = seed_opportunity(fx, site, 1, 2, "pending");
  // Reads the row again on each call, so every check sees what the latest command stored.
  auto applied_at = [&] { return (*get_opportunity(*fx.state->db, id))->applied_at; };
  EXPECT_TRUE(ok("update_opportunity_status", {{"id", id}, {"status", "applied"}}).is_null());
  ASSERT_TRUE(applied_at().has_value());
  EXPECT_TRUE(parse_rfc3339(*applied_at()).has_value());
  // Leaving the applied status clears the time, so a stamp is never left on a row that is no
  // longer applied.
  ok("update_opportunity_status", {{"id", id}, {"status", "approved"}});
  EXPECT_FALSE(applied_at().has_value());
  // The status is stored exactly as sent, and only the lowercase spelling earns a stamp.
  ok("update_opportunity_status", {{"id", id}, {"status", "Applied"}});
  EXPECT_EQ((*get_opportunity(*fx.state->db, id))->status, "Applied");
  EXPECT_FALSE(applied_at().has_value());
  // Updating an id that does not exist succeeds with null, so callers cannot tell from the answer
  // whether a row changed.
  EXPECT_TRUE(ok("update_opportunity_status", {{"id", "no-such-id"}, {"status", "rejected"}}).is_null());
  EXPECT_EQ(error("update_opportunity_status", {{"id", id}}),
            "invalid args `status` for command `update_opportunity_status`: command update_opportunity_status missing "
            "required key status");
}

class PreviewTest : public OpportunityCommandsTest {
 protected:
  json preview(const std::string& id) { return ok("preview_opportunity_apply", {{"opportunityId", id}}); }
};

// The lowercase keyword matches "Trail Shoes", and the link keeps the capitals of the page text. A
// row already marked applied can still be previewed. The expected excerpts differ at the end: the
// original closes with dots, the modified one does not.
TEST_F(PreviewTest, ShowsTheLinkAsItWouldBeApplied) {
  const std::string html = "<p>Before. We compare Trail Shoes here.</p>";
  seed_site(fx, site, {{1, 300, html, {}, std::nullopt, "Source", html}, {2, 300, "", {}}}, false);
  const auto id = seed_opportunity(fx, site, 1, 2, "applied");
  EXPECT_EQ(preview(id).dump(),
            json({{"opportunity_id", id},
                  {"source_post_id", 1},
                  {"source_post_title", "Source"},
                  {"target_url", seed_permalink(2)},
                  {"keyword", "trail shoes"},
                  {"original_excerpt", "...<p>Before. We compare Trail Shoes here.</p>..."},
                  {"modified_excerpt", "...<p>Before. We compare <a href=\"" + seed_permalink(2) + "\">Trail Shoes</a> here.</p>"},
                  {"can_apply", true},
                  {"error", nullptr}})
                .dump());
}

TEST_F(PreviewTest, ExplainsWhyThereIsNoPreview) {
  seed_site(fx, site,
            {{1, 300, "<p>trail shoes</p>", {}, std::string("elementor")},
             {2, 300, "", {}},
             {3, 300, "<p>See <a href=\"/x\">trail shoes</a></p>", {}, std::nullopt, "", "<p>See <a href=\"/x\">trail shoes</a></p>"},
             {4, 300, "<p>trail shoes</p>", {}, std::nullopt, "", "<p>trail shoes</p>"},
             {5, 300, "<p>trail shoes</p>", {}, std::nullopt, "", std::nullopt, true}},  // crawled before the editable copy was kept
            false);
  // Must run after seeding, which creates the row, and it gives post 2 an address on another host.
  // The other cases target post 4, so only the third one meets the address check.
  ASSERT_TRUE(execute(*fx.state->db, "UPDATE posts SET permalink = 'https://evil.test/x' WHERE id = 2").has_value());
  struct Case {
    std::int64_t source, target;
    std::string error;
  };
  // Each source contains the keyword, so no case fails merely because the text is absent; each one
  // is refused for its own reason.
  const std::vector<Case> cases = {
      {1, 4,
       "Preview is not available for elementor pages. Links are inserted directly into the builder's data by the "
       "Orvane Helper plugin at apply time."},
      {3, 4, "Keyword 'trail shoes' is already inside an existing link\n\nContext: ...<p>See <a href=\"/x\">trail shoes</a></p>..."},
      {4, 2, "Target URL https://evil.test/x is not an address of this site"},
      {5, 4, "The stored copy of this post holds only the HTML WordPress shows, not the content as its editor stores "
             "it, so where the link would go cannot be shown. Sync the site, then preview and apply again (the sync "
             "needs a WordPress user who may edit the post)."},
  };
  for (const auto& c : cases) {
    const auto id = seed_opportunity(fx, site, c.source, c.target, "pending");
    auto reply = preview(id);
    // A refusal keeps the normal reply shape, with blank excerpts and the source post still named,
    // so the interface can show the reason beside the opportunity.
    EXPECT_EQ(reply["can_apply"], false);
    EXPECT_EQ(reply["original_excerpt"], "");
    EXPECT_EQ(reply["modified_excerpt"], "");
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(reply["source_post_id"], c.source);
  }
}

TEST_F(PreviewTest, MissingRowsAreCommandErrors) {
  seed_site(fx, site, {{1, 300, "", {}}}, false);
  EXPECT_EQ(error("preview_opportunity_apply", {{"opportunityId", "nope"}}), "Opportunity not found");
  // Post 1 is the only post, so a row from 9 to 1 lacks just its source, and the one from 1 to 9
  // below lacks just its target. Each message is thus tested alone.
  EXPECT_EQ(error("preview_opportunity_apply", {{"opportunityId", seed_opportunity(fx, site, 9, 1, "pending")}}),
            "Source post not found");
  EXPECT_EQ(error("preview_opportunity_apply", {{"opportunityId", seed_opportunity(fx, site, 1, 9, "pending")}}),
            "Target post not found");
  EXPECT_EQ(error("preview_opportunity_apply", json::object()),
            "invalid args `opportunityId` for command `preview_opportunity_apply`: command preview_opportunity_apply "
            "missing required key opportunityId");
}

}  // namespace
}  // namespace orvane::analyzer

// Existing links, plugin capabilities and site profiles: the three small per-site tables.
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/existing_links.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/site_profiles.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

// GoogleTest builds a new fixture object for each test, so rows written by one test are not there
// for the next, and tests can reuse ids such as "a" freely.
class PerSiteTables : public ::testing::Test {
 protected:
  // Both sites exist before a test body runs. "s" holds the rows under test; "other" receives rows
  // that must stay out of the answers for "s".
  void SetUp() override {
    testing::add_site(t.db(), "s");
    testing::add_site(t.db(), "other");
  }
  // The known targets of one source post, from the site's list.
  std::vector<std::int64_t> targets(std::int64_t source) {
    // The source is filtered here, not in SQL, so the result keeps the order of the site's list. A
    // failed read is recorded by the EXPECT and then treated as an empty list, so the error is
    // never dereferenced.
    auto r = list_site_link_targets(t.db(), "s");
    EXPECT_TRUE(r.has_value());
    std::vector<std::int64_t> ids;
    for (const auto& link : r.value_or(std::vector<LinkTarget>{}))
      if (link.source_post_id == source) ids.push_back(link.target_post_id);
    return ids;
  }
  TempDatabase t;
};

TEST_F(PerSiteTables, RepeatedLinkKeepsItsFirstIdentity) {
  // Both writes share site, source 1, address and text "x", and differ in id, target, internal
  // flag and date.
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"first", "s", 1, std::nullopt, "https://s/x", "x", false,
                                                         "2024-01-01T00:00:00+00:00"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"second", "s", 1, 42, "https://s/x", "x", true,
                                                         "2025-01-01T00:00:00+00:00"}));
  EXPECT_EQ(t.raw_int("SELECT COUNT(*) FROM existing_links"), 1);
  // The row keeps id and date from the first write but takes target 42 and the internal flag from
  // the second. In SQLite || gives NULL when either operand is NULL, so the joined text also shows
  // that the empty target was filled.
  EXPECT_EQ(t.raw_text("SELECT id || '|' || created_at || '|' || target_post_id || '|' || is_internal "
                       "FROM existing_links"),
            "first|2024-01-01T00:00:00+00:00|42|1");
  // The same address with another text is another link.
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"third", "s", 1, 42, "https://s/x", "y", true, "t"}));
  EXPECT_EQ(t.raw_int("SELECT COUNT(*) FROM existing_links"), 2);
}

TEST_F(PerSiteTables, LinkTargetsAreDistinctKnownPostsOfOneSource) {
  // Links a, b and c all lead from post 1 to 42 and differ in address or text, so they are three
  // rows that the list must fold into one target.
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"a", "s", 1, 42, "https://s/a", "a", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"b", "s", 1, 42, "https://s/b", "b", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"c", "s", 1, 42, "https://s/a", "c", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"d", "s", 1, 7, "https://s/d", "d", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"e", "s", 1, std::nullopt, "https://x", "e", false, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"f", "s", 2, std::nullopt, "https://y", "f", false, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"g", "other", 1, 99, "https://s/g", "g", true, "t"}));
  // 7 comes before 42 though it was inserted after it: the list is ordered by target, not by
  // insertion. Post 2 has only a link without a target, so it gives nothing.
  EXPECT_EQ(targets(1), (std::vector<std::int64_t>{7, 42}));
  EXPECT_TRUE(targets(2).empty());

  ASSERT_DB_OK(delete_post_links(t.db(), "s", 1));
  EXPECT_TRUE(targets(1).empty());
  // Of the six rows of "s", the five from post 1 are gone and only "f" from post 2 is left.
  EXPECT_EQ(t.raw_int("SELECT COUNT(*) FROM existing_links WHERE site_id = 's'"), 1);
  ASSERT_DB_OK(delete_site_links(t.db(), "s"));
  // The second call finds no rows and must still succeed. The one row counted next is "g" of the
  // other site.
  ASSERT_DB_OK(delete_site_links(t.db(), "s"));
  EXPECT_EQ(t.raw_int("SELECT COUNT(*) FROM existing_links"), 1);
}

TEST_F(PerSiteTables, SiteLinkTargetsAreEverySourcesDistinctKnownTargets) {
  // Source 2 is written first so that the expected order can only come from sorting by source and
  // then target. Links b and d are the repeated pair 1 to 42.
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"a", "s", 2, 42, "https://s/a", "a", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"b", "s", 1, 42, "https://s/b", "b", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"c", "s", 1, 7, "https://s/c", "c", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"d", "s", 1, 42, "https://s/a", "a", true, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"e", "s", 3, std::nullopt, "https://x", "e", false, "t"}));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"f", "other", 1, 99, "https://s/g", "g", true, "t"}));
  auto all = list_site_link_targets(t.db(), "s");
  ASSERT_DB_OK(all);
  EXPECT_EQ(*all, (std::vector<LinkTarget>{{1, 7}, {1, 42}, {2, 42}}));
  // A site id without rows, or unknown altogether, is a success with an empty list, not an error.
  EXPECT_TRUE(list_site_link_targets(t.db(), "none")->empty());
}

// The analysis reads every known target of the site at once: through the target index only the links with a
// known target are read (external and unresolved links are most of a site's rows), and no temporary B-tree
// holds the site's pairs.
TEST_F(PerSiteTables, SiteLinkTargetsAreFoundThroughTheTargetIndex) {
  const auto plans = t.query_plans([&] { ASSERT_DB_OK(list_site_link_targets(t.db(), "s")); });
  // The match includes the constraint in brackets, so a plan that narrows by site alone fails too.
  // The lower bound on the target is what skips the NULL ones inside the index. Renaming the index
  // or changing its columns needs this text changed as well.
  EXPECT_NE(plans.find("USING INDEX idx_existing_links_target (site_id=? AND target_post_id>?)"), std::string::npos)
      << plans;
  EXPECT_EQ(plans.find("TEMP B-TREE"), std::string::npos) << plans;
  EXPECT_EQ(plans.find("SCAN"), std::string::npos) << plans;
}

TEST_F(PerSiteTables, CapabilitiesRoundTripAndReplaceWhole) {
  // The outer result is the success of the read, the inner optional the presence of a row: a site
  // never checked is empty, not failed.
  EXPECT_FALSE(get_plugin_capabilities(t.db(), "s")->has_value());

  SitePluginCapabilities all{{true, true, true, true, true, true, true, true}, "s", "1.4.0", "2024-01-01T00:00:00Z"};
  ASSERT_DB_OK(upsert_plugin_capabilities(t.db(), all));
  // The sum reaches 8 only if none of the eight flag columns was left out of the write.
  EXPECT_EQ(t.raw_int("SELECT supports_bricks + supports_elementor + supports_wpbakery + supports_beaver + "
                      "bricks_detected + elementor_detected + wpbakery_detected + beaver_detected "
                      "FROM site_plugin_capabilities"),
            8);
  EXPECT_EQ(get_plugin_capabilities(t.db(), "s")->value(), all);

  // The version is left unset and one flag is true. Equality with this value shows that nothing of
  // the earlier row, such as "1.4.0", is merged in.
  SitePluginCapabilities none;
  none.site_id = "s";
  none.supports_elementor = true;
  none.checked_at = "2024-02-01T00:00:00Z";
  ASSERT_DB_OK(upsert_plugin_capabilities(t.db(), none));
  EXPECT_EQ(get_plugin_capabilities(t.db(), "s")->value(), none);
}

TEST_F(PerSiteTables, CapabilityFlagsReadAsIntegers) {
  // A row as an older version wrote it: only the first columns, later ones at their default.
  t.raw("INSERT INTO site_plugin_capabilities (site_id, plugin_version, supports_bricks, bricks_detected, "
        "checked_at) VALUES ('s', '1.0', 5, 0, 't')");
  auto caps = get_plugin_capabilities(t.db(), "s");
  ASSERT_DB_OK(caps);
  // The stored 5 must read as true, and the columns missing from the INSERT must equal those of a
  // default-constructed value.
  SitePluginCapabilities expected;
  expected.site_id = "s";
  expected.plugin_version = "1.0";
  expected.supports_bricks = true;
  expected.checked_at = "t";
  EXPECT_EQ(caps->value(), expected);

  // 4294967296 is 2^32. Cut to its low 32 bits it would be 0 and read as false, so the read must
  // refuse it instead of narrowing it.
  t.raw("UPDATE site_plugin_capabilities SET beaver_detected = 4294967296");
  auto wide = get_plugin_capabilities(t.db(), "s");
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().code, SQLITE_MISMATCH);
}

// Returned anew on each call, so a test can write one copy and compare against another.
SiteProfile full_profile() {
  return SiteProfile{"s",    "ecommerce", true,  false, true,   800,         20,   5, 7, 30,
                     "pets", "owners",   "warm", "food, care", "how-to", 0.85, "2024-01-01T00:00:00Z"};
}

TEST_F(PerSiteTables, ProfileRoundTripsAndIsReplacedWhole) {
  EXPECT_FALSE(load_site_profile(t.db(), "s")->has_value());
  ASSERT_DB_OK(upsert_site_profile(t.db(), full_profile()));
  auto loaded = load_site_profile(t.db(), "s");
  ASSERT_DB_OK(loaded);
  EXPECT_EQ(loaded->value(), full_profile());
  EXPECT_EQ(loaded->value().ai_confidence, 0.85);

  // Fields left at their defaults must replace those of the full profile, including its confidence
  // of 0.85 and its texts.
  SiteProfile rules_only;
  rules_only.site_id = "s";
  rules_only.detected_type = "blog";
  rules_only.has_blog = true;
  rules_only.analyzed_at = "2024-02-01T00:00:00Z";
  ASSERT_DB_OK(upsert_site_profile(t.db(), rules_only));
  EXPECT_EQ(load_site_profile(t.db(), "s")->value(), rules_only);
  EXPECT_EQ(t.raw_int("SELECT has_blog FROM site_profiles"), 1);

  // Deleting twice shows that a site without a profile is not an error for the delete.
  ASSERT_DB_OK(delete_site_profile(t.db(), "s"));
  ASSERT_DB_OK(delete_site_profile(t.db(), "s"));
  EXPECT_FALSE(load_site_profile(t.db(), "s")->has_value());
}

TEST_F(PerSiteTables, ProfileReadsIntegersLiberallyAndRefusesWhatDoesNotFit) {
  ASSERT_DB_OK(upsert_site_profile(t.db(), full_profile()));
  // Any non-zero integer counts as true, here 2, and an integer 1 in the confidence must come back
  // as the double 1.0.
  t.raw("UPDATE site_profiles SET has_products = 2, has_blog = 0, ai_confidence = 1");
  auto loaded = load_site_profile(t.db(), "s");
  ASSERT_DB_OK(loaded);
  EXPECT_TRUE(loaded->value().has_products);
  EXPECT_FALSE(loaded->value().has_blog);
  EXPECT_EQ(loaded->value().ai_confidence, 1.0);

  // Two missing values and one text that SQLite cannot turn into a number, so it stays text in the
  // column.
  for (const char* breakage : {"UPDATE site_profiles SET has_docs = NULL",
                               "UPDATE site_profiles SET analyzed_at = NULL",
                               "UPDATE site_profiles SET total_posts = 'lots'"}) {
    // The upsert restores every column first. Without it the NULL of the first round would still
    // fail the later ones and hide what they check.
    ASSERT_DB_OK(upsert_site_profile(t.db(), full_profile()));
    t.raw(breakage);
    auto broken = load_site_profile(t.db(), "s");
    ASSERT_FALSE(broken.has_value()) << breakage;
    EXPECT_EQ(broken.error().code, SQLITE_MISMATCH) << breakage;
  }
}

}  // namespace
}  // namespace orvane

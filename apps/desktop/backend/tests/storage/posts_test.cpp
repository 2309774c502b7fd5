/*
 * Runs the storage functions for posts against a temporary database and compares what they read
 * back with what was written. Rows enter through `upsert_post`, which stands for a crawl; narrower
 * statements then change them by site and id, and the tests read them again singly, as a listing
 * with texts or as one without. Most data lives on site "s", while rows on "other", often with the
 * same id, show that a statement stays within its site. Processing updates come after the upsert
 * because they change existing rows and create none.
 */
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/chunks.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

// GoogleTest builds a new fixture object for each test, so every test starts with its own database
// holding two sites and no posts. Ids can therefore be reused freely between tests.
class PostsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_site(t.db(), "s");
    testing::add_site(t.db(), "other");
  }
  // Reads one row and checks two things: that the read succeeded, and that the row exists. A
  // missing row fails the test but yields a default `Post`, so later comparisons still run. The
  // checks are `EXPECT` because GoogleTest's `ASSERT` macros cannot be used in a function that
  // returns a value.
  Post stored(std::int64_t id, const std::string& site = "s") {
    auto p = get_post(t.db(), site, id);
    EXPECT_TRUE(p.has_value());
    EXPECT_TRUE(p->has_value());
    return p->value_or(Post{});
  }
  TempDatabase t;
};

// The second upsert differs from the first in almost every field. The expectation starts as a copy
// of that second post and then restores just the fields a recrawl must leave alone, so whatever is
// not restored is proven to be refreshed.
TEST_F(PostsTable, RecrawlRefreshesFetchedFieldsAndKeepsProcessingResults) {
  auto first = testing::make_post("s", 5);
  first.depth = 2;
  first.incoming_internal_links = 3;
  first.builder_type = "bricks";
  ASSERT_DB_OK(upsert_post(t.db(), first));
  // Processing runs between the two crawls, so there is something to preserve. Its word count of
  // 42 is not part of that: the 7 of the next upsert replaces it.
  ASSERT_DB_OK(update_post_content(t.db(), "s", 5, "# Md", "clean md", std::string(64, 'f'), 42));

  auto again = testing::make_post("s", 5);
  again.type = "page";
  again.title = "New title";
  again.permalink = "https://example.test/new";
  again.content_raw = "<p>new</p>";
  again.content_markdown = std::nullopt;
  // This value is not null on purpose. The stored clean text must win even over a new one that is
  // present, not merely over a missing one.
  again.content_clean = "different clean";
  again.content_hash = std::nullopt;
  again.word_count = 7;
  again.internal_link_count = 4;
  again.external_link_count = 6;
  again.incoming_internal_links = 9;
  again.depth = std::nullopt;
  again.wp_modified_gmt = "2025-01-01T00:00:00";
  again.last_synced_at = "2025-01-02T00:00:00+00:00";
  // Unlike `depth`, a missing builder type does overwrite the stored one: "bricks" is gone after
  // the second upsert.
  again.builder_type = std::nullopt;
  ASSERT_DB_OK(upsert_post(t.db(), again));

  // Comparing the whole struct also catches a field that changes unexpectedly. Kept from before
  // are the type "post" over "page", 3 incoming links over 9, and depth 2 over none.
  Post expected = again;
  expected.type = "post";
  expected.content_markdown = "# Md";
  expected.content_clean = "clean md";
  expected.content_hash = std::string(64, 'f');
  expected.incoming_internal_links = 3;
  expected.depth = 2;
  EXPECT_EQ(stored(5), expected);
}

TEST_F(PostsTable, ListsPostsOfTheSiteInNumericIdOrder) {
  // The ids are inserted out of order and chosen to expose a wrong sort or a narrow type. As text,
  // 100 would come before 12 and 3; 4294967296 is 2^32 and would become 0 if cut to 32 bits.
  for (std::int64_t id : {12LL, 3LL, 7LL, 4294967296LL, 100LL}) {
    ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", id)));
  }
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 1)));
  auto posts = list_site_posts(t.db(), "s");
  ASSERT_DB_OK(posts);
  std::vector<std::int64_t> ids;
  for (const auto& p : *posts) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 7, 12, 100, 4294967296LL}));
  EXPECT_EQ(*count_site_posts(t.db(), "s"), 5);
  // A site without posts, even one that does not exist, gives an empty list and not an error.
  auto none = list_site_posts(t.db(), "nobody");
  ASSERT_DB_OK(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PostsTable, ListingWithoutTextsMatchesTheFullListingButForTheTexts) {
  for (std::int64_t id : {9LL, 2LL}) {
    auto post = testing::make_post("s", id);
    post.builder_type = "elementor";
    ASSERT_DB_OK(upsert_post(t.db(), post));
  }
  // Only post 9 is processed, so the comparison covers a row with Markdown and a hash next to one
  // that was just crawled. The hash is not a text here and must survive in the light listing.
  ASSERT_DB_OK(update_post_content(t.db(), "s", 9, "# Md", "clean md", std::string(64, 'a'), 42));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 1)));
  auto full = list_site_posts(t.db(), "s");
  auto light = list_site_posts_without_texts(t.db(), "s");
  ASSERT_DB_OK(full);
  ASSERT_DB_OK(light);
  ASSERT_EQ(light->size(), 2u);
  // Each element is taken by value, because the loop blanks the text fields of its copy to build
  // what the light listing should return.
  for (auto expected : *full) {
    expected.content_raw.clear();
    expected.content_markdown = std::nullopt;
    expected.content_clean = std::nullopt;
    // Both listings are ordered by id, so post 2 is at position 0 and post 9 at position 1.
    EXPECT_EQ(light->at(expected.id == 2 ? 0 : 1), expected);
  }
}

// The editable copy travels with the rendered HTML: a crawl refused the edit context stores none, and the
// site-wide listings never carry it.
TEST_F(PostsTable, EditableContentIsRefreshedWithTheRenderedOneAndReadOnlyForOnePost) {
  auto post = testing::make_post("s", 4);
  post.content_raw = "<div class=\"row\"><p>Trail shoes</p></div>";
  post.content_editable = "[row]<p>Trail shoes</p>[/row]";
  ASSERT_DB_OK(upsert_post(t.db(), post));
  EXPECT_EQ(stored(4).content_editable, post.content_editable);
  // `editable_content` prefers the editable form. Further down, once that form is gone, the same
  // call falls back to the rendered HTML.
  EXPECT_EQ(editable_content(stored(4)), "[row]<p>Trail shoes</p>[/row]");

  auto listed = list_site_posts(t.db(), "s");
  auto light = list_site_posts_without_texts(t.db(), "s");
  ASSERT_DB_OK(listed);
  ASSERT_DB_OK(light);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().content_raw, post.content_raw);
  EXPECT_EQ(listed->front().content_editable, std::nullopt);
  EXPECT_EQ(light->front().content_editable, std::nullopt);
  // The flag is read from the row, not carried by the post that was written: it tells whether an
  // editable form is stored, even in listings that leave the form itself out.
  EXPECT_TRUE(stored(4).editable_stored);
  EXPECT_TRUE(listed->front().editable_stored);
  EXPECT_TRUE(light->front().editable_stored);

  // A crawl without an editable form erases the stored one. Keeping it would pair the new rendered
  // HTML with an editable text from an earlier crawl.
  post.content_raw = "<p>Rendered only</p>";
  post.content_editable = std::nullopt;
  ASSERT_DB_OK(upsert_post(t.db(), post));
  EXPECT_EQ(stored(4).content_editable, std::nullopt);
  EXPECT_FALSE(stored(4).editable_stored);
  EXPECT_FALSE(list_site_posts_without_texts(t.db(), "s")->front().editable_stored);
  EXPECT_EQ(editable_content(stored(4)), "<p>Rendered only</p>");

  // An update WordPress answered sets both forms and nothing else; another site's post 4 is not touched.
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 4)));
  ASSERT_DB_OK(set_post_contents(t.db(), "s", 4, "<p>Linked</p>", "<!-- wp:p --><p>Linked</p>"));
  // The expectation starts from the last upserted post, so any other column changed by
  // `set_post_contents` would show up as a difference.
  Post expected = post;
  expected.content_raw = "<p>Linked</p>";
  expected.content_editable = "<!-- wp:p --><p>Linked</p>";
  expected.editable_stored = true;
  EXPECT_EQ(stored(4), expected);
  EXPECT_EQ(stored(4, "other"), testing::make_post("other", 4));
}

// One answer to "may a link be written into this post", from a full read and from both listings alike: the
// row of a crawl that kept no editable form (neither flag set) takes none unless the plugin writes it.
TEST_F(PostsTable, APostTakesLinksOnlyWhenEditableThroughTheContentOrThePlugin) {
  // The table spells out one rule: a view-only post takes no links whatever else it has; otherwise
  // an editable form or a builder type is enough. So "elementor" without an editable form takes
  // links, but not once `view_only` is set.
  struct Case {
    const char* name;
    bool view_only;
    std::optional<std::string> builder;
    std::optional<std::string> editable;
    bool takes;
  };
  const Case cases[] = {
      {"editable form stored", false, std::nullopt, "<p>x</p>", true},
      {"neither flag set, as an older crawl stored it", false, std::nullopt, std::nullopt, false},
      {"view only", true, std::nullopt, std::nullopt, false},
      {"view only, editable form left over", true, std::nullopt, "<p>x</p>", false},
      {"builder content without the editable form", false, "elementor", std::nullopt, true},
      {"view-only builder content", true, "elementor", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // All cases write the same post 4, so each one after the first is a recrawl of the row before
    // it. Starting from a fresh post and setting all three fields keeps a case from inheriting the
    // last one's values.
    auto post = testing::make_post("s", 4);
    post.view_only = c.view_only;
    post.builder_type = c.builder;
    post.content_editable = c.editable;
    ASSERT_DB_OK(upsert_post(t.db(), post));
    EXPECT_EQ(takes_links(stored(4)), c.takes) << c.name;
    // There is one post on the site, so the front of each listing is the row under test.
    EXPECT_EQ(takes_links(list_site_posts(t.db(), "s")->front()), c.takes) << c.name;
    EXPECT_EQ(takes_links(list_site_posts_without_texts(t.db(), "s")->front()), c.takes) << c.name;
  }
}

// The view-only mark is the crawl's to set on every store; what processing derived from a post's text is
// forgotten on request (its chunks go by their own table's statement), and nothing else of the row changes.
TEST_F(PostsTable, ViewOnlyIsStoredAndRefreshedAndDerivedTextIsForgotten) {
  auto post = testing::make_post("s", 4);
  post.view_only = true;
  ASSERT_DB_OK(upsert_post(t.db(), post));
  EXPECT_TRUE(stored(4).view_only);
  auto listed = list_site_posts(t.db(), "s");
  auto light = list_site_posts_without_texts(t.db(), "s");
  ASSERT_DB_OK(listed);
  ASSERT_DB_OK(light);
  EXPECT_TRUE(listed->front().view_only);
  EXPECT_TRUE(light->front().view_only);
  // The mark follows the latest crawl in both directions; once set, it does not stick.
  post.view_only = false;
  ASSERT_DB_OK(upsert_post(t.db(), post));
  EXPECT_FALSE(stored(4).view_only);

  ASSERT_DB_OK(update_post_content(t.db(), "s", 4, "# Secret", "Secret", std::string(64, 'a'), 1));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 4)));
  ASSERT_DB_OK(update_post_content(t.db(), "other", 4, "# Kept", "Kept", std::string(64, 'b'), 1));
  // `forget_post_text` takes a transaction and not a connection, so a caller can group it with
  // other statements, such as the one that removes the post's chunks.
  ASSERT_DB_OK(run_in_transaction(t.db(), [](DbTransaction& tx) { return forget_post_text(tx, "s", 4); }));
  Post expected = stored(4);
  EXPECT_EQ(expected.content_markdown, std::nullopt);
  EXPECT_EQ(expected.content_clean, std::nullopt);
  EXPECT_EQ(expected.content_hash, std::nullopt);
  EXPECT_EQ(expected.content_raw, post.content_raw);
  // The word count came from the forgotten text, so it falls from 1 to 0 along with it, while the
  // raw HTML stays.
  EXPECT_EQ(expected.word_count, 0);
  EXPECT_EQ(stored(4, "other").content_markdown, "# Kept");
  EXPECT_EQ(stored(4, "other").word_count, 1);
}

TEST_F(PostsTable, TheProtectedMarkIsStoredRefreshedAndReadByEveryRead) {
  auto post = testing::make_post("s", 8);
  post.is_protected = true;
  ASSERT_DB_OK(upsert_post(t.db(), post));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 8)));
  EXPECT_TRUE(stored(8).is_protected);
  auto listed = list_site_posts(t.db(), "s");
  auto light = list_site_posts_without_texts(t.db(), "s");
  ASSERT_DB_OK(listed);
  ASSERT_DB_OK(light);
  EXPECT_TRUE(listed->front().is_protected);
  EXPECT_TRUE(light->front().is_protected);
  // Reads the mark through `get_post_standing`, which works inside a transaction. The result
  // leaves the callback through a captured variable, and the callback itself reports success, so a
  // failed read has to be looked for in `standing`.
  auto read = [&](const std::string& site, std::int64_t id) {
    DbResult<std::optional<PostStanding>> standing = std::nullopt;
    auto ran = run_in_transaction(t.db(), [&](DbTransaction& tx) -> DbResult<void> {
      standing = get_post_standing(tx, site, id);
      return {};
    });
    EXPECT_TRUE(ran.has_value() && standing.has_value());
    // False means either an unprotected post or no row at all. The order of the checks matters:
    // the result must hold a value before the optional is opened, and the optional a row before
    // its flag is read.
    return standing.has_value() && *standing && (*standing)->is_protected;
  };
  EXPECT_TRUE(read("s", 8));
  EXPECT_FALSE(read("other", 8));
  EXPECT_FALSE(read("s", 9));  // no such row
  post.is_protected = false;
  ASSERT_DB_OK(upsert_post(t.db(), post));
  EXPECT_FALSE(stored(8).is_protected);
  EXPECT_FALSE(read("s", 8));
}

TEST_F(PostsTable, TheUnpublishedMarkIsStoredRefreshedAndReadByEveryRead) {
  auto post = testing::make_post("s", 8);
  post.unpublished = true;
  ASSERT_DB_OK(upsert_post(t.db(), post));
  EXPECT_TRUE(stored(8).unpublished);
  // `takes_part` turns with this mark: false while the post is unpublished, true again after the
  // next crawl clears it.
  EXPECT_FALSE(takes_part(stored(8)));
  auto listed = list_site_posts(t.db(), "s");
  auto light = list_site_posts_without_texts(t.db(), "s");
  ASSERT_DB_OK(listed);
  ASSERT_DB_OK(light);
  EXPECT_TRUE(listed->front().unpublished);
  EXPECT_TRUE(light->front().unpublished);
  post.unpublished = false;
  ASSERT_DB_OK(upsert_post(t.db(), post));
  EXPECT_FALSE(stored(8).unpublished);
  EXPECT_TRUE(takes_part(stored(8)));
}

// Marking keeps the row and its texts but forgets the hash, so that a later publication is processed anew;
// only rows not yet marked are listed for the crawl to look for, and counted among the site's posts.
TEST_F(PostsTable, MarkingAPostUnpublishedKeepsItsRowAndLeavesItOutOfTheSitesPosts) {
  // Inserted as 3, 1, 2 so that the ordered list of references below cannot come from insertion
  // order.
  for (std::int64_t id : {3, 1, 2}) ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", id)));
  auto page = testing::make_post("s", 4);
  page.type = "page";
  ASSERT_DB_OK(upsert_post(t.db(), page));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 2)));
  // Gives post 2 a hash and Markdown first; without them, the checks that one is forgotten and the
  // other kept would prove nothing.
  ASSERT_DB_OK(update_post_content(t.db(), "s", 2, "# md", "clean", "hash", 2));
  ASSERT_DB_OK(run_in_transaction(t.db(), [](DbTransaction& tx) { return mark_post_unpublished(tx, "s", 2); }));

  const Post marked = stored(2);
  EXPECT_TRUE(marked.unpublished);
  EXPECT_EQ(marked.content_hash, std::nullopt);
  EXPECT_EQ(marked.content_markdown, "# md");
  EXPECT_FALSE(stored(2, "other").unpublished);
  auto refs = list_published_post_refs(t.db(), "s");
  ASSERT_DB_OK(refs);
  // Site "s" still holds four rows, but post 2 is marked and drops out, which leaves 1, 3 and 4
  // here and a count of 3 below.
  EXPECT_EQ(*refs, (std::vector<PostRef>{{1, "post", "Post 1"}, {3, "post", "Post 3"}, {4, "page", "Post 4"}}));
  // The fallback of -1 can never be a real count, so a failed query shows as a mismatch.
  EXPECT_EQ(count_site_posts(t.db(), "s").value_or(-1), 3);
  EXPECT_EQ(count_site_posts(t.db(), "other").value_or(-1), 1);
}

TEST_F(PostsTable, CountsBuilderCandidates) {
  // A post counts when it has a builder type or fewer than 20 words, provided none of the last
  // three flags is set. Thus 19 words count and 20 do not, while "elementor" counts even with 500
  // words. The flags default to false and are given by position, so their order matters to the
  // table.
  struct Case {
    std::int64_t id;
    std::optional<std::string> builder;
    std::int32_t words;
    bool counts;
    bool is_protected = false;
    bool unpublished = false;
    bool unchecked = false;
  };
  // A protected post has no words to read, whoever built it: its text is withheld, not in a builder's data.
  // One no longer published is no page of the site; one the last crawl could not check is not to be read.
  const std::vector<Case> cases = {
      {1, std::nullopt, 19, true},  {2, std::nullopt, 20, false}, {3, "elementor", 500, true},
      {4, "bricks", 3, true},       {5, std::nullopt, 0, true},    {6, std::nullopt, 1000, false},
      {7, std::nullopt, 0, false, true}, {8, "elementor", 0, false, true},
      {9, std::nullopt, 3, false, false, true}, {10, "bricks", 500, false, false, true},
      {11, std::nullopt, 3, false, false, false, true}, {12, "bricks", 500, false, false, false, true},
  };
  std::int32_t expected = 0;
  for (const auto& c : cases) {
    auto p = testing::make_post("s", c.id);
    p.builder_type = c.builder;
    p.word_count = c.words;
    p.is_protected = c.is_protected;
    p.unpublished = c.unpublished;
    // Being unchecked is expressed by a stored reason, not by a boolean, so the case fills in a
    // text.
    if (c.unchecked) p.unchecked = "503 Service Unavailable";
    ASSERT_DB_OK(upsert_post(t.db(), p));
    // The total is added up from the table, so a new case needs no change elsewhere. The present
    // cases give 4: posts 1, 3, 4 and 5.
    if (c.counts) ++expected;
  }
  // With one word this post would qualify, so it would raise the count if the query ignored the
  // site.
  auto small = testing::make_post("other", 1);
  small.word_count = 1;
  ASSERT_DB_OK(upsert_post(t.db(), small));
  auto count = count_builder_posts(t.db(), "s");
  ASSERT_DB_OK(count);
  EXPECT_EQ(*count, expected);
}

TEST_F(PostsTable, UpdatesByKey) {
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", 1)));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 1)));

  ASSERT_DB_OK(set_post_builder_type(t.db(), "s", 1, std::string("wpbakery")));
  EXPECT_EQ(stored(1).builder_type, "wpbakery");
  ASSERT_DB_OK(set_post_builder_type(t.db(), "s", 1, std::nullopt));
  // Looks at the column itself, to show that clearing the builder type stores a real NULL and not
  // some text.
  EXPECT_EQ(t.raw_int("SELECT builder_type IS NULL FROM posts WHERE site_id = 's' AND id = 1"), 1);

  ASSERT_DB_OK(set_post_clean_content(t.db(), "s", 1, "builder text", 321));
  EXPECT_EQ(stored(1).content_clean, "builder text");
  EXPECT_EQ(stored(1).word_count, 321);
  EXPECT_EQ(stored(1, "other"), testing::make_post("other", 1));

  // Missing rows: success, nothing stored.
  ASSERT_DB_OK(set_post_clean_content(t.db(), "s", 99, "x", 1));
  ASSERT_DB_OK(update_post_content(t.db(), "s", 99, "m", "c", "h", 1));
  ASSERT_DB_OK(set_post_builder_type(t.db(), "s", 99, std::string("bricks")));
  // The count is still 1, so none of the three updates created a row for post 99.
  EXPECT_EQ(*count_site_posts(t.db(), "s"), 1);
}

TEST_F(PostsTable, GetPostIsScopedBySite) {
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 8)));
  // A missing row is a successful read that holds an empty optional, so the outer result is
  // checked before the inner one.
  auto p = get_post(t.db(), "s", 8);
  ASSERT_DB_OK(p);
  EXPECT_FALSE(p->has_value());
}

TEST_F(PostsTable, LabelsAreThoseOfTheGivenIdsOnTheSite) {
  for (std::int64_t id : {1, 2, 3, 40}) {
    Post post = testing::make_post("s", id);
    post.title = "Title " + std::to_string(id);
    if (id == 3) post.builder_type = "elementor";
    if (id == 40) post.type = "page";
    ASSERT_DB_OK(upsert_post(t.db(), post));
  }
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 5)));
  // Asks for ids out of order, with 3 given twice, 5 existing only on the other site and 999
  // nowhere. The answer has each matching post once, in id order, and no error for the rest.
  auto labels = list_post_labels(t.db(), "s", {40, 3, 3, 5, 1, 999});
  ASSERT_DB_OK(labels);
  EXPECT_EQ(*labels, (std::vector<PostLabel>{{1, "Title 1", stored(1).permalink, std::nullopt, "post"},
                                             {3, "Title 3", stored(3).permalink, "elementor", "post"},
                                             {40, "Title 40", stored(40).permalink, std::nullopt, "page"}}));
  EXPECT_TRUE(list_post_labels(t.db(), "s", {})->empty());
  // More ids than a statement takes parameters.
  std::vector<std::int64_t> many(40000);
  // Fills in the ids 0 to 39999, above SQLite's usual default of 32766 bound parameters. They
  // include 1, 2, 3 and 40, so exactly four labels must come back.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i);
  EXPECT_EQ(list_post_labels(t.db(), "s", many)->size(), 4u);
}

// Each id is a look-up in the posts' key, not a scan of the site's posts.
TEST_F(PostsTable, LabelsAreLookedUpByKey) {
  const auto plans = t.query_plans([&] { ASSERT_DB_OK(list_post_labels(t.db(), "s", {1, 2})); });
  // SQLite names the index it creates for a key by itself `sqlite_autoindex_<table>_<n>`. The plan
  // must use both columns: a search by site alone would still walk through all posts of the site.
  EXPECT_NE(plans.find("SEARCH posts USING INDEX sqlite_autoindex_posts_1 (site_id=? AND id=?)"), std::string::npos)
      << plans;
  EXPECT_EQ(plans.find("SCAN posts"), std::string::npos) << plans;
}

TEST_F(PostsTable, DeletingASitesPostsLeavesItsOtherRows) {
  // Every table touched here gets a row tied to post 1 of "s", so the checks after the delete can
  // tell a removal limited to posts from one that spreads.
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", 1)));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 1)));
  ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("s", 1, 0)));
  ASSERT_DB_OK(upsert_existing_link(t.db(), ExistingLink{"l", "s", 1, 2, "u", "a", true, "t"}));
  ASSERT_DB_OK(insert_opportunity(t.db(), Opportunity{"o", "s", 1, 2, "k", std::nullopt, std::nullopt,
                                                      std::nullopt, "pending", "t", std::nullopt, std::nullopt, std::nullopt}));
  // Only rows in the posts table go. Chunks, links and opportunities survive, so a caller that
  // wants them gone has to delete them separately.
  ASSERT_DB_OK(delete_site_posts(t.db(), "s"));
  EXPECT_EQ(*count_site_posts(t.db(), "s"), 0);
  EXPECT_EQ(*count_site_posts(t.db(), "other"), 1);
  EXPECT_EQ(list_site_chunks(t.db(), "s")->size(), 1u);
  EXPECT_EQ(list_site_link_targets(t.db(), "s")->size(), 1u);
  EXPECT_TRUE(get_opportunity(t.db(), "o")->has_value());
}

TEST_F(PostsTable, AValueThatDoesNotFitFailsTheWholeList) {
  // Each statement puts a value into row 2 that its field in `Post` cannot hold. 4294967296 is
  // 2^32 and would silently turn into 0 in 32 bits; -2147483649 is one below the smallest 32-bit
  // integer.
  struct Case {
    const char* name;
    const char* breakage;
  };
  const std::vector<Case> cases = {
      {"count beyond 32 bits", "UPDATE posts SET word_count = 4294967296 WHERE id = 2"},
      {"text in a count", "UPDATE posts SET internal_link_count = 'many' WHERE id = 2"},
      {"NULL title", "UPDATE posts SET title = NULL WHERE id = 2"},
      {"depth beyond 32 bits", "UPDATE posts SET depth = -2147483649 WHERE id = 2"},
  };
  for (const auto& c : cases) {
    // A database per case keeps the damage of one from failing the next.
    TempDatabase fresh;
    testing::add_site(fresh.db(), "s");
    for (int id : {1, 2, 3}) ASSERT_DB_OK(upsert_post(fresh.db(), testing::make_post("s", id)));
    fresh.raw(c.breakage);
    auto posts = list_site_posts(fresh.db(), "s");
    // One bad row out of three fails the whole list, so a caller never takes a shortened or
    // altered list for a complete one.
    ASSERT_FALSE(posts.has_value()) << c.name;
    EXPECT_EQ(posts.error().code, SQLITE_MISMATCH) << c.name;
    // Read singly, only the damaged row fails; its neighbour stays readable.
    EXPECT_FALSE(get_post(fresh.db(), "s", 2).has_value()) << c.name;
    EXPECT_TRUE(get_post(fresh.db(), "s", 1).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace orvane

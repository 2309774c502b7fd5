#include "pipeline/site_profiling.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace orvane::pipeline {
namespace {

Post make_post(std::int64_t id, std::string type, std::int32_t words, std::string permalink = "",
               std::string title = "") {
  Post p;
  p.id = id;
  p.site_id = "s";
  p.type = std::move(type);
  p.word_count = words;
  p.permalink = permalink.empty() ? "https://site.test/item-" + std::to_string(id) + "/" : std::move(permalink);
  p.title = title.empty() ? "Item " + std::to_string(id) : std::move(title);
  return p;
}

TEST(DetectSiteType, NoPostsGiveTheMixedProfile) {
  WpPost record;
  record.categories = std::vector<std::int64_t>{1, 2};
  auto profile = detect_site_type("site-1", {}, {record});
  EXPECT_EQ(profile.site_id, "site-1");
  EXPECT_EQ(profile.detected_type, "mixed");
  EXPECT_FALSE(profile.has_products || profile.has_blog || profile.has_docs);
  EXPECT_EQ(profile.avg_post_length, std::nullopt);
  EXPECT_EQ(profile.total_posts, 0);
  EXPECT_EQ(profile.total_pages, 0);
  EXPECT_EQ(profile.category_count, std::nullopt);  // records are not looked at without posts
  EXPECT_EQ(profile.niche, std::nullopt);
  EXPECT_EQ(profile.ai_confidence, std::nullopt);
  EXPECT_FALSE(profile.analyzed_at.empty());
}

TEST(DetectSiteType, TypeFollowsTheFlagsAndTheAverage) {
  struct Case {
    const char* name;
    std::vector<Post> posts;
    const char* type;
  };
  auto with_path = [](std::int64_t id, std::string type, std::int32_t words, const char* path) {
    return make_post(id, std::move(type), words, std::string("https://site.test") + path);
  };
  std::vector<Case> cases = {
      {"word rule, average 550", {make_post(1, "post", 400), make_post(2, "post", 700)}, "blog"},
      {"blog flag, average exactly 500", {make_post(1, "post", 400), make_post(2, "post", 600)}, "mixed"},
      {"blog flag, average 501", {make_post(1, "post", 401), make_post(2, "post", 601)}, "blog"},
      {"blog wins over products", {with_path(1, "post", 401, "/shop/x/"), make_post(2, "post", 601)}, "blog"},
      {"blog at 500 with docs", {with_path(1, "post", 400, "/docs/a/"), make_post(2, "post", 600)}, "mixed"},
      {"product path, docs title", {with_path(1, "page", 100, "/product/mug/"), make_post(2, "page", 10, "", "How to brew")},
       "ecommerce"},
      {"docs path", {with_path(1, "page", 100, "/reference/x/")}, "docs"},
      {"no flag, average 199", {make_post(1, "page", 199)}, "portfolio"},
      {"no flag, average 200", {make_post(1, "page", 200)}, "mixed"},
      {"post of 300 words", {make_post(1, "post", 300)}, "mixed"},
      {"page of 5000 words", {make_post(1, "page", 5000)}, "mixed"},
      {"type product", {make_post(1, "product", 10)}, "ecommerce"},
  };
  for (const auto& c : cases) {
    auto profile = detect_site_type("s", c.posts, {});
    EXPECT_EQ(profile.detected_type, c.type) << c.name;
  }

  auto blog = detect_site_type("s", {make_post(1, "post", 400), make_post(2, "post", 700)}, {});
  EXPECT_TRUE(blog.has_blog);
  EXPECT_EQ(blog.avg_post_length, 550);
  EXPECT_EQ(blog.total_posts, 2);
  EXPECT_EQ(blog.total_pages, 0);
  EXPECT_FALSE(detect_site_type("s", {make_post(1, "post", 300)}, {}).has_blog);
  EXPECT_TRUE(detect_site_type("s", {make_post(1, "post", 301)}, {}).has_blog);
  EXPECT_FALSE(detect_site_type("s", {make_post(1, "page", 5000)}, {}).has_blog);
}

TEST(DetectSiteType, MarkersMatchLowerCasedSubstrings) {
  auto shop = make_post(1, "page", 10, "https://site.test/SHOP/mug/");
  EXPECT_TRUE(detect_site_type("s", {shop}, {}).has_products);
  auto guidelines = make_post(1, "page", 10, "", "Guidelines for members");
  EXPECT_TRUE(detect_site_type("s", {guidelines}, {}).has_docs);
  // Upper-case Unicode letters lower-case too: "HOW TO" in a title.
  EXPECT_TRUE(detect_site_type("s", {make_post(1, "page", 10, "", "ÜBER HOW TO")}, {}).has_docs);

  auto dollar = make_post(1, "page", 10);
  dollar.content_clean = "Costs $5 only";
  EXPECT_TRUE(detect_site_type("s", {dollar}, {}).has_products);
  auto html_only = make_post(1, "page", 10);
  html_only.content_raw = "<p>Costs $5, add to cart</p>";
  EXPECT_FALSE(detect_site_type("s", {html_only}, {}).has_products);
  auto cart = make_post(1, "page", 10);
  cart.content_clean = "Click ADD TO CART now";
  EXPECT_TRUE(detect_site_type("s", {cart}, {}).has_products);
}

TEST(DetectSiteType, CountsOnlyExactTypesButAveragesEveryPost) {
  auto capital = make_post(1, "Post", 1000);
  auto profile = detect_site_type("s", {capital, make_post(2, "attachment", 0)}, {});
  EXPECT_EQ(profile.total_posts, 0);
  EXPECT_EQ(profile.total_pages, 0);
  EXPECT_FALSE(profile.has_blog);
  EXPECT_EQ(profile.avg_post_length, 500);

  auto mixed = detect_site_type("s", {make_post(1, "post", 100), make_post(2, "attachment", 0)}, {});
  EXPECT_EQ(mixed.total_posts, 1);
  EXPECT_EQ(mixed.total_pages, 0);
  EXPECT_EQ(mixed.avg_post_length, 50);
}

TEST(DetectSiteType, TaxonomyCountsAreDistinctIds) {
  WpPost a;
  a.categories = std::vector<std::int64_t>{1, 2};
  WpPost b;
  b.categories = std::vector<std::int64_t>{2, 3};
  b.tags = std::vector<std::int64_t>{7};
  auto profile = detect_site_type("s", {make_post(1, "post", 10)}, {a, b});
  EXPECT_EQ(profile.category_count, 3);
  EXPECT_EQ(profile.tag_count, 1);
  auto none = detect_site_type("s", {make_post(1, "post", 10)}, {});
  EXPECT_EQ(none.category_count, std::nullopt);
  EXPECT_EQ(none.tag_count, std::nullopt);
  auto without_lists = detect_site_type("s", {make_post(1, "post", 10)}, {WpPost{}});
  EXPECT_EQ(without_lists.category_count, 0);
  EXPECT_EQ(without_lists.tag_count, 0);
}

TEST(HtmlToPlainText, DropsTagsAndCollapsesWhiteSpace) {
  EXPECT_EQ(html_to_plain_text("<p>Hello</p>   <b>world</b>"), "Hello world");
  EXPECT_EQ(html_to_plain_text("a < b and c > d"), "a d");
  EXPECT_EQ(html_to_plain_text("<script>var x = 1;</script>&amp;\n\t ok\xE2\x80\x83" "done "), "var x = 1;&amp; ok done");
  EXPECT_EQ(html_to_plain_text(""), "");
  EXPECT_EQ(html_to_plain_text("<br> \n "), "");
}

std::string long_text(const std::string& seed) { return seed + std::string(60, 'x'); }

Post sample_post(std::int64_t id, std::string type) {
  auto p = make_post(id, std::move(type), 100);
  p.content_clean = long_text("clean " + std::to_string(id));
  return p;
}

TEST(SelectProfileSamples, QuotasThenFill) {
  std::vector<Post> posts;
  for (int i = 1; i <= 10; ++i) posts.push_back(sample_post(i, "post"));
  posts.push_back(sample_post(11, "page"));
  posts.push_back(sample_post(12, "page"));
  std::map<std::string, int> last_kind_seen;
  std::set<std::string> fourth_titles;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    std::mt19937_64 random(seed);
    auto samples = select_profile_samples(posts, 5, random);
    ASSERT_EQ(samples.size(), 5u);
    std::set<std::string> titles;
    for (const auto& s : samples) titles.insert(s.title);
    EXPECT_EQ(titles.size(), 5u) << "a post was chosen twice";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(samples[i].post_type, "post");
    EXPECT_EQ(samples[3].post_type, "page");
    fourth_titles.insert(samples[3].title);
    ++last_kind_seen[samples[4].post_type];
  }
  // Both pages get drawn for the page quota; the fill draws from the seven other posts and the other page.
  EXPECT_EQ(fourth_titles.size(), 2u);
  EXPECT_GT(last_kind_seen["post"], 0);
  EXPECT_GT(last_kind_seen["page"], 0);
}

TEST(SelectProfileSamples, TextsAndShortOnes) {
  auto clean49 = make_post(1, "post", 100);
  clean49.content_clean = std::string(49, 'c');
  clean49.content_markdown = long_text("markdown");
  auto clean50 = make_post(2, "post", 100);
  clean50.content_clean = std::string(50, 'c');
  auto markdown = make_post(3, "post", 100);
  markdown.content_markdown = long_text("# md");
  auto raw = make_post(4, "page", 100);
  raw.content_raw = "<p>" + long_text("raw") + "</p>   <b>end</b>";
  auto product = make_post(5, "product", 100);
  product.content_clean = long_text("product");

  std::mt19937_64 random(7);
  auto samples = select_profile_samples({clean49, clean50, markdown, raw, product}, 5, random);
  // The post with 49 bytes of clean text gives nothing, though its Markdown is long, and is not replaced.
  ASSERT_EQ(samples.size(), 4u);
  std::map<std::string, ProfileSample> by_title;
  for (const auto& s : samples) by_title[s.title] = s;
  EXPECT_EQ(by_title["Item 2"].content, std::string(50, 'c'));
  EXPECT_EQ(by_title["Item 3"].content, long_text("# md"));
  EXPECT_EQ(by_title["Item 4"].content, long_text("raw") + " end");
  EXPECT_EQ(by_title["Item 4"].post_type, "page");
  EXPECT_EQ(by_title["Item 4"].url, "https://site.test/item-4/");
  EXPECT_EQ(samples[3].title, "Item 5");  // posts, then the page, then the product

  EXPECT_TRUE(select_profile_samples({clean50, markdown}, 0).empty());
  EXPECT_TRUE(select_profile_samples({}, 5).empty());
  EXPECT_EQ(select_profile_samples({sample_post(1, "post")}, 5).size(), 1u);
  // A capital-P post is left to the fill.
  auto capital = sample_post(9, "Post");
  auto only = select_profile_samples({capital}, 1);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].post_type, "Post");
}

TEST(SelectProfileSamples, LimitCutsTheChosenList) {
  std::vector<Post> posts;
  for (int i = 1; i <= 4; ++i) posts.push_back(sample_post(i, "post"));
  posts.push_back(sample_post(5, "page"));
  auto two = select_profile_samples(posts, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].post_type, "post");
  EXPECT_EQ(two[1].post_type, "post");
}

}  // namespace
}  // namespace orvane::pipeline

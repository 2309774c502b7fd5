#include "pipeline/site_profiling.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.hpp"
#include "base/time.hpp"

namespace orvane::pipeline {

namespace {

constexpr std::array<std::string_view, 5> kProductPaths = {"/product/", "/shop/", "/store/", "/cart/", "/checkout/"};
constexpr std::array<std::string_view, 5> kProductTexts = {"add to cart", "buy now", "price:", "sku:", "$"};
constexpr std::array<std::string_view, 4> kBlogPaths = {"/blog/", "/post/", "/article/", "/news/"};
constexpr std::array<std::string_view, 6> kDocsPaths = {"/docs/",  "/documentation/", "/guide/",
                                                        "/tutorial/", "/api/",     "/reference/"};
constexpr std::array<std::string_view, 5> kDocsTitles = {"how to", "guide", "tutorial", "documentation",
                                                         "api reference"};

constexpr std::int32_t kBlogWordRule = 300;     // a "post" with more words turns the blog flag on
constexpr std::int64_t kBlogAverage = 500;      // with the blog flag, a higher average gives "blog"
constexpr std::int64_t kPortfolioAverage = 200; // without any flag, a lower average gives "portfolio"

template <std::size_t N>
bool holds_marker(std::string_view text, const std::array<std::string_view, N>& markers) {
  const std::string lowered = text::to_lower(text);
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
}

template <class Ptr>
void shuffle_when_several(std::vector<Ptr>& items, std::mt19937_64& random) {
  if (items.size() >= 2) std::shuffle(items.begin(), items.end(), random);
}

// The text a sample is made of: clean text, else Markdown, else the raw HTML without tags.
std::string sample_text(const Post& post) {
  if (post.content_clean) return *post.content_clean;
  if (post.content_markdown) return *post.content_markdown;
  return html_to_plain_text(post.content_raw);
}

}  // namespace

SiteProfile detect_site_type(std::string_view site_id, const std::vector<Post>& posts,
                             const std::vector<WpPost>& wp_posts) {
  SiteProfile profile;
  profile.site_id = std::string(site_id);
  profile.total_posts = 0;
  profile.total_pages = 0;
  if (posts.empty()) {
    profile.detected_type = "mixed";
    profile.analyzed_at = utc_now_rfc3339();
    return profile;
  }

  std::int32_t post_count = 0;
  std::int32_t page_count = 0;
  std::int64_t word_sum = 0;
  for (const auto& post : posts) {
    if (post.type == "post") ++post_count;
    if (post.type == "page") ++page_count;
    word_sum += post.word_count;

    if (holds_marker(post.permalink, kProductPaths) || holds_marker(post.content_clean.value_or(""), kProductTexts) ||
        post.type == "product")
      profile.has_products = true;
    if (holds_marker(post.permalink, kBlogPaths) || (post.type == "post" && post.word_count > kBlogWordRule))
      profile.has_blog = true;
    if (holds_marker(post.permalink, kDocsPaths) || holds_marker(post.title, kDocsTitles)) profile.has_docs = true;
  }
  const std::int64_t average = word_sum / static_cast<std::int64_t>(posts.size());
  profile.avg_post_length = static_cast<std::int32_t>(average);
  profile.total_posts = post_count;
  profile.total_pages = page_count;

  if (profile.has_blog) {
    profile.detected_type = average > kBlogAverage ? "blog" : "mixed";
  } else if (profile.has_products) {
    profile.detected_type = "ecommerce";
  } else if (profile.has_docs) {
    profile.detected_type = "docs";
  } else {
    profile.detected_type = average < kPortfolioAverage ? "portfolio" : "mixed";
  }

  if (!wp_posts.empty()) {
    std::set<std::int64_t> categories;
    std::set<std::int64_t> tags;
    for (const auto& record : wp_posts) {
      if (record.categories) categories.insert(record.categories->begin(), record.categories->end());
      if (record.tags) tags.insert(record.tags->begin(), record.tags->end());
    }
    profile.category_count = static_cast<std::int32_t>(categories.size());
    profile.tag_count = static_cast<std::int32_t>(tags.size());
  }
  profile.analyzed_at = utc_now_rfc3339();
  return profile;
}

std::vector<const Post*> posts_of_type(const std::vector<Post>& posts, std::string_view type) {
  std::vector<const Post*> out;
  for (const auto& post : posts)
    if (post.type == type) out.push_back(&post);
  return out;
}

std::vector<ProfileSample> select_profile_samples(const std::vector<Post>& posts, std::size_t limit) {
  std::mt19937_64 random(std::random_device{}());
  return select_profile_samples(posts, limit, random);
}

std::vector<ProfileSample> select_profile_samples(const std::vector<Post>& posts, std::size_t limit,
                                                  std::mt19937_64& random) {
  std::vector<const Post*> chosen;
  std::unordered_set<std::int64_t> chosen_ids;

  auto of_type = posts_of_type(posts, "post");
  shuffle_when_several(of_type, random);
  for (std::size_t i = 0; i < of_type.size() && i < 3; ++i) {
    chosen.push_back(of_type[i]);
    chosen_ids.insert(of_type[i]->id);
  }
  for (std::string_view type : {"page", "product"}) {
    auto candidates = posts_of_type(posts, type);
    shuffle_when_several(candidates, random);
    if (candidates.empty()) continue;
    if (!chosen_ids.contains(candidates.front()->id)) chosen.push_back(candidates.front());
    chosen_ids.insert(candidates.front()->id);
  }
  if (chosen.size() < limit) {
    std::vector<const Post*> rest;
    for (const auto& post : posts)
      if (!chosen_ids.contains(post.id)) rest.push_back(&post);
    shuffle_when_several(rest, random);
    const std::size_t wanted = limit - chosen.size();
    for (std::size_t i = 0; i < rest.size() && i < wanted; ++i) chosen.push_back(rest[i]);
  }

  std::vector<ProfileSample> samples;
  for (std::size_t i = 0; i < chosen.size() && i < limit; ++i) {
    const Post& post = *chosen[i];
    std::string text = sample_text(post);
    if (text.size() < kMinSampleBytes) continue;
    samples.push_back({post.title, post.permalink, post.type, std::move(text)});
  }
  return samples;
}

std::string html_to_plain_text(std::string_view html) {
  std::string outside;
  outside.reserve(html.size());
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      outside.push_back(c);
    }
  }

  std::string out;
  out.reserve(outside.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(outside.data());
  const auto length = static_cast<std::int32_t>(outside.size());
  bool pending_blank = false;
  for (std::int32_t pos = 0; pos < length;) {
    const std::int32_t start = pos;
    UChar32 cp = 0;
    U8_NEXT(data, pos, length, cp);
    if (cp >= 0 && u_isUWhiteSpace(cp)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(outside, static_cast<std::size_t>(start), static_cast<std::size_t>(pos - start));
  }
  return out;
}

}  // namespace orvane::pipeline

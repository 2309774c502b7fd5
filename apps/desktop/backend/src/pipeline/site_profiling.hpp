#pragma once
// The rule-based half of site profiling, and the choice of the sample posts the chat model's site
// analysis reads. Rules look at permalinks, titles, clean text and post types of the stored posts; no
// network, no model, no storage. Markers match as plain substrings of the fully lower-cased text.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/posts.hpp"
#include "storage/db/site_profiles.hpp"
#include "wordpress/records.hpp"

namespace orvane::pipeline {

// One sample post for the site-analysis prompt; `content` holds at least kMinSampleBytes bytes.
struct ProfileSample {
  std::string title;
  std::string url;
  std::string post_type;
  std::string content;
  bool operator==(const ProfileSample&) const = default;
};

inline constexpr std::size_t kMinSampleBytes = 50;

// The profile the rules give: type "blog", "ecommerce", "docs", "portfolio" or "mixed", the three
// flags, post and page counts and the mean word count of all posts, taxonomy counts over `wp_posts`
// (left empty when none are given), no chat-model fields, `analyzed_at` now. Cannot fail.
SiteProfile detect_site_type(std::string_view site_id, const std::vector<Post>& posts,
                             const std::vector<WpPost>& wp_posts);

// The posts whose type equals `type` exactly, in list order; pointers into `posts`.
std::vector<const Post*> posts_of_type(const std::vector<Post>& posts, std::string_view type);

// Up to `limit` samples: three random posts of type "post", one random page, one random product,
// then random others to fill up to `limit`; a chosen post whose text is shorter than
// kMinSampleBytes gives no sample and is not replaced. The generator serves tests; the other
// overload seeds its own from the platform.
std::vector<ProfileSample> select_profile_samples(const std::vector<Post>& posts, std::size_t limit);
std::vector<ProfileSample> select_profile_samples(const std::vector<Post>& posts, std::size_t limit,
                                                  std::mt19937_64& random);

// The text of HTML with every "<...>" span dropped (no entity decoded, no element treated apart) and
// runs of Unicode White_Space collapsed to one blank, without blanks at either end.
std::string html_to_plain_text(std::string_view html);

}  // namespace orvane::pipeline

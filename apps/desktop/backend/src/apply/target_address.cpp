/*
 * Builds the test for whether a link's href points at the target, from an index of the site's
 * address and its posts' permalinks.
 */
#include "apply/target_address.hpp"

#include <string>
#include <utility>

#include "wordpress/permalink_index.hpp"

namespace orvane {

TextResult<LinkTargetMatcher> target_address_matcher(DbConnection& db, std::string_view site_base_url,
                                                     const Post& source, const Post& target) {
  auto posts = list_site_posts_without_texts(db, source.site_id);
  if (!posts) return tl::unexpected(db_error_text(posts.error()));
  wp::PermalinkIndex index;
  index.add_site_address(site_base_url);
  for (const auto& post : *posts) index.add(post.permalink, post.id);
  // The closure owns the index, so testing many links costs one database read; permalinks stored
  // later are not seen by it.
  return LinkTargetMatcher([index = std::move(index), page = source.permalink,
                            permalink = target.permalink](std::string_view href) {
    return index.points_to(href, page, permalink);
  });
}

}  // namespace orvane

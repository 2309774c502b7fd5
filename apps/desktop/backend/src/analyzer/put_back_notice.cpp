/*
 * Compares the hash kept in a put-back record with the hash of the content at hand, and words the
 * notice only while the two agree.
 */
#include "analyzer/put_back_notice.hpp"

#include <fmt/format.h>

#include "base/content_hash.hpp"

namespace orvane {

bool put_back_holds(const OpportunityPutBack& put_back, std::string_view content) {
  return put_back.content_hash == hash_content(content);
}

std::string put_back_notice(const OpportunityPutBack& put_back, std::string_view post_type) {
  const char* noun = post_type == "page" ? "page" : "post";
  // `reason` lands between two sentences, so it has to be a whole sentence with its own full stop.
  return fmt::format("The link was not kept: {} While the {} stays as it is in WordPress, applying again would do "
                     "the same: change the {} in WordPress, sync the site, then apply again.",
                     put_back.reason, noun, noun);
}

std::optional<std::string> held_put_back_notice(const std::optional<OpportunityPutBack>& put_back,
                                                std::string_view content, std::string_view post_type) {
  // The test for a record comes first, since dereferencing an empty optional is undefined.
  if (!put_back || !put_back_holds(*put_back, content)) return std::nullopt;
  return put_back_notice(*put_back, post_type);
}

}  // namespace orvane

#include "analyzer/left_site.hpp"

#include <fmt/format.h>

namespace orvane {

std::string left_site_refusal(LinkEnd end, std::string_view type, bool is_protected) {
  const char* role = end == LinkEnd::Source ? "source" : "target";
  const char* noun = type == "page" ? "page" : "post";
  if (is_protected)
    return fmt::format("No link can be written: the {} {} is now password-protected. Sync the site once its "
                       "password is removed.",
                       role, noun);
  return fmt::format("No link can be written: the {} {} is no longer published on the site. Sync the site once "
                     "it is published again.",
                     role, noun);
}

std::string withdrawal_text(const Withdrawal& withdrawal, std::string_view source_type, std::string_view target_type) {
  if (withdrawal.how == LeftHow::Forgotten)
    return fmt::format("No link can be written: the anchor phrase of this suggestion was forgotten while the source "
                       "{} was password-protected. Analyze the site again for new suggestions from it.",
                       source_type == "page" ? "page" : "post");
  return left_site_refusal(withdrawal.end, withdrawal.end == LinkEnd::Source ? source_type : target_type,
                           withdrawal.how == LeftHow::Protected);
}

std::optional<std::string> part_refusal(const Post& source, const Post& target) {
  // The protected mark of a row stays as last listed: a trashed post that had a password has left the site.
  if (!takes_part(source)) return left_site_refusal(LinkEnd::Source, source.type, !source.unpublished);
  if (!takes_part(target)) return left_site_refusal(LinkEnd::Target, target.type, !target.unpublished);
  return std::nullopt;
}

}  // namespace orvane

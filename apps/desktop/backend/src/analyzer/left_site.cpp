#include "analyzer/left_site.hpp"

#include <fmt/format.h>

namespace orvane {

namespace {
const char* noun_of(std::string_view type) { return type == "page" ? "page" : "post"; }
}  // namespace

std::string left_site_refusal(LinkEnd end, std::string_view type, bool is_protected) {
  const char* role = end == LinkEnd::Source ? "source" : "target";
  const char* noun = noun_of(type);
  if (is_protected)
    return fmt::format("No link can be written: the {} {} is now password-protected. Sync the site once its "
                       "password is removed.",
                       role, noun);
  return fmt::format("No link can be written: the {} {} is no longer published on the site. Sync the site once "
                     "it is published again.",
                     role, noun);
}

std::string withdrawal_text(const Withdrawal& withdrawal, std::string_view source_type, std::string_view target_type) {
  const std::string_view type = withdrawal.end == LinkEnd::Source ? source_type : target_type;
  switch (withdrawal.how) {
    case LeftHow::Forgotten:
      return fmt::format("No link can be written: the anchor phrase of this suggestion went with the text of the "
                         "source {} when it was password-protected, so it does not come back. A later analysis "
                         "suggests links from it anew.",
                         noun_of(source_type));
    case LeftHow::Returned:
      return fmt::format("No link can be written: this suggestion was withdrawn while its {} {} was off the public "
                         "site, before the status it had was kept, so it does not come back now that the {} is "
                         "public again. A later analysis suggests links between them anew.",
                         withdrawal.end == LinkEnd::Source ? "source" : "target", noun_of(type), noun_of(type));
    case LeftHow::Protected:
      // A protected source's texts are forgotten with it: its suggestions have no phrase to come back with.
      if (withdrawal.end == LinkEnd::Source)
        return fmt::format("No link can be written: the source {} is now password-protected, and the anchor phrase "
                           "of this suggestion went with its text, so it does not come back. A later analysis once "
                           "the password is removed suggests links from it anew.",
                           noun_of(source_type));
      return left_site_refusal(withdrawal.end, type, true);
    case LeftHow::Unpublished:
      break;
  }
  return left_site_refusal(withdrawal.end, type, false);
}

std::string unchecked_refusal(LinkEnd end, std::string_view type, std::string_view answer) {
  // The answer is a sentence of its own; the refusal's goes on after it.
  while (answer.ends_with('.')) answer.remove_suffix(1);
  return fmt::format("No link can be written: the {} {} is no longer in the site's listings and could not be "
                     "checked: {}. Sync the site once WordPress answers for it.",
                     end == LinkEnd::Source ? "source" : "target", noun_of(type), answer);
}

std::optional<std::string> part_refusal(const Post& source, const Post& target) {
  if (takes_part(source) && takes_part(target)) return std::nullopt;
  // The protected mark of a row stays as last listed: a trashed post that had a password has left the site.
  for (auto [end, post] : {std::pair{LinkEnd::Source, &source}, std::pair{LinkEnd::Target, &target}})
    if (post->is_protected || post->unpublished) return left_site_refusal(end, post->type, !post->unpublished);
  for (auto [end, post] : {std::pair{LinkEnd::Source, &source}, std::pair{LinkEnd::Target, &target}})
    if (post->unchecked) return unchecked_refusal(end, post->type, *post->unchecked);
  return std::nullopt;
}

}  // namespace orvane

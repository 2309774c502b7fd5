#pragma once
// Resolves the address of an internal link to the WordPress id of the site's post or page it points to.
// Addresses compare after normalisation: scheme dropped (the site may be reached over http or https),
// host in lower case, default port removed, fragment removed, no trailing "/" on the path, and
// percent-escapes written one way (a raw non-ASCII slug matches its escaped permalink).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::wp {

// The comparison key of an absolute http(s) or scheme-relative address; absent for anything else.
std::optional<std::string> permalink_key(std::string_view url);
// `href` resolved against the absolute address `page_url` of the page it was found on; absent when
// `href` cannot be resolved to an http(s) address.
std::optional<std::string> resolve_reference(std::string_view href, std::string_view page_url);

class PermalinkIndex {
 public:
  // Permalinks that cannot be read are left out; a permalink seen twice keeps its first id.
  void add(std::string_view permalink, std::int64_t id);
  std::optional<std::int64_t> find(std::string_view href, std::string_view page_url) const;
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string, std::int64_t> ids_;
};

}  // namespace orvane::wp

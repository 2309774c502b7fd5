#pragma once
// A post's HTML parsed the way a browser meets it: inside the body of a page. The content is parsed as
// a whole document behind a fixed prefix that opens the body (rather than with gumbo's fragment parser,
// which reads uninitialised memory around tables and so does not always give the same tree). Content whose
// parse is refused (see html::GumboParse: nested past the bound, more nodes than its size allows, or a
// failed assertion of gumbo) has no tree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "parser/gumbo_parse.hpp"

namespace orvane::analyzer {

class BodyParse {
 public:
  // How many parses this process has made, for a benchmark to count what a call costs (relaxed: cheap).
  static std::uint64_t count();

  explicit BodyParse(std::string_view content);
  BodyParse(const BodyParse&) = delete;
  BodyParse& operator=(const BodyParse&) = delete;

  // The document node; its nodes live as long as this object. Null for content whose parse was refused.
  const GumboNode* document() const;

  // A position of the parse as a byte position in the content; npos for positions in the prefix.
  std::size_t content_offset(std::size_t parse_offset) const;

 private:
  std::string source_;
  std::optional<html::GumboParse> parse_;
};

}  // namespace orvane::analyzer

#pragma once
// Block delimiters as WordPress's block parser (WP_Block_Parser) reads them: its one regular expression for
// "<!-- wp:name {attributes} -->", "<!-- /wp:name -->" and "<!-- wp:name /-->", matched leftmost from where
// the last token ended, and its reading order, which stops at a closer with no block open (the rest is then
// freeform HTML, no block of it read). The attributes run from "{" to the first "}" that white space, an
// optional "/" and "-->" follow, whatever lies between ("-->" included).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::analyzer {

struct BlockToken {
  enum class Kind { Opener, Closer, Void };
  Kind kind = Kind::Opener;
  std::size_t start = 0;  // "<!--"
  std::size_t end = 0;    // past "-->"
  std::string name;       // with its namespace: "core/paragraph", "yoast/faq-block"
  // The attributes' JSON as written, from "{" through the white space after its "}"; none without.
  std::optional<std::string_view> attributes;
};

// Every token the parser reads as a block's delimiter, in order (a closer that ends its reading excluded).
std::vector<BlockToken> read_block_tokens(std::string_view content);

}  // namespace orvane::analyzer

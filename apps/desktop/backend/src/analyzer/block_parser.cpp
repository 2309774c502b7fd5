/*
 * Scans post content for block comments and returns them as a flat list of opener, closer and void
 * tokens. A reader matches one token at a time by hand, and the loop around it resumes behind each
 * token while counting open blocks. Nesting is tracked as a depth only: the name of a closer is
 * not compared with that of its opener.
 */
#include "analyzer/block_parser.hpp"

namespace orvane::analyzer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// PCRE's \s without the u flag.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_name_start(char c) { return c >= 'a' && c <= 'z'; }
bool is_name_byte(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Keeps the last terminator search between calls, so one reader should serve a whole front-to-back
// pass over the content.
class TokenReader {
 public:
  explicit TokenReader(std::string_view s) : s_(s) {}

  // The leftmost token at or after `from`.
  std::optional<BlockToken> next(std::size_t from) {
    // A comment that is no block token is passed over, and the search goes on one byte after its
    // start.
    for (std::size_t at = s_.find("<!--", from); at != npos; at = s_.find("<!--", at + 1))
      if (auto token = match_at(at)) return token;
    return std::nullopt;
  }

 private:
  std::size_t skip_spaces(std::size_t i) const {
    while (i < s_.size() && is_space(s_[i])) ++i;
    return i;
  }

  // Past "\s+/?-->" at `i`, or npos.
  std::size_t closing_after_brace(std::size_t i) const {
    const std::size_t spaced = skip_spaces(i);
    // At least one white-space character is required between the brace and the end of the comment.
    if (spaced == i) return npos;
    const std::size_t slash = spaced < s_.size() && s_[spaced] == '/' ? spaced + 1 : spaced;
    return s_.compare(slash, 3, "-->") == 0 ? slash + 3 : npos;
  }

  // The first '}' at or after `from` that ends attributes. The searches start ever later, so the last answer
  // holds for any start between its own start and it.
  std::size_t terminator(std::size_t from) {
    // After a search from 10 that found 40, a call from 25 gets 40 without scanning. A failed
    // search leaves npos, which answers every later start at once and spares long content repeated
    // scans to its end.
    if (from >= searched_from_ && from <= found_) return found_;
    searched_from_ = from;
    found_ = npos;
    for (std::size_t q = s_.find('}', from); q != npos; q = s_.find('}', q + 1)) {
      // In `{"a":{"b":1}} -->` the first brace is followed by another brace and is passed over;
      // the second one ends the attributes.
      if (closing_after_brace(q + 1) != npos) {
        found_ = q;
        break;
      }
    }
    return found_;
  }

  std::size_t read_name(std::size_t i) const {
    if (i >= s_.size() || !is_name_start(s_[i])) return npos;
    while (i < s_.size() && is_name_byte(s_[i])) ++i;
    return i;
  }

  std::optional<BlockToken> match_at(std::size_t at) {
    BlockToken token;
    token.start = at;
    std::size_t i = at + 4;
    std::size_t j = skip_spaces(i);
    if (j == i) return std::nullopt;
    i = j;
    const bool closer = i < s_.size() && s_[i] == '/';
    if (closer) ++i;
    if (s_.compare(i, 3, "wp:") != 0) return std::nullopt;
    i += 3;
    std::size_t name_end = read_name(i);
    if (name_end == npos) return std::nullopt;
    // A name without a namespace belongs to "core": "wp:paragraph" becomes "core/paragraph", while
    // "wp:shop/cart" stays "shop/cart".
    std::string_view space = "core";
    std::string_view name = s_.substr(i, name_end - i);
    if (name_end < s_.size() && s_[name_end] == '/') {
      space = name;
      i = name_end + 1;
      name_end = read_name(i);
      if (name_end == npos) return std::nullopt;
      name = s_.substr(i, name_end - i);
    }
    token.name = std::string(space) + "/" + std::string(name);
    i = skip_spaces(name_end);
    // White space must follow the name. In "wp:more-->" the dashes count as name bytes, so the
    // name runs up to ">" and no token results.
    if (i == name_end) return std::nullopt;
    if (i < s_.size() && s_[i] == '{') {
      const std::size_t close = terminator(i + 1);
      if (close == npos) return std::nullopt;
      const std::size_t spaced = skip_spaces(close + 1);
      // The slice runs from the opening brace through the white space behind the closing one, so
      // it does not end at '}'.
      token.attributes = s_.substr(i, spaced - i);
      i = spaced;
    }
    const bool is_void = i < s_.size() && s_[i] == '/';
    if (is_void) ++i;
    if (s_.compare(i, 3, "-->") != 0) return std::nullopt;
    token.end = i + 3;
    // As the parser takes it: "/" before "-->" makes any token void.
    token.kind = is_void ? BlockToken::Kind::Void : closer ? BlockToken::Kind::Closer : BlockToken::Kind::Opener;
    return token;
  }

  std::string_view s_;
  std::size_t searched_from_ = npos;
  std::size_t found_ = npos;
};

}  // namespace

std::vector<BlockToken> read_block_tokens(std::string_view content) {
  std::vector<BlockToken> out;
  if (content.find("wp:") == npos) return out;
  TokenReader reader(content);
  std::size_t offset = 0;
  std::size_t depth = 0;
  while (auto token = reader.next(offset)) {
    if (token->kind == BlockToken::Kind::Opener) ++depth;
    if (token->kind == BlockToken::Kind::Closer) {
      // A closer with nothing open ends the reading: tokens before it are kept, it and everything
      // after it are left out.
      if (depth == 0) break;
      --depth;
    }
    // Continuing behind the token keeps a "<!--" inside its attributes from being read as a token
    // of its own.
    offset = token->end;
    out.push_back(std::move(*token));
  }
  return out;
}

}  // namespace orvane::analyzer

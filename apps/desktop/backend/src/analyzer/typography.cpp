#include "analyzer/typography.hpp"

#include <cstdint>

#include <unicode/utf8.h>

#include "base/html_entities.hpp"
#include "base/unicode_text.hpp"

namespace orvane::analyzer {

namespace {

bool is_dash(std::uint32_t cp) { return cp == '-' || cp == 0x2013 || cp == 0x2014; }

// The single quote a character folds to: ' for the apostrophe, its curly forms and the prime, ` for the
// backtick (two of either make a double quote, as WordPress reads '' and ``); 0 for any other.
char single_quote(std::uint32_t cp) {
  if (cp == '\'' || cp == 0x2018 || cp == 0x2019 || cp == 0x2032) return '\'';
  if (cp == '`') return '`';
  return 0;
}

// The plain spelling of a character that has one; empty for the others.
std::string_view plain_spelling(std::uint32_t cp) {
  switch (cp) {
    case 0x201C:
    case 0x201D:
    case 0x2033: return "\"";
    case 0x2026: return "...";
    case 0x00D7: return "x";
    case 0x2122: return "(tm)";
    case 0x00A0:
    case 0x202F: return " ";
    default: return {};
  }
}

class Folder {
 public:
  explicit Folder(std::string_view source) : source_(source) {
    out_.text.reserve(source.size());
    out_.origin.reserve(source.size() + 1);
  }

  FoldedText run() {
    std::size_t i = 0;
    while (i < source_.size()) {
      const std::size_t start = i;
      std::uint32_t cp = 0;
      bool decoded = false;
      if (const std::size_t used = html::read_character_reference(source_, i, cp)) {
        i += used;
        decoded = true;
      } else if (!read_character(i, cp)) {
        last_dash_ = false;
        last_quote_ = 0;
        put(source_.substr(start, i - start), start);  // an invalid byte stands for itself
        continue;
      }
      fold(cp, start, i, decoded);
    }
    out_.origin.push_back(source_.size());
    return std::move(out_);
  }

 private:
  // The character at `i`, advancing past it; false (past the invalid bytes) when it is no character.
  bool read_character(std::size_t& i, std::uint32_t& cp) const {
    const auto c = static_cast<unsigned char>(source_[i]);
    if (c < 0x80) {
      cp = c;
      ++i;
      return true;
    }
    auto pos = static_cast<std::int32_t>(i);
    UChar32 u;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(source_.data()), pos, static_cast<std::int32_t>(source_.size()), u);
    i = static_cast<std::size_t>(pos);
    if (u < 0) return false;
    cp = static_cast<std::uint32_t>(u);
    return true;
  }

  void fold(std::uint32_t cp, std::size_t start, std::size_t end, bool decoded) {
    if (is_dash(cp)) {
      // A run of dashes is one spelling: its origin is where it starts.
      if (!last_dash_) put("-", start);
      last_dash_ = true;
      last_quote_ = 0;
      return;
    }
    last_dash_ = false;
    if (const char quote = single_quote(cp)) {
      if (last_quote_ == quote) {
        out_.text.back() = '"';  // the pair is one spelling, from where its first half starts
        last_quote_ = 0;
        return;
      }
      put(std::string_view(&quote, 1), start);
      last_quote_ = quote;
      return;
    }
    last_quote_ = 0;
    if (const std::string_view plain = plain_spelling(cp); !plain.empty()) {
      put(plain, start);
      return;
    }
    if (!decoded) {
      put(source_.substr(start, end - start), start);
      return;
    }
    std::string bytes;
    text::append_utf8(bytes, cp);
    put(bytes, start);
  }

  void put(std::string_view bytes, std::size_t origin) {
    if (bytes.empty()) return;
    out_.text.append(bytes);
    out_.origin.insert(out_.origin.end(), bytes.size(), origin);
  }

  std::string_view source_;
  FoldedText out_;
  bool last_dash_ = false;  // the last byte put is a dash run's
  char last_quote_ = 0;  // the last byte put is this single quote, not yet half of a pair
};

}  // namespace

FoldedText fold_typography(std::string_view source) { return Folder(source).run(); }

bool may_fold(std::string_view source) {
  for (std::size_t i = 0; i + 1 < source.size(); ++i) {
    const char c = source[i];
    const auto next = static_cast<unsigned char>(source[i + 1]);
    switch (static_cast<unsigned char>(c)) {
      case '&': return true;
      case '-':
      case '\'':
      case '`':
        if (source[i + 1] == c) return true;
        break;
      // The folded characters past ASCII: U+00A0, U+00D7, U+2013 to U+2033, U+202F and U+2122.
      case 0xC2:
        if (next == 0xA0) return true;
        break;
      case 0xC3:
        if (next == 0x97) return true;
        break;
      case 0xE2:
        if (next == 0x80 || next == 0x84) return true;
        break;
      default: break;
    }
  }
  return false;
}

std::string folded_spelling(std::string_view source) { return fold_typography(source).text; }

bool at_source_boundary(const FoldedText& folded, std::size_t at) {
  if (at == 0 || at >= folded.text.size()) return true;
  return folded.origin[at] != folded.origin[at - 1];
}

}  // namespace orvane::analyzer

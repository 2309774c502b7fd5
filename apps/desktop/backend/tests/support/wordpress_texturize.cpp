/*
 * Replaces plain typographic characters in HTML text with numeric character references and leaves
 * markup as it is. One pass cuts the input into markup, which is copied byte for byte, and the
 * text between, which is rewritten one stretch at a time. Quotes and dashes are judged within
 * their own stretch, so a character right after a tag counts as standing at the start of a text.
 */
#include "support/wordpress_texturize.hpp"

#include <cctype>

namespace orvane::testing {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Before an opening quote: the start of a text, white space or an opening bracket.
bool opens_after(std::string_view text, std::size_t i) {
  if (i == 0) return true;
  const char c = text[i - 1];
  return is_space(c) || c == '(' || c == '[' || c == '{' || c == '-';
}

// The start and the end of the stretch count as white space. The caller must have matched length
// characters at i, so i + length never passes the end.
bool spaced_at(std::string_view text, std::size_t i, std::size_t length) {
  return (i == 0 || is_space(text[i - 1])) && (i + length == text.size() || is_space(text[i + length]));
}

// Only the shape is tested, not whether the name exists: "&amp;", "&#8217;" and "&foo;" all count,
// while "AT&T" and "&;" do not.
bool starts_reference(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '#') ++j;
  const std::size_t name = j;
  while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
  return j > name && j < text.size() && text[j] == ';';
}

// One stretch of text between markup.
std::string texturize_text(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // Longer runs are tested before shorter ones, or "---" would be taken as "--" and a hyphen. Of
    // four hyphens the first three become one dash and the fourth stays, as it has no space before
    // it.
    if (t.substr(i, 3) == "---") {
      out += "&#8212;";
      i += 2;
    } else if (t.substr(i, 2) == "--") {
      // The "xn--" of an encoded international host name has to keep its two hyphens, or the name
      // would no longer be readable as one.
      const bool punycode = i >= 2 && t.substr(i - 2, 2) == "xn";
      if (punycode) {
        out += "--";
      } else {
        out += spaced_at(t, i, 2) ? "&#8212;" : "&#8211;";
      }
      ++i;
    } else if (c == '-' && spaced_at(t, i, 1)) {
      out += "&#8211;";
    } else if (t.substr(i, 3) == "...") {
      out += "&#8230;";
      i += 2;
    } else if (c == 'x' && i > 0 && is_digit(t[i - 1]) && i + 1 < t.size() && is_digit(t[i + 1])) {
      out += "&#215;";
    } else if (c == '\'') {
      // After a digit the mark is a prime, as in 6', unless a letter follows, as in 1990's. The
      // next test keeps '90s from getting an opening quote: a digit behind the mark makes it an
      // apostrophe.
      if (i > 0 && is_digit(t[i - 1]) && !(i + 1 < t.size() && is_alpha(t[i + 1])))
        out += "&#8242;";
      else if (opens_after(t, i) && !(i + 1 < t.size() && is_digit(t[i + 1])))
        out += "&#8216;";
      else
        out += "&#8217;";
    } else if (c == '"') {
      if (i > 0 && is_digit(t[i - 1]))
        out += "&#8243;";
      else
        out += opens_after(t, i) ? "&#8220;" : "&#8221;";
    } else if (c == '&' && !starts_reference(t, i)) {
      out += "&#038;";
    } else {
      out += c;
    }
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Where the element whose start tag ends at `from` ends, for the elements wptexturize leaves alone.
std::size_t untouched_contents_end(std::string_view raw, std::size_t from, std::string_view name) {
  // The result is where the closing tag begins, not where it ends, so the caller's next round
  // copies that tag like any other. Without a closing tag the element reaches to the end of the
  // input.
  const std::string closing = "</" + std::string(name);
  for (std::size_t at = raw.find("</", from); at != std::string_view::npos; at = raw.find("</", at + 2))
    if (ascii_iequal(raw.substr(at, closing.size()), closing)) return at;
  return raw.size();
}

}  // namespace

// All of raw before text_start is already in out, and the bytes from there to i are text still
// waiting to be rewritten.
std::string texturize_like_wordpress(std::string_view raw) {
  static constexpr std::string_view kUntouched[] = {"code", "pre", "kbd", "style", "script", "tt"};
  std::string out;
  std::size_t text_start = 0;
  std::size_t i = 0;
  // This does not move text_start, so a copy_to has to follow before the next flush, or the same
  // text would be written twice. The final call at the end needs none.
  auto flush_text = [&](std::size_t end) { out += texturize_text(raw.substr(text_start, end - text_start)); };
  auto copy_to = [&](std::size_t end) {
    out.append(raw.substr(i, end - i));
    i = end;
    text_start = end;
  };
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '<' && raw.substr(i, 4) == "<!--") {
      flush_text(i);
      // A comment may contain '>', so it ends at its own mark. An unclosed one takes the rest of
      // the input.
      const std::size_t end = raw.find("-->", i);
      copy_to(end == std::string_view::npos ? raw.size() : end + 3);
    } else if (c == '<' && i + 1 < raw.size() && (is_alpha(raw[i + 1]) || raw[i + 1] == '/')) {
      flush_text(i);
      const std::size_t close = raw.find('>', i);
      const std::size_t end = close == std::string_view::npos ? raw.size() : close + 1;
      std::size_t name_end = i + 1;
      while (name_end < raw.size() && std::isalnum(static_cast<unsigned char>(raw[name_end]))) ++name_end;
      // For a closing tag the name is empty, because the '/' stops the scan at once. It matches no
      // untouched element, and just the tag is copied.
      const std::string_view name = raw.substr(i + 1, name_end - i - 1);
      std::size_t skip_to = end;
      for (std::string_view untouched : kUntouched)
        if (ascii_iequal(name, untouched)) skip_to = untouched_contents_end(raw, end, untouched);
      copy_to(skip_to);
    } else if (c == '[' && i + 1 < raw.size() && (is_alpha(raw[i + 1]) || raw[i + 1] == '/' || raw[i + 1] == '[')) {
      flush_text(i);
      const std::size_t close = raw.find(']', i);
      std::size_t end = close == std::string_view::npos ? raw.size() : close + 1;
      if (raw.substr(i, 5) == "[code") {
        const std::size_t closing = raw.find("[/code]", end);
        // The 7 is the length of "[/code]", so the content is copied along with both its tags.
        end = closing == std::string_view::npos ? raw.size() : closing + 7;
      }
      copy_to(end);
    } else {
      ++i;
    }
  }
  flush_text(raw.size());
  return out;
}

}  // namespace orvane::testing

/*
 * Scans HTML source by byte offset, without building a tree, and answers where each construct
 * ends. At a '<' the caller asks declaration_end first, then opens_tag, and only then read_tag,
 * which relies on that check; after the start tag of a raw-text element, raw_contents_end finds
 * the closing tag. text_without_markup runs this sequence over a whole input and keeps only the
 * text. No state is kept between calls.
 */
#include "parser/html_tokens.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace orvane::html {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The size is clamped before subtracting because an unsigned difference would wrap when `at` lies
// past the end. The length test also runs first, so compare never gets an offset beyond the
// string, where it would throw.
bool starts_with_at(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.size() - std::min(at, s.size()) >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

bool starts_with_ci_at(std::string_view s, std::size_t at, std::string_view lower_prefix) {
  if (s.size() - std::min(at, s.size()) < lower_prefix.size()) return false;
  for (std::size_t k = 0; k < lower_prefix.size(); ++k)
    if (ascii_lower(s[at + k]) != lower_prefix[k]) return false;
  return true;
}

// `opener` ("</style", "<script") at `at`, in any letter case, followed by what ends a tag name. At the end
// of the input the tokenizer gives the opener back as text.
bool tag_name_at(std::string_view s, std::size_t at, std::string_view opener) {
  if (!starts_with_ci_at(s, at, opener)) return false;
  const std::size_t next = at + opener.size();
  return next < s.size() && (is_tag_space(s[next]) || s[next] == '/' || s[next] == '>');
}

// Just after the first '>' at or after `from`, or the end of the input.
std::size_t after_gt(std::string_view s, std::size_t from) {
  const std::size_t gt = s.find('>', from);
  return gt == npos ? s.size() : gt + 1;
}

// The end of a comment whose "<!--" is at `at`.
std::size_t comment_end(std::string_view s, std::size_t at) {
  // In "<!--a--!>b-->" the body starts at 4, the plain end is found at 10 and the other form at 5,
  // so the comment ends at 9 and "b-->" is text.
  const std::size_t body = at + 4;
  if (starts_with_at(s, body, ">")) return body + 1;   // "<!-->"
  if (starts_with_at(s, body, "->")) return body + 2;  // "<!--->"
  const std::size_t plain = s.find("-->", body);
  // Only a "--!>" before the first "-->" can end it: searched up to there, each comment costs its own length.
  const std::size_t bang = s.substr(0, plain == npos ? s.size() : plain).find("--!>", body);
  if (plain == npos && bang == npos) return s.size();
  if (bang == npos || (plain != npos && plain < bang)) return plain + 3;
  return bang + 4;
}

// Finds the end tag that really closes a script. In "<!--<script></script></script>" the first end
// tag, at 12, only leaves the double-escaped state; the second, at 21, is returned. Without "<!--"
// the first would have closed the script. The Dash states count hyphens, since "-->" leads back to
// Data from either escaped level.
std::size_t script_end(std::string_view s, std::size_t from) {
  enum class State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  State state = State::Data;
  std::size_t p = from;
  while (p < s.size()) {
    const char c = s[p];
    switch (state) {
      case State::Data:
        if (c == '<') {
          if (tag_name_at(s, p, "</script")) return p;
          if (starts_with_at(s, p, "<!--")) {
            // Starts as if two hyphens had been seen, because those of "<!--" count: the '>' of
            // "<!-->" ends the escape at once.
            state = State::EscapedDashDash;
            p += 4;
            continue;
          }
        }
        break;
      case State::Escaped:
      case State::EscapedDash:
      case State::EscapedDashDash:
        if (c == '<') {
          if (tag_name_at(s, p, "</script")) return p;
          if (tag_name_at(s, p, "<script")) {
            state = State::Double;
            // Skips the length of "<script" alone. The character after it is read in the new
            // state, as is the one after "</script" below.
            p += 7;
            continue;
          }
          // Any other '<' breaks a run of hyphens, so "--<>" does not end the escape.
          state = State::Escaped;
        } else if (c == '-') {
          state = state == State::Escaped ? State::EscapedDash : State::EscapedDashDash;
        } else if (c == '>' && state == State::EscapedDashDash) {
          state = State::Data;
        } else {
          state = State::Escaped;
        }
        break;
      case State::Double:
      case State::DoubleDash:
      case State::DoubleDashDash:
        if (c == '<') {
          if (tag_name_at(s, p, "</script")) {
            state = State::Escaped;
            p += 8;
            continue;
          }
          state = State::Double;
        } else if (c == '-') {
          state = state == State::Double ? State::DoubleDash : State::DoubleDashDash;
        } else if (c == '>' && state == State::DoubleDashDash) {
          state = State::Data;
        } else {
          state = State::Double;
        }
        break;
    }
    ++p;
  }
  return s.size();
}

}  // namespace

bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }

bool opens_tag(std::string_view s, std::size_t at) {
  const std::size_t next = at + 1;
  if (next >= s.size()) return false;
  if (is_alpha(s[next])) return true;
  return s[next] == '/' && next + 1 < s.size() && is_alpha(s[next + 1]);
}

// Reads s[at + 1] unchecked, which opens_tag guarantees to exist. Each return before the closing
// '>' leaves `end` at npos, which tells the caller that the input ran out inside the tag.
Tag read_tag(std::string_view s, std::size_t at) {
  Tag tag;
  std::size_t p = at + 1;
  if (s[p] == '/') {
    tag.is_end = true;
    ++p;
  }
  const std::size_t n = s.size();
  while (p < n && !is_tag_space(s[p]) && s[p] != '/' && s[p] != '>') tag.name.push_back(ascii_lower(s[p++]));
  tag.tag = gumbo_tagn_enum(tag.name.data(), static_cast<unsigned>(tag.name.size()));
  const std::size_t attributes = p;
  for (;;) {
    // Holds whether the last character skipped was a slash, so "<br/>" is self-closing and "<br/
    // >" is not.
    bool slash = false;
    while (p < n && (is_tag_space(s[p]) || s[p] == '/')) slash = s[p++] == '/';
    if (p >= n) return tag;
    if (s[p] == '>') {
      tag.end = p + 1;
      tag.self_closing = slash;
      tag.attributes = s.substr(attributes, p - attributes);
      return tag;
    }
    ++p;  // the first character of an attribute name may be anything, '=' included
    while (p < n && !is_tag_space(s[p]) && s[p] != '/' && s[p] != '>' && s[p] != '=') ++p;
    while (p < n && is_tag_space(s[p])) ++p;
    // An attribute without a value; the outer loop goes on with the next name or the end of the
    // tag.
    if (p >= n || s[p] != '=') continue;
    ++p;
    while (p < n && is_tag_space(s[p])) ++p;
    if (p >= n) return tag;
    // A '>' inside quotes belongs to the value: `<a title="x>y">` ends at 15, not at 12. Unquoted
    // values stop at white space or '>', and a slash is part of them, so "<a href=x/>" is not
    // self-closing.
    if (s[p] == '"' || s[p] == '\'') {
      const std::size_t close = s.find(s[p], p + 1);
      if (close == npos) return tag;
      p = close + 1;
    } else if (s[p] != '>') {
      while (p < n && !is_tag_space(s[p]) && s[p] != '>') ++p;
    }
  }
}

std::size_t declaration_end(std::string_view s, std::size_t at) {
  const std::size_t next = at + 1;
  if (next >= s.size()) return npos;
  if (s[next] == '!') {
    if (starts_with_at(s, at, "<!--")) return comment_end(s, at);
    // A doctype or any other "<!" construct ends at the first '>', even one within quotes.
    return after_gt(s, next);
  }
  if (s[next] == '?') return after_gt(s, next);
  if (s[next] == '/') {
    if (next + 1 >= s.size()) return npos;      // "</" at the end is text
    if (s[next + 1] == '>') return next + 2;    // "</>" is dropped
    if (is_alpha(s[next + 1])) return npos;     // an end tag
    return after_gt(s, next);                   // "</" + anything but a letter
  }
  return npos;
}

bool has_raw_contents(GumboTag tag, bool scripting) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
      return true;
    case GUMBO_TAG_NOSCRIPT:
      return scripting;
    default:
      return false;
  }
}

// The name must end where the opener does, so "</styles>" does not close a style element. Scripts
// need the state machine, since an end tag inside them may not count.
std::size_t raw_contents_end(std::string_view s, std::size_t from, std::string_view name) {
  if (name == "script") return script_end(s, from);
  std::string opener = "</";
  opener.append(name);
  for (std::size_t p = s.find('<', from); p != npos; p = s.find('<', p + 1))
    if (tag_name_at(s, p, opener)) return p;
  return s.size();
}

std::string text_without_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t p = 0;
  while (p < s.size()) {
    const std::size_t lt = s.find('<', p);
    if (lt == npos) {
      out.append(s.substr(p));
      break;
    }
    out.append(s.substr(p, lt - p));
    p = lt;
    // Comments and declarations leave no space behind: "a<!--x-->b" gives "ab", while "a<br>b"
    // gives "a b".
    if (const std::size_t end = declaration_end(s, p); end != npos) {
      p = end;
      continue;
    }
    if (!opens_tag(s, p)) {
      // Escaped, so what follows it once markup is gone cannot make a tag of it.
      out += "&lt;";
      ++p;
      continue;
    }
    const Tag tag = read_tag(s, p);
    // The input ends inside this tag, so the rest is dropped, as the tokenizer does not give it
    // back as text.
    if (tag.end == npos) break;
    out += ' ';
    p = tag.end;
    if (tag.is_end) continue;
    if (tag.tag == GUMBO_TAG_PLAINTEXT) {
      // Everything after it is text.
      for (; p < s.size(); ++p) out.append(s[p] == '<' ? std::string_view("&lt;") : s.substr(p, 1));
      break;
    }
    // Scripting is off, as in gumbo, so the text within noscript is kept.
    if (!has_raw_contents(tag.tag, false)) continue;
    const std::size_t content_end = raw_contents_end(s, p, tag.name);
    // A raw element that is not closed takes the rest of the input with it.
    if (content_end >= s.size()) break;
    // The offset is that of a matched end tag, so what read_tag needs holds. It is read in full
    // because an end tag may carry attributes before its '>'.
    const Tag close = read_tag(s, content_end);
    p = close.end == npos ? s.size() : close.end;
  }
  return out;
}

}  // namespace orvane::html

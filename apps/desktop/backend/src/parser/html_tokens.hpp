#pragma once
// Markup read as the HTML tokenizer reads it, for the scans that walk a post's source without building a
// tree: what a tag says and where it ends, where a comment or other markup declaration ends, and where the
// contents of an element the tokenizer does not read as markup end. Positions are byte offsets into the
// source; none of these reads past its end.
#include <cstddef>
#include <string>
#include <string_view>

#include <gumbo.h>

namespace orvane::html {

// The tokenizer's white space; a carriage return counts as the line feed it becomes in the input stream.
bool is_tag_space(char c);

// Whether the '<' at `at` opens a start tag ('<' + letter) or an end tag ("</" + letter).
bool opens_tag(std::string_view s, std::size_t at);

struct Tag {
  std::size_t end = std::string_view::npos;  // just after its '>'; npos when the input ends inside the tag
  std::string name;                          // lower case
  GumboTag tag = GUMBO_TAG_UNKNOWN;          // of the name
  std::string_view attributes;               // the source between the name and the closing '>' (or "/>")
  bool is_end = false;
  bool self_closing = false;                 // "/>"
};

// The start or end tag whose '<' is at `at`; needs opens_tag(s, at). With `end` npos, only the name, its
// enum and is_end are set.
Tag read_tag(std::string_view s, std::size_t at);

// The end (just after it) of the comment, doctype or other declaration, processing instruction, bogus
// comment or dropped "</>" whose '<' is at `at`; the end of the input when it is not closed. npos when the
// '<' opens a tag or is text (a '<' not followed by '!', '?' or '/', or "</" at the end of the input).
std::size_t declaration_end(std::string_view s, std::size_t at);

// Whether the tokenizer reads the contents of an element opened by a start tag of `tag` as text up to its
// end tag (script, style, textarea, title, ...). noscript only with `scripting` on, as a browser reads it;
// gumbo parses with it off. Not plaintext, whose contents run to the end of the input.
bool has_raw_contents(GumboTag tag, bool scripting);

// Where the raw contents of an element named `name` (lower case, has_raw_contents) that start at `from`
// end: the '<' of the end tag that closes them, or the end of the input. A script's contents go through
// the tokenizer's escaped and double-escaped states ("<!--" ... "<script>" ... "-->").
std::size_t raw_contents_end(std::string_view s, std::size_t from, std::string_view name);

// `html` with no markup left: each tag becomes one space, comments and declarations go, and so do the
// contents of the raw-text elements (script, style, textarea, title, ...); the rest of plaintext stays as
// text. Character references stay as written, and a '<' that is text is written "&lt;". For a post gumbo cannot parse: its text survives.
std::string text_without_markup(std::string_view html);

}  // namespace orvane::html

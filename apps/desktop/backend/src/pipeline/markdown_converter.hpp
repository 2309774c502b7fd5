#pragma once
// The HTML-to-Markdown converter: one HTML fragment in, Markdown text out.
//
// What it writes: ATX headings ("## Title"), paragraphs and other blocks separated by a blank line,
// "- " and "1. " list items (nested items indented), "> " quotes, fenced code blocks (with the language
// of a "language-" or "lang-" class), `code`, **strong**, _emphasis_, [text](href "title"),
// ![alt](src "title"), pipe tables with the first row as header, "* * *" rules. Script, style, template,
// noscript, iframe, object, embed, svg, math, canvas, audio and video content is left out. Text that
// would start a Markdown construct at the start of a line ("#", ">", "- ", "1. ", "===") is escaped
// with a backslash, so that only real headings read as headings afterwards.
//
// Pure function; never fails; any nesting depth is safe (very deep parts are written as plain text).
#include <string>
#include <string_view>

#include <gumbo.h>

namespace orvane::pipeline {

// Parses `html` as the children of a <body> element and writes it as Markdown.
std::string convert_html_fragment(std::string_view html);
// Writes the children of a parsed element as Markdown: what convert_html_fragment gives for the element's
// inner HTML, without serialising and parsing it again.
std::string convert_html_children(const GumboNode* element);

}  // namespace orvane::pipeline

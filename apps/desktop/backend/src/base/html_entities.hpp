#pragma once
// HTML character references as a browser reads them in text: "&#8217;", "&#x2019;" and the named ones a
// post's HTML carries in practice ("&amp;", "&nbsp;", "&rsquo;", "&ndash;", ...). The one decoder of
// the program's own scans; gumbo decodes its own trees.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::html {

// The character reference whose '&' is at `s[at]`: its length in `s` (the ';' included), with the code
// point it stands for in `cp`; 0 when none starts there. Only references closed by ';' are read. Numeric
// ones follow the browser: 0, surrogates and values past 0x10FFFF stand for U+FFFD, and 0x80 to 0x9F for
// the Windows-1252 characters of those bytes ("&#146;" is U+2019). Named ones are case-sensitive.
std::size_t read_character_reference(std::string_view s, std::size_t at, std::uint32_t& cp);

// `&`, `"`, `<`, `>` as references (the ampersand first): safe as element text and as a double-quoted
// attribute value.
std::string escape(std::string_view text);

}  // namespace orvane::html

/*
 * Decodes one character reference at a time and escapes text for markup. read_character_reference
 * first looks for a nearby ';', then goes by what stands before it: a '#' leads through
 * digit_value and browser_code_point, anything else to an exact name lookup in kLatin1 and then
 * kNamed. A result of 0 means the '&' starts no reference, and `cp` is then left untouched;
 * otherwise the result is the number of bytes to step over.
 */
#include "base/html_entities.hpp"

#include <array>
#include <utility>

namespace orvane::html {

namespace {

// The Latin-1 names, U+00A0 to U+00FF in order.
constexpr std::array<std::string_view, 96> kLatin1 = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// ASCII punctuation by name, and the typographic characters WordPress and editors write.
constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
    {"amp", '&'},        {"lt", '<'},         {"gt", '>'},          {"quot", '"'},       {"apos", '\''},
    {"sol", '/'},        {"plus", '+'},       {"equals", '='},      {"num", '#'},        {"excl", '!'},
    {"quest", '?'},      {"comma", ','},      {"period", '.'},      {"colon", ':'},      {"semi", ';'},
    {"lpar", '('},       {"rpar", ')'},       {"lsqb", '['},        {"rsqb", ']'},       {"lcub", '{'},
    {"rcub", '}'},       {"ast", '*'},        {"percnt", '%'},      {"dollar", '$'},     {"commat", '@'},
    {"lowbar", '_'},     {"grave", '`'},      {"Hat", '^'},         {"verbar", '|'},     {"bsol", '\\'},
    {"Tab", '\t'},       {"NewLine", '\n'},   {"lsquo", 0x2018},    {"rsquo", 0x2019},   {"sbquo", 0x201A},
    {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},    {"lsaquo", 0x2039},  {"rsaquo", 0x203A},
    {"prime", 0x2032},   {"Prime", 0x2033},   {"ndash", 0x2013},    {"mdash", 0x2014},   {"hyphen", 0x2010},
    {"hellip", 0x2026},  {"trade", 0x2122},   {"minus", 0x2212},    {"bull", 0x2022},    {"ensp", 0x2002},
    {"emsp", 0x2003},    {"thinsp", 0x2009},  {"zwnj", 0x200C},     {"zwj", 0x200D},     {"euro", 0x20AC},
    {"dagger", 0x2020},  {"Dagger", 0x2021},  {"permil", 0x2030},   {"OElig", 0x0152},   {"oelig", 0x0153},
    {"Scaron", 0x0160},  {"scaron", 0x0161},  {"Yuml", 0x0178},     {"fnof", 0x0192},    {"circ", 0x02C6},
    {"tilde", 0x02DC}};

// What a browser makes of a numeric reference to 0x80..0x9F: the Windows-1252 character of that byte
// (the five bytes it leaves undefined stay themselves).
constexpr std::array<std::uint32_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The ';' must be among this many bytes after the '&', so the part between them holds at most 39.
constexpr std::size_t kLongestReference = 40;  // "&#" and digits with leading zeros, or a name

// Gives -1 for a character that is no digit in the base, which makes the caller reject the whole
// reference: "&#12a;" is not read, "&#x12a;" is.
int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t browser_code_point(std::uint64_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  // "&#146;" has the value 0x92, so index 18 of the table gives U+2019.
  if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
  return static_cast<std::uint32_t>(value);
}

bool named(std::string_view name, std::uint32_t& cp) {
  for (std::size_t i = 0; i < kLatin1.size(); ++i)
    if (kLatin1[i] == name) {
      // The position in the table is the code point: "copy" at index 9 gives U+00A9. Inserting or
      // removing an entry would shift every name after it.
      cp = static_cast<std::uint32_t>(0xA0 + i);
      return true;
    }
  for (const auto& [n, c] : kNamed)
    if (n == name) {
      cp = c;
      return true;
    }
  return false;
}

}  // namespace

std::size_t read_character_reference(std::string_view s, std::size_t at, std::uint32_t& cp) {
  if (at >= s.size() || s[at] != '&') return 0;
  // Only as far as the longest reference: a text of '&'s that no ';' closes is read in linear time.
  const std::size_t semicolon = s.substr(at + 1, kLongestReference).find(';');
  // A bare ampersand as in "AT&T" ends here, unless some ';' follows closely enough; then the name
  // lookup turns it down.
  if (semicolon == std::string_view::npos) return 0;
  // An index into `s`, not into the part after '&'. For "&#146;" at 0 the ';' is found at 4, `end`
  // is 5, the body is "#146" and the length returned is 6.
  const std::size_t end = at + 1 + semicolon;
  const std::string_view body = s.substr(at + 1, end - at - 1);
  // The size check makes body[1] readable. A lone "#" falls through to the name lookup, which
  // holds no such name.
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // "&#x;" gets here with nothing after the 'x'.
    if (digits.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : digits) {
      const int d = digit_value(c, hex);
      if (d < 0) return 0;
      // Adding stops once the value is past the last code point, so a long run of digits cannot
      // overflow and still ends as U+FFFD. The loop itself goes on, because a later character that
      // is no digit must still reject the reference.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    }
    cp = browser_code_point(value);
    return end - at + 1;
  }
  // Names match by exact case: "&prime;" and "&Prime;" give different characters, and "&AMP;" is
  // not read.
  if (body.empty() || !named(body, cp)) return 0;
  return end - at + 1;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the ampersands added here are not escaped
      // again. Text that already holds references is escaped a second time: "&lt;" becomes
      // "&amp;lt;".
      case '&': out.append("&amp;"); break;
      case '"': out.append("&quot;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace orvane::html

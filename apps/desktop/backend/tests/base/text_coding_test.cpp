// The small text codings every layer shares: ASCII case and white space, lossy UTF-8, percent
// coding and bounded excerpts.
#include <gtest/gtest.h>

#include <string>

#include "base/ascii.hpp"
#include "base/bounded_excerpt.hpp"
#include "base/lossy_utf8.hpp"
#include "base/percent_coding.hpp"

namespace orvane {
namespace {

TEST(Ascii, CaseAndWhiteSpaceTouchOnlyAscii) {
  EXPECT_EQ(ascii_lower("X-WP-TotalPages ÄÖ"), "x-wp-totalpages ÄÖ");
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://host", "https://"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("http", "https://"));
  EXPECT_EQ(trim_ascii(" \t\r\n\v\f info \n"), "info");
  EXPECT_EQ(trim_ascii("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space is not ASCII
  EXPECT_EQ(trim_ascii("   "), "");
}

TEST(LossyUtf8, EachMaximalIllFormedPartOrEachStrayByteBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;       // lossy_utf8
    std::string per_byte;  // lossy_utf8_per_byte
  };
  const Case cases[] = {
      {"plain ✓ é", "plain ✓ é", "plain ✓ é"},
      {"ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
      {"a\xE2\x82" "b", "a" + r + "b", "a" + r + r + "b"},  // a truncated three-byte sequence
      {"a\xFF" "b\xE2\x82", "a" + r + "b" + r, "a" + r + "b" + r + r},
      {"\xFF\xFE", r + r, r + r},                          // bytes that never start a sequence
      {"\xC0\xAF", r + r, r + r},                          // an overlong form
      {"\xED\xA0\x80", r + r + r, r + r + r},              // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r, r + r + r},                      // an emoji cut short
      {"\xC3", r, r},
      {"\xE2\xC3\xA9", r + "é", r + "é"},                   // a lead byte cut off by the next character
      {"x\x80y", "x" + r + "y", "x" + r + "y"},              // a lone continuation byte
      {std::string("\0a", 2), std::string("\0a", 2), std::string("\0a", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(lossy_utf8_per_byte(c.in), c.per_byte) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
    EXPECT_TRUE(is_valid_utf8(lossy_utf8_per_byte(c.in)));
  }
}

TEST(LossyUtf8, BoundariesNeverSplitACharacter) {
  const std::string s = "aé—b";  // 1 + 2 + 3 + 1 bytes
  EXPECT_EQ(utf8_boundary_at_or_before(s, 2), 1u);
  EXPECT_EQ(utf8_boundary_at_or_after(s, 2), 3u);
  EXPECT_EQ(utf8_boundary_at_or_before(s, 5), 3u);
  EXPECT_EQ(utf8_boundary_at_or_after(s, 4), 6u);
  EXPECT_EQ(utf8_boundary_at_or_before(s, 99), s.size());
  EXPECT_EQ(utf8_boundary_at_or_after(s, 99), s.size());
}

TEST(PercentCoding, EncodeDecodeAndMalformedEscapes) {
  EXPECT_EQ(percent_encode("models/gemini-1.5_pro~x"), "models%2Fgemini-1.5_pro~x");
  EXPECT_EQ(percent_encode("a b?é"), "a%20b%3F%C3%A9");
  EXPECT_EQ(percent_decode("%2fa%2Fb%41"), "/a/bA");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("%C3%A9%FF"), "é\xFF");  // bytes, not necessarily UTF-8
  EXPECT_EQ(percent_escape_at("x%2e", 1), static_cast<unsigned char>('.'));
  EXPECT_FALSE(percent_escape_at("x%2", 1).has_value());
  EXPECT_FALSE(percent_escape_at("x%2e", 0).has_value());
  for (int c = 0; c < 256; ++c) {
    const std::string byte(1, static_cast<char>(c));
    EXPECT_EQ(percent_decode(percent_encode(byte)), byte);
    EXPECT_EQ(percent_encode(byte).size() == 1, is_url_unreserved(static_cast<unsigned char>(c)));
  }
}

TEST(BoundedExcerpt, ShortTextsStayWholeLongOnesSayTheirLength) {
  EXPECT_EQ(bounded_excerpt("short body"), "short body");
  EXPECT_EQ(bounded_excerpt(std::string(kExcerptLimit, 'x')), std::string(kExcerptLimit, 'x'));
  const std::string big(20 * 1024 * 1024, 'b');
  const auto cut = bounded_excerpt(big);
  EXPECT_EQ(cut, std::string(kExcerptLimit, 'b') + "... (20971520 bytes in all)");
  // The cut moves back to a character boundary.
  EXPECT_EQ(bounded_excerpt("ab—cd", 3), "ab... (7 bytes in all)");
  EXPECT_EQ(bounded_excerpt(std::string(2047, 'a') + "é—", 2048), std::string(2047, 'a') + "... (2052 bytes in all)");
  // Only the start is at hand, or the text was redacted: the suffix says the length of the whole.
  EXPECT_EQ(bounded_excerpt("short", 5, 8), "short");
  EXPECT_EQ(bounded_excerpt("short", 9000, 8), "short");
  EXPECT_EQ(bounded_excerpt("123456789", 9, 8), "12345678... (9 bytes in all)");
  EXPECT_EQ(bounded_excerpt("€€€", 20971520, 7), "€€... (20971520 bytes in all)");
}

}  // namespace
}  // namespace orvane

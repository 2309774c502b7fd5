#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include "base/content_hash.hpp"
#include "base/text.hpp"
#include "base/unicode_text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace orvane {
namespace {

bool valid_utf8(const std::string& s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

TEST(ContentHash, Sha256AsLowerHex) {
  EXPECT_EQ(hash_content(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_content("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_content("héllo").size(), 64u);
}

TEST(Time, Rfc3339) {
  using namespace std::chrono;
  const auto t = sys_days(year_month_day(year(2026), month(3), day(4))) + hours(5) + minutes(6) + seconds(7);
  EXPECT_EQ(format_rfc3339(t), "2026-03-04T05:06:07+00:00");
  EXPECT_EQ(format_rfc3339(t + milliseconds(120)), "2026-03-04T05:06:07.120+00:00");
  EXPECT_EQ(format_rfc3339(t + microseconds(5)), "2026-03-04T05:06:07.000005+00:00");
  EXPECT_EQ(format_rfc3339(t + nanoseconds(1)), "2026-03-04T05:06:07.000000001+00:00");
  EXPECT_EQ(parse_rfc3339("2026-03-04T05:06:07+00:00"), t);
  EXPECT_EQ(parse_rfc3339("2026-03-04T07:06:07.5+02:00"), t + milliseconds(500));
  EXPECT_EQ(parse_rfc3339("2026-03-04T05:06:07Z"), t);
  EXPECT_FALSE(parse_rfc3339("2026-03-04").has_value());
  auto now = utc_now_rfc3339();
  EXPECT_TRUE(parse_rfc3339(now).has_value()) << now;
}

TEST(Uuid, RandomVersion4) {
  auto a = new_uuid_v4();
  auto b = new_uuid_v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_EQ(a, text::to_lower(a));
}

TEST(ExtractKeywordContext, ShortParagraphWholeAndTrimmed) {
  std::string text = "Intro line.\n\n  A paragraph about Coffee Beans and roasting.  \n\nNext paragraph.";
  EXPECT_EQ(extract_keyword_context(text, "coffee beans", 100), "A paragraph about Coffee Beans and roasting.");
}

TEST(ExtractKeywordContext, LongParagraphIsCutAroundTheKeyword) {
  std::string para(450, 'a');
  para += " keyword ";
  para += std::string(541, 'b');
  auto out = extract_keyword_context("x\n\n" + para, "KEYWORD", 100);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->substr(0, 3), "...");
  EXPECT_EQ(out->substr(out->size() - 3), "...");
  EXPECT_NE(out->find("keyword"), std::string::npos);
  EXPECT_LE(out->size(), 100 + 7 + 100 + 6u);
  EXPECT_GE(out->size(), 200u);
}

TEST(ExtractKeywordContext, HeadingRules) {
  // Keyword in a heading line right after a blank line: the paragraph starts at the "#".
  EXPECT_EQ(extract_keyword_context("Before.\n\n# Guide to Tea\nBody text.", "tea", 100), "# Guide to Tea\nBody text.");
  // No blank line: a keyword in the line after a heading starts the paragraph on that line.
  EXPECT_EQ(extract_keyword_context("Top\n# Heading\nLine with tea here.\nMore.", "tea", 100),
            "Line with tea here.\nMore.");
  // Keyword in the heading line itself, no blank line anywhere.
  EXPECT_EQ(extract_keyword_context("Top\n# Tea heading\nBody", "tea", 100), "# Tea heading\nBody");
  // A blank line before wins over a heading between it and the keyword.
  EXPECT_EQ(extract_keyword_context("A\n\nB\n# H\nC tea\n\nD", "tea", 100), "B\n# H\nC tea");
  // The paragraph ends at the next heading when there is no blank line after.
  EXPECT_EQ(extract_keyword_context("tea time\n# Next", "tea", 100), "tea time");
}

TEST(Excerpts, AbsentKeyword) {
  EXPECT_FALSE(extract_keyword_context("", "x", 100).has_value());
  EXPECT_FALSE(excerpt_around_keyword("", "x", 100).has_value());
  EXPECT_FALSE(excerpt_around_keyword("some text", "nothing", 100).has_value());
}

TEST(Excerpts, EmptyKeywordOccursAtTheStart) {
  EXPECT_EQ(find_keyword_case_insensitive("abc", ""), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(find_keyword_case_insensitive("", ""), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(extract_keyword_context("First paragraph.\n\nSecond.", "", 100), "First paragraph.");
  EXPECT_EQ(excerpt_around_keyword("0123456789", "", 3), "...012...");
  EXPECT_EQ(excerpt_around_keyword("", "", 3), "......");
}

TEST(Excerpts, WholeTextLowerCasingKeepsTheFinalSigma) {
  // Σ lower-cases to ς at the end of a word and to σ inside one, in the text and in the keyword.
  EXPECT_EQ(text::to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(text::to_lower("ΟΔΟΣ ΣΤΟ"), "οδος στο");
  const std::string text = "Η ΟΔΟΣ ΕΙΝΑΙ ΜΑΚΡΙΑ";
  for (const char* keyword : {"οδος", "ΟΔΟΣ", "Οδος"}) {
    SCOPED_TRACE(keyword);
    auto m = find_keyword_case_insensitive(text, keyword);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(text.substr(m->first, m->second - m->first), "ΟΔΟΣ");
  }
  EXPECT_EQ(excerpt_around_keyword(text, "οδος", 2), "...Η ΟΔΟΣ Ε...");
  // Inside a word the capital reads as σ, so a keyword ending in ς does not match there.
  EXPECT_FALSE(find_keyword_case_insensitive("ΟΔΟΣΗΜΑΝΣΗ", "οδος").has_value());
  EXPECT_TRUE(find_keyword_case_insensitive("ΟΔΟΣΗΜΑΝΣΗ", "οδοσ").has_value());
}

TEST(UnicodeText, TrimCountAndLowerCase) {
  EXPECT_EQ(text::trim_white_space("\xe2\x80\x83 x y\t\n\xc2\xa0"), "x y");
  EXPECT_TRUE(text::is_blank(" \n\t\xe3\x80\x80"));
  EXPECT_FALSE(text::is_blank(" a "));
  EXPECT_EQ(text::count_words("a\xe2\x80\x82" "b  c"), 3u);
  EXPECT_EQ(text::count_words("a\xff" "b"), 1u);
  EXPECT_EQ(text::to_lower("\xc3\x84" "BC"), "\xc3\xa4" "bc");
  EXPECT_EQ(text::to_lower("İ"), "i\xcc\x87");
  EXPECT_EQ(text::to_lower("STRASSE Straße"), "strasse straße");
  // Ill-formed bytes pass through, and the offsets of a match still point into the text.
  EXPECT_EQ(text::to_lower("A\xff" "B"), "a\xff" "b");
  auto m = find_keyword_case_insensitive("X\xff KEY", "key");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->first, 3u);
  EXPECT_EQ(m->second, 6u);
}

TEST(Excerpts, AroundKeywordKeepsTheTextsCapitals) {
  EXPECT_EQ(excerpt_around_keyword("We sell GREEN TEA online.", "green tea", 100), "...We sell GREEN TEA online....");
  EXPECT_EQ(excerpt_around_keyword("0123456789 key 0123456789", "key", 3), "...89 key 01...");
}

TEST(Excerpts, CutsNeverSplitACharacter) {
  // "é" is two bytes and "—" three: windows that end inside them widen to the whole character.
  std::string text = "ééééé key —————";
  for (std::size_t w = 0; w < 12; ++w) {
    auto e = excerpt_around_keyword(text, "key", w);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(valid_utf8(*e)) << w;
    std::string long_para = std::string(300, 'x') + "é key —" + std::string(300, 'y');
    auto c = extract_keyword_context(long_para, "KEY", w + 1);
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(valid_utf8(*c)) << w;
  }
}

TEST(Excerpts, PositionsAreTakenInTheOriginalText) {
  // "İ" lower-cases to two code points (three bytes): the match must still point into the text itself.
  std::string text = "İİİ Straße Ende";
  auto m = find_keyword_case_insensitive(text, "STRASSE");
  EXPECT_FALSE(m.has_value());  // full lower-casing keeps ß
  auto m2 = find_keyword_case_insensitive(text, "straße");
  ASSERT_TRUE(m2.has_value());
  EXPECT_EQ(text.substr(m2->first, m2->second - m2->first), "Straße");
}

}  // namespace
}  // namespace orvane

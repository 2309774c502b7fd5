#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/word_match.hpp"

namespace orvane::analyzer {

void PrintTo(const TextSpan& span, std::ostream* os) { *os << "[" << span.start << ", " << span.end << ")"; }

namespace {

struct MatchCase {
  const char* name;
  std::string text;
  std::string keyword;
  std::vector<TextSpan> expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class WordMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WordMatchTest, FindsWholeWordOccurrencesInTheTextsOwnPositions) {
  const auto& c = GetParam();
  EXPECT_EQ(find_word_occurrences(c.text, c.keyword), c.expected);
  EXPECT_EQ(contains_word_occurrence(c.text, c.keyword), !c.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordMatchTest,
    ::testing::Values(
        MatchCase{"plain", "go for a run today", "run", {{9, 12}}},
        MatchCase{"inside_a_longer_word", "running and rerun", "run", {}},
        MatchCase{"prefix_of_a_word", "the runner", "run", {}},
        MatchCase{"letter_case_of_the_text_kept", "Trail Running Shoes here", "running shoes", {{6, 19}}},
        MatchCase{"punctuation_is_a_boundary", "(run), run. run!", "run", {{1, 4}, {7, 10}, {12, 15}}},
        MatchCase{"markdown_emphasis_is_a_boundary", "**trail shoes** rock", "trail shoes", {{2, 13}}},
        MatchCase{"apostrophe_keeps_a_word_together", "don't stop", "don", {}},
        MatchCase{"digits_belong_to_words", "model 3000x and 3000", "3000", {{16, 20}}},
        MatchCase{"empty_keyword_has_no_occurrence", "abc", "", {}},
        MatchCase{"non_overlapping_leftmost", "aa aa aa", "aa aa", {{0, 5}}},
        MatchCase{"equal_letters_run", "a-a-a-a", "a-a", {{0, 3}, {4, 7}}},
        // U+0130 lowercases to "i" + U+0307: "i" alone does not cover the whole character.
        MatchCase{"no_match_in_part_of_a_lower_case_form", "\xC4\xB0stanbul x", "i", {}},
        MatchCase{"length_changing_lower_case_form", "D\xC4\xB0Z ve d\xC4\xB0z", "di\xCC\x87z", {{0, 4}, {8, 12}}},
        MatchCase{"greek_capitals", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83",
                  {{0, 8}}},
        MatchCase{"german_sharp_s_unchanged", "Stra\xC3\x9F" "e frei", "stra\xC3\x9F" "e", {{0, 7}}},
        MatchCase{"accented_word_is_not_cut", "caf\xC3\xA9 cafe", "caf", {}},
        MatchCase{"keyword_at_both_ends", "shoes", "SHOES", {{0, 5}}},
        MatchCase{"invalid_bytes_are_characters", "\xFF run \xFE", "run", {{2, 5}}},
        // The zero-width non-joiner and joiner hold a word together: Persian کتاب‌ها (books), Devanagari क्‍ष,
        // an emoji sequence (woman, joiner, laptop).
        MatchCase{"non_joiner_inside_a_persian_word", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xE2\x80\x8C\xD9\x87\xD8\xA7 x",
                  "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xE2\x80\x8C\xD9\x87\xD8\xA7", {{0, 15}}},
        MatchCase{"no_match_before_a_non_joiner", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xE2\x80\x8C\xD9\x87\xD8\xA7",
                  "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8", {}},
        MatchCase{"no_match_after_a_non_joiner", "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xE2\x80\x8C\xD9\x87\xD8\xA7",
                  "\xD9\x87\xD8\xA7", {}},
        MatchCase{"joiner_inside_a_devanagari_word", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7 \xE0\xA4\x95",
                  "\xE0\xA4\x95", {{13, 16}}},
        MatchCase{"emoji_joined_by_a_joiner", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB and \xF0\x9F\x91\xA9",
                  "\xF0\x9F\x91\xA9", {{16, 20}}},
        MatchCase{"whole_emoji_sequence", "a \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB b",
                  "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", {{2, 13}}}),
    [](const auto& info) { return std::string(info.param.name); });

// WordPress serves the raw content's plain characters in typographic form (and chunks and chat models carry
// either); a keyword in one spelling is found in the other, and the span is the text's own.
INSTANTIATE_TEST_SUITE_P(
    Spellings, WordMatchTest,
    ::testing::Values(
        MatchCase{"straight_keyword_in_rendered_text", "Our men\u2019s trail shoes last.", "men's trail shoes", {{4, 23}}},
        MatchCase{"typographic_keyword_in_raw_text", "Our men's trail shoes last.", "men\u2019s trail shoes", {{4, 21}}},
        MatchCase{"numeric_reference", "Our men&#8217;s shoes", "men's shoes", {{4, 21}}},
        MatchCase{"hex_reference", "Our men&#x2019;s shoes", "men\u2019s shoes", {{4, 22}}},
        MatchCase{"named_reference", "Our men&rsquo;s shoes", "men\u2019s shoes", {{4, 21}}},
        MatchCase{"part_of_an_apostrophe_word", "Our men&#8217;s shoes", "men", {}},
        MatchCase{"no_match_inside_a_reference", "x &#8217; y", "8217", {}},
        MatchCase{"curly_quotes", "the &#8220;best&#8221; shoes", "\"best\" shoes", {{4, 28}}},
        MatchCase{"typed_quotes_in_straight_text", "the \"best\" shoes", "\u201cbest\u201d shoes", {{4, 16}}},
        MatchCase{"double_hyphen_as_en_dash", "The trail--shoes debate.", "trail\u2013shoes", {{4, 16}}},
        MatchCase{"en_dash_reference_as_double_hyphen", "The trail&#8211;shoes debate.", "trail--shoes", {{4, 21}}},
        MatchCase{"triple_hyphen_as_em_dash", "wait---no", "wait\u2014no", {{0, 9}}},
        MatchCase{"spaced_hyphen_as_en_dash", "Boots \u2013 the guide", "boots - the guide", {{0, 19}}},
        MatchCase{"ellipsis", "Wait\u2026 what now", "wait... what", {{0, 12}}},
        MatchCase{"times_sign", "a 2\u00d74 board", "2x4 board", {{2, 12}}},
        MatchCase{"times_reference", "a 2&#215;4 board", "2\u00d74", {{2, 10}}},
        MatchCase{"no_break_space", "trail&nbsp;shoes", "trail shoes", {{0, 16}}},
        MatchCase{"ampersand_reference", "AT&amp;T phones", "at&t", {{0, 8}}},
        MatchCase{"letter_case_with_references", "MEN&#8217;S Shoes", "men's shoes", {{0, 17}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WordMatch, ScriptsWithoutSpacesUseTheirWordDictionary) {
  // 東京 (Tokyo) 都 (metropolis) 大学 (university): "東京" stands as a word, "京都" spans two words.
  const std::string text = "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAE\xE5\xA4\xA7\xE5\xAD\xA6";
  EXPECT_TRUE(contains_word_occurrence(text, "\xE5\xA4\xA7\xE5\xAD\xA6"));
  EXPECT_FALSE(contains_word_occurrence(text, "\xE4\xBA\xAC\xE9\x83\xBD"));
}

}  // namespace
}  // namespace orvane::analyzer

/*
 * Pins down how text becomes tokens and how the index counts them. Adding a document feeds two
 * structures, statistics per document and postings per term, and the tests check them separately
 * because they can disagree: adding an id again replaces its statistics but leaves old postings
 * behind.
 */
#include "text/text_index.hpp"

#include <gtest/gtest.h>

namespace ombreldb {
namespace {

using Tokens = std::vector<std::string>;

TEST(Tokenize, SplitsAtNonAlphanumericsLowerCasesAndDropsOneByteTokens) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  // Length is measured in bytes, not characters: "é" is two bytes and stays, while the "e" of
  // "e-mail" and the "t" of "don't" are dropped.
  const Case cases[] = {
      {"The cat and THE hat", {"the", "cat", "and", "the", "hat"}},
      {"a b c", {}},
      {"state-of-the-art", {"state", "of", "the", "art"}},
      {"e-mail", {"mail"}},
      {"don't", {"don"}},
      {"snake_case", {"snake", "case"}},
      {"x é", {"é"}},
      {"Über 42 Äpfel!", {"über", "42", "äpfel"}},
      {"", {}},
      // Full case mapping: capital I with dot above becomes i + combining dot above, which is not alphanumeric.
      {"\xC4\xB0stanbul", {"stanbul"}},
      // Final sigma at the end of a word, medial sigma inside it.
      {"ΟΔΟΣ ΣΟΣ", {"οδος", "σος"}},
      // Numbers of every numeric category count as alphanumeric: Roman numeral (Nl), superscript two (No).
      {"Ⅻ x²y", {"ⅻ", "x²y"}},
      // Ill-formed UTF-8 separates like punctuation.
      {"ab\xFF" "cd", {"ab", "cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

TEST(TextIndex, AddKeepsTermCountsLengthsAndPostings) {
  TextIndex index;
  index.add(5, "The cat and THE hat");
  auto doc = index.document(5);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->term_counts, (std::unordered_map<std::string, std::uint32_t>{{"the", 2}, {"cat", 1}, {"and", 1}, {"hat", 1}}));
  // Length counts repeats, so "the" adds two here but only one posting.
  EXPECT_EQ(doc->length, 5u);
  EXPECT_EQ(index.doc_count(), 1u);
  EXPECT_EQ(index.total_length(), 5u);
  for (const char* term : {"the", "cat", "and", "hat"}) {
    EXPECT_EQ(index.posting_count(term), 1u) << term;
    EXPECT_TRUE(index.posting_contains(term, 5)) << term;
  }
  EXPECT_FLOAT_EQ(index.k1(), 1.2f);
  EXPECT_FLOAT_EQ(index.b(), 0.75f);
}

TEST(TextIndex, TextWithoutTokensChangesNothing) {
  TextIndex index;
  index.add(5, "cat");
  // No tokens means no replacement either: the earlier length of 1 for "cat" stays.
  index.add(5, "a b c");
  EXPECT_EQ(index.document(5)->length, 1u);
  index.add(6, "a b c");
  EXPECT_FALSE(index.document(6));
  EXPECT_EQ(index.doc_count(), 1u);
}

TEST(TextIndex, AddingAgainReplacesStatisticsButKeepsOldPostings) {
  TextIndex index;
  index.add(5, "The cat and THE hat");
  index.add(5, "cat food");
  EXPECT_EQ(index.doc_count(), 1u);
  EXPECT_EQ(index.total_length(), 2u);
  EXPECT_TRUE(index.posting_contains("food", 5));
  for (const char* term : {"the", "and", "hat"}) EXPECT_TRUE(index.posting_contains(term, 5)) << term;
}

TEST(TextIndex, RemoveTakesEmptiedTermsOut) {
  TextIndex index;
  EXPECT_FALSE(index.remove(1));
  index.add(1, "alpha beta");
  index.add(2, "beta gamma");
  EXPECT_TRUE(index.remove(1));
  EXPECT_EQ(index.posting_count("alpha"), 0u);
  EXPECT_EQ(index.posting_count("beta"), 1u);
  // "beta" and "gamma" remain; "alpha" lost its only document.
  EXPECT_EQ(index.term_count(), 2u);
  EXPECT_EQ(index.doc_count(), 1u);
  EXPECT_EQ(index.total_length(), 2u);
  EXPECT_FALSE(index.remove(1));
}

TEST(TextIndex, ThousandthDocumentSwitchesTheTermToTheBitmapForGood) {
  TextIndex index;
  for (std::uint64_t id = 0; id < 999; ++id) index.add(id, "common word");
  EXPECT_FALSE(index.posting_is_bitmap("common"));
  // Ids 0 to 998 make 999 postings for both words. This document adds the thousandth to "common"
  // alone, so "word" stays below the switch.
  index.add(999, "common");
  EXPECT_TRUE(index.posting_is_bitmap("common"));
  EXPECT_EQ(index.posting_count("common"), 1000u);
  EXPECT_TRUE(index.posting_is_bitmap("word") == false);
  // Leaves ids 990 to 999. Falling to 10 postings does not turn the bitmap back.
  for (std::uint64_t id = 0; id < 990; ++id) index.remove(id);
  EXPECT_TRUE(index.posting_is_bitmap("common"));
  EXPECT_EQ(index.posting_count("common"), 10u);
  EXPECT_TRUE(index.posting_contains("common", 995));
}

TEST(TextIndex, IdsWithTheSameLow32BitsShareAPostingEntry) {
  TextIndex index;
  // This is 4294967303, whose low 32 bits are 7, the same as the other id.
  const std::uint64_t high = 7 + (std::uint64_t{1} << 32);
  index.add(7, "shared term");
  index.add(high, "shared term");
  EXPECT_EQ(index.doc_count(), 2u);
  EXPECT_EQ(index.posting_count("shared"), 1u);
  EXPECT_TRUE(index.remove(high));
  // Removing one id takes the shared entry away for both, while document 7 keeps its statistics.
  EXPECT_EQ(index.posting_count("shared"), 0u);
  EXPECT_TRUE(index.document(7));
}

}  // namespace
}  // namespace ombreldb

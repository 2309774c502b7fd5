#include "base/case_insensitive_find.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(CaseInsensitiveFind, PositionsAreInTheTextItself) {
  struct Case {
    const char* name;
    std::string text;
    std::string keyword;
    std::vector<TextSpan> matches;
  };
  const std::vector<Case> cases = {
      {"ascii", "Read the Guide, then the guide.", "GUIDE", {{9, 14}, {25, 30}}},
      {"no overlap", "aaaa", "aa", {{0, 2}, {2, 4}}},
      {"accented capitals", "\xC3\x80" "B \xC3\xA0" "b", "\xC3\xA0" "b", {{0, 3}, {4, 7}}},
      // U+0130 lower-cases to "i" and a combining dot: a longer form than its own two bytes.
      {"dotted capital I after", "\xC4\xB0stanbul Istanbul", "istanbul", {{10, 18}}},
      {"dotted capital I matched whole", "x\xC4\xB0stanbul", "i\xCC\x87stanbul", {{1, 10}}},
      {"no match inside a character's form", "\xC4\xB0", "\xCC\x87", {}},
      // The Kelvin sign (3 bytes) lower-cases to "k".
      {"kelvin sign", "5 \xE2\x84\xAA" "m", "km", {{2, 6}}},
      {"capital sigma, per character", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", {{0, 8}}},
      {"lower-case mapping, not folding", "STRASSE", "stra\xC3\x9F" "e", {}},
      {"invalid bytes stay themselves", "a\xFF" "B", "\xFF" "b", {{1, 3}}},
      {"empty keyword", "text", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_all_case_insensitive(c.text, c.keyword), c.matches) << c.name;
    auto first = find_first_case_insensitive(c.text, c.keyword);
    if (c.matches.empty()) {
      EXPECT_FALSE(first) << c.name;
    } else {
      EXPECT_EQ(first, c.matches.front()) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane

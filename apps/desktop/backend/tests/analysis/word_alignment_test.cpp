// The word alignment at its contract, in its own terms: which word of one text a word of another answers
// to, and when it answers to none. Then the same question asked of two copies of a post's raw content.
#include <cstddef>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/shown_occurrences.hpp"
#include "analyzer/word_alignment.hpp"

namespace orvane::analyzer {
namespace {

// Two texts written as words between blanks. In the first, "|" begins a new segment, "[" and "]" a block
// (and a segment), "#" a break (and a segment); "*" marks the word asked about. In the second, "*" marks the
// word it must answer to; none marked: it must answer to nothing. `elsewhere`: words the first text also
// holds outside its words.
struct AlignmentCase {
  const char* name;
  std::string a;
  std::string b;
  std::string elsewhere = {};
};

void PrintTo(const AlignmentCase& c, std::ostream* os) { *os << c.name; }

struct Read {
  Words words;
  WordLayout layout;
  std::optional<std::size_t> marked;
};

Read read(const std::string& text, WordKeys& keys) {
  Read out;
  std::istringstream in(text);
  std::string token;
  std::uint32_t segment = 0;
  std::size_t block = 0;
  while (in >> token) {
    if (token == "|" || token == "[" || token == "]" || token == "#") {
      ++segment;
      if (token == "[") block = out.words.size();
      if (token == "]") out.layout.blocks.emplace_back(block, out.words.size());
      if (token == "#") out.layout.breaks.push_back(out.words.size());
      continue;
    }
    if (token[0] == '*') {
      out.marked = out.words.size();
      token.erase(0, 1);
    }
    const std::size_t at = out.words.size();
    out.words.start.push_back(at);
    out.words.end.push_back(at + 1);
    out.words.key.push_back(keys.key_of(token));
    out.words.segment.push_back(segment);
  }
  return out;
}

class WordAlignmentContract : public ::testing::TestWithParam<AlignmentCase> {};

const std::string kBlocks = "alpha # [ padding *preset four ] # [ margin preset four ] # padding size # omega";

TEST_P(WordAlignmentContract, AnswersOnlyWhereItIsCertain) {
  const AlignmentCase& c = GetParam();
  WordKeys keys;
  const Read a = read(c.a, keys);
  const Read b = read(c.b, keys);
  const Read elsewhere = read(c.elsewhere, keys);
  ASSERT_TRUE(a.marked) << "the first text marks no word";
  const WordAlignment alignment(a.words, b.words, keys.size(), elsewhere.words.key, a.layout);
  const auto there = alignment.counterpart({*a.marked, *a.marked + 1});
  if (!b.marked) {
    EXPECT_FALSE(there) << "answers to word " << there->first;
  } else {
    ASSERT_TRUE(there);
    EXPECT_EQ(there->first, *b.marked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordAlignmentContract,
    ::testing::Values(
        // A word written once in each text makes its run certain, unless the first text holds it elsewhere too.
        AlignmentCase{"word_written_once", "we sell *trail shoes daily # trail shoes", "we sell *trail shoes daily trail shoes"},
        AlignmentCase{"word_written_once_also_elsewhere", "we sell *trail shoes daily # trail shoes",
                      "we sell trail shoes daily trail shoes", "daily sell we"},
        AlignmentCase{"no_word_written_once", "trail *shoes # trail shoes", "trail shoes trail shoes"},
        // A stretch a shortcode moved (reversed items) is found again from its words written once.
        AlignmentCase{"moved_stretch", "first *trail one # second trail two", "second trail two first *trail one"},
        AlignmentCase{"moved_stretch_of_repeated_words", "*trail shoes # trail shoes", "trail shoes trail shoes"},
        // A run grows over the equal words beside it: the visible copy of a repeated stretch, not the hidden one.
        AlignmentCase{"growth_takes_the_visible_copy", "our trail shoes | our *trail shoes last", "our *trail shoes last"},
        AlignmentCase{"growth_leaves_the_hidden_copy", "our *trail shoes | our trail shoes last", "our trail shoes last"},
        // A block written once in each text is certain as a whole, where it lies between its neighbours: its
        // words, each written more than once, stand in this order only there.
        AlignmentCase{"block_beside_text_a_neighbour_prints", kBlocks,
                      "alpha padding *preset four december archives margin preset four padding size omega"},
        AlignmentCase{"block_shown_twice", kBlocks,
                      "alpha padding preset four padding preset four margin preset four padding size omega"},
        AlignmentCase{"block_written_twice", kBlocks + " # [ padding preset four ]",
                      "alpha padding preset four margin preset four padding size omega"},
        AlignmentCase{"block_written_again_elsewhere", kBlocks,
                      "alpha padding preset four margin preset four padding size omega", "x padding preset four"},
        AlignmentCase{"block_shown_outside_its_neighbours", kBlocks,
                      "padding preset four alpha margin preset four padding size omega"},
        // Equal stretches between certain runs (or the ends) are paired word for word, repeats in order.
        AlignmentCase{"first_of_two_equal_paragraphs", "alpha | *trail shoes | trail shoes | omega",
                      "alpha *trail shoes trail shoes omega"},
        AlignmentCase{"second_of_two_equal_paragraphs", "alpha | trail shoes | *trail shoes | omega",
                      "alpha trail shoes *trail shoes omega"},
        AlignmentCase{"between_the_ends", "[ hiking boots ] [ rain *boots ] [ hiking boots ]",
                      "hiking boots rain *boots hiking boots"},
        AlignmentCase{"a_stretch_with_a_word_dropped", "alpha | *trail shoes | trail shoes | omega",
                      "alpha trail shoes omega"},
        AlignmentCase{"a_stretch_with_a_word_changed", "alpha | *trail shoes | trail shoes | omega",
                      "alpha trail shoes trail boots omega"},
        AlignmentCase{"a_break_among_them", "alpha | *trail shoes # trail shoes | omega",
                      "alpha trail shoes trail shoes omega"},
        AlignmentCase{"a_break_at_its_end", "alpha | *trail shoes | trail shoes # omega",
                      "alpha trail shoes trail shoes omega"}),
    [](const ::testing::TestParamInfo<AlignmentCase>& info) { return std::string(info.param.name); });

// Where an occurrence previewed in the crawl's copy of a post stands in the live copy.
struct SameOccurrenceCase {
  const char* name;
  std::string to;
  std::optional<std::size_t> expected;  // the byte its occurrence starts at in `to`
  std::size_t window = 20;
};

void PrintTo(const SameOccurrenceCase& c, std::ostream* os) { *os << c.name; }

const std::string kIntro = "<p>Our guide covers every trail.</p>\n";
const std::string kRepeated = "<p>Hiking boots for rocky ground.</p>\n";
const std::string kOwn = "<p>Trail runners love rocky ground too.</p>\n";
const std::string kClosing = "<p>Closing words here.</p>\n";
// The previewed occurrence stands in the second of two equal paragraphs.
const std::string kRepeatedPost = kIntro + kRepeated + kRepeated + kClosing;
// Here in a paragraph of its own.
const std::string kOwnPost = kIntro + kRepeated + kOwn + kClosing;

class SameOccurrenceIn : public ::testing::TestWithParam<SameOccurrenceCase> {};

TEST_P(SameOccurrenceIn, FindsThePreviewedPlaceOrNone) {
  const SameOccurrenceCase& c = GetParam();
  const bool own = c.to.find("runners") != std::string::npos;
  const std::string& from = own ? kOwnPost : kRepeatedPost;
  const std::size_t start = own ? from.find("rocky ground too") : from.rfind("rocky ground");
  const auto there = same_occurrence_in(from, {start, start + 12}, c.to, "rocky ground", c.window);
  if (!c.expected) {
    EXPECT_FALSE(there) << "found at " << there->start;
  } else {
    ASSERT_TRUE(there);
    EXPECT_EQ(there->start, *c.expected);
    EXPECT_EQ(there->end, *c.expected + 12);
  }
}

const std::string kEditedIntro = "<p>Our new guide covers each trail.</p>\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SameOccurrenceIn,
    ::testing::Values(
        SameOccurrenceCase{"unchanged", kRepeatedPost, kRepeatedPost.rfind("rocky ground")},
        SameOccurrenceCase{"edited_far_off", kEditedIntro + kRepeated + kRepeated + kClosing,
                           (kEditedIntro + kRepeated + kRepeated + kClosing).rfind("rocky ground")},
        SameOccurrenceCase{"edited_at_the_place",
                           kIntro + kRepeated + "<p>Hiking shoes for rocky ground.</p>\n" + kClosing, std::nullopt},
        SameOccurrenceCase{"equal_paragraph_before_it_edited",
                           kIntro + "<p>Hiking shoes for rocky ground.</p>\n" + kRepeated + kClosing,
                           (kIntro + "<p>Hiking shoes for rocky ground.</p>\n" + kRepeated + kClosing).rfind("rocky ground")},
        SameOccurrenceCase{"paragraph_moved", kOwn + kIntro + kRepeated + kClosing,
                           (kOwn + kIntro + kRepeated + kClosing).find("rocky ground too"), 8},
        SameOccurrenceCase{"paragraph_moved_from_the_words_the_preview_showed", kOwn + kIntro + kRepeated + kClosing,
                           std::nullopt, 20}),
    [](const ::testing::TestParamInfo<SameOccurrenceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::analyzer

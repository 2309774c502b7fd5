#include "pipeline/chunker.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace orvane::pipeline {
namespace {

// `n` bytes of words tagged with `tag`, no line break, no white space at either end.
std::string para(std::size_t n, const std::string& tag = "w") {
  std::string s;
  for (int i = 0; s.size() < n; ++i) {
    if (!s.empty()) s += ' ';
    s += tag + std::to_string(i);
  }
  s.resize(n);
  if (s.back() == ' ') s.back() = 'z';
  return s;
}

std::string section(const std::string& heading_line, std::size_t size, const std::string& tag) {
  return heading_line + "\n" + para(size - heading_line.size() - 1, tag);
}

std::set<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// Every word of the input is in some chunk.
void expect_no_word_lost(const std::string& text, const std::vector<TextChunk>& chunks) {
  std::set<std::string> found;
  for (const auto& c : chunks) found.merge(words_of(c.content));
  for (const auto& w : words_of(text)) EXPECT_TRUE(found.count(w)) << "lost word " << w;
}

void expect_numbered(const std::vector<TextChunk>& chunks) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].chunk_index, i);
    EXPECT_EQ(chunks[i].word_count, count_words(chunks[i].content));
    EXPECT_EQ(chunks[i].token_count, estimate_tokens(chunks[i].content));
  }
}

const ChunkerConfig kConfig{450, 100, 2000, 0.15f};
const ChunkerConfig kNoOverlap{450, 100, 2000, 0.0f};

TEST(Chunker, TokenEstimateIsFormedInSinglePrecision) {
  struct Case {
    std::uint64_t words, tokens;
  };
  for (auto c : {Case{0, 0}, Case{1, 1}, Case{10, 13}, Case{90, 116}, Case{100, 130}}) {
    EXPECT_EQ(estimate_tokens_for_words(c.words), c.tokens) << c.words;
  }
  EXPECT_EQ(count_words(" a\tb\xC2\xA0" "c\n"), 3u);  // a no-break space separates words
  EXPECT_EQ(count_words(" \n "), 0u);
}

TEST(Chunker, TextsThatAreNotCut) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"short text with a heading", "## Heading\n" + para(69)},
      {"long heading-less text no larger than the maximum", para(900) + "\n\n" + para(1000)},
      {"white space only", "   \n  "},
  };
  for (const auto& c : cases) {
    auto chunks = chunk_markdown(kConfig, c.text);
    ASSERT_EQ(chunks.size(), 1u) << c.name;
    EXPECT_EQ(chunks[0].content, c.text) << c.name;
    EXPECT_FALSE(chunks[0].heading) << c.name;
    EXPECT_EQ(chunks[0].end_offset, c.text.size()) << c.name;
  }
  EXPECT_TRUE(chunk_markdown(kConfig, "").empty());
}

TEST(Chunker, HeadingLessLongTextIsSplitBySize) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += (i ? "\n\n" : "") + para(102, "p" + std::to_string(i) + "x");
  ASSERT_GT(text.size(), 10000u);
  auto chunks = chunk_markdown(kConfig, text);
  ASSERT_GT(chunks.size(), 4u);
  for (const auto& c : chunks) {
    EXPECT_LE(c.content.size(), 2002u);
    EXPECT_FALSE(c.heading);
  }
  expect_numbered(chunks);
  expect_no_word_lost(text, chunks);

  // One paragraph is never cut, however long.
  const auto single = para(10000);
  auto whole = chunk_markdown(kConfig, single);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].content, single);
}

TEST(Chunker, WhichLinesAreHeadings) {
  struct Case {
    const char* name;
    std::string heading_line;  // the line (and underline) that may open a section
    std::optional<std::string> heading;
  };
  const std::vector<Case> cases = {
      {"seven hashes", "####### seven", std::nullopt},
      {"hashes alone", "##", std::nullopt},
      {"hash and word", "##word", "word"},
      {"trailing blanks kept", "## Spaced  ", "Spaced  "},
      {"indented", "   ### Indented", "Indented"},
      {"setext with two '=' (a lone level 1 opens no section)", "Title line\n==", std::nullopt},
      {"setext with dashes", "Dashed title\n---", "Dashed title"},
      {"dash line underlined", "- item\n---", std::nullopt},
      {"single dash underline", "Not a heading\n-", std::nullopt},
  };
  for (const auto& c : cases) {
    // Two sections of 500 bytes so that a recognised heading starts its own chunk.
    const std::string text = "## First\n" + para(491, "a") + "\n" + c.heading_line + "\n" + para(480, "b");
    auto chunks = chunk_markdown(kNoOverlap, text);
    ASSERT_FALSE(chunks.empty()) << c.name;
    EXPECT_EQ(chunks[0].heading, "First") << c.name;
    if (c.heading) {
      ASSERT_EQ(chunks.size(), 2u) << c.name;
      EXPECT_EQ(chunks[1].heading, c.heading) << c.name;
      EXPECT_TRUE(chunks[1].content.starts_with(c.heading_line)) << c.name;
    } else {
      ASSERT_EQ(chunks.size(), 1u) << c.name;
    }
    expect_no_word_lost(text, chunks);
  }
}

TEST(Chunker, BoundariesAndLevels) {
  // One level-1 heading and level-4 headings: split by size only.
  std::string h1_h4 = "# Only\n\n" + para(900, "a") + "\n\n#### Four\n\n" + para(900, "b") + "\n\n" + para(900, "c");
  auto by_size = chunk_markdown(kConfig, h1_h4);
  ASSERT_EQ(by_size.size(), 2u);
  for (const auto& c : by_size) EXPECT_FALSE(c.heading);
  expect_no_word_lost(h1_h4, by_size);

  // Two level-1 headings open a section each.
  std::string two_h1 = section("# One", 300, "a") + "\n" + section("# Two", 300, "b");
  auto sections = chunk_markdown(kNoOverlap, two_h1);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].heading, "One");
  EXPECT_EQ(sections[1].heading, "Two");
  EXPECT_EQ(sections[1].start_offset, 301u);
}

TEST(Chunker, SectionSizesAroundTheLimits) {
  struct Case {
    std::size_t size;
    std::size_t pieces;  // chunks the middle section gives
  };
  // 2001 bytes are split by size, but the paragraphs without their separator still fit in one piece.
  for (auto c : {Case{100, 1}, Case{2000, 1}, Case{2001, 1}, Case{2600, 2}}) {
    const std::size_t first = std::min<std::size_t>(900, (c.size - 9) / 2);
    const std::string middle = "## Mid\n" + para(first, "m") + "\n\n" + para(c.size - 9 - first, "n");
    ASSERT_EQ(middle.size(), c.size);
    const std::string text = section("## A", 500, "a") + "\n" + middle + "\n" + section("## B", 500, "b");
    auto chunks = chunk_markdown(kNoOverlap, text);
    ASSERT_EQ(chunks.size(), 2 + c.pieces) << c.size;
    EXPECT_EQ(chunks[1].heading, "Mid");
    if (c.pieces == 1) {
      EXPECT_EQ(chunks[1].content, middle);
    } else {
      EXPECT_FALSE(chunks[2].heading);
    }
    expect_numbered(chunks);
  }
}

TEST(Chunker, ShortPiecesJoinANeighbourInsteadOfBeingLost) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t chunks;
  };
  const std::vector<Case> cases = {
      // A 99-byte section after a chunk with room joins that chunk.
      {"short section", section("## A", 500, "a") + "\n" + section("## Short", 99, "s") + "\n" +
                            section("## B", 500, "b"), 2},
      // A short preamble joins the first section's chunk.
      {"short preamble", para(60, "pre") + "\n" + section("## A", 500, "a") + "\n" + section("## B", 500, "b"), 2},
      // Every section and the preamble short while the whole text is not: one chunk.
      {"all short", para(40, "pre") + "\n" + section("## A", 60, "a") + "\n" + section("## B", 60, "b") + "\n" +
                        section("## C", 60, "c"), 1},
  };
  for (const auto& c : cases) {
    auto chunks = chunk_markdown(kNoOverlap, c.text);
    EXPECT_EQ(chunks.size(), c.chunks) << c.name;
    expect_no_word_lost(c.text, chunks);
    expect_numbered(chunks);
  }
  // A preamble of 100 bytes or more is a chunk of its own, without heading.
  const std::string long_pre = para(150, "pre") + "\n" + section("## A", 500, "a");
  auto chunks = chunk_markdown(kNoOverlap, long_pre);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_FALSE(chunks[0].heading);
  EXPECT_EQ(chunks[0].content, para(150, "pre"));
  EXPECT_EQ(chunks[1].heading, "A");
}

TEST(Chunker, SplitBySizeKeepsEveryParagraph) {
  // A 60-byte buffer followed by a 1950-byte paragraph leads the next chunk.
  const std::string short_then_long = para(60, "s") + "\n\n" + para(1950, "l") + "\n\n" + para(500, "t");
  auto chunks = split_by_size(100, 2000, short_then_long);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].content, para(60, "s") + "\n\n" + para(1950, "l"));
  EXPECT_EQ(chunks[1].content, para(500, "t"));

  // A 50-byte remainder joins the chunk before it; alone it is the only chunk.
  const std::string remainder = para(1900, "a") + "\n\n" + para(300, "b") + "\n\n" + para(50, "c");
  auto merged = split_by_size(100, 2000, remainder);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].content, para(300, "b") + "\n\n" + para(50, "c"));
  EXPECT_EQ(merged[1].word_count, count_words(merged[1].content));
  auto alone = split_by_size(100, 2000, "  " + para(50, "c") + "\n\n");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].content, para(50, "c"));

  // A paragraph of 5000 bytes inside a long section is a chunk of its own, uncut.
  const std::string big = "## Big\n" + para(300, "a") + "\n\n" + para(5000, "b") + "\n\n" + para(300, "c");
  auto pieces = chunk_markdown(kNoOverlap, big);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].heading, "Big");
  EXPECT_EQ(pieces[1].content, para(5000, "b"));
}

TEST(Chunker, LeadInComesFromThePreviousChunkAsItWas) {
  const std::string a = "## A\n" + para(200, "a") + "\n\n" + para(150, "at");
  const std::string b = "## B\n" + para(250, "b") + "\n\n" + para(120, "bt");
  const std::string c = "## C\n" + para(400, "c");
  const std::string d = "## D\n" + para(150, "d");
  auto chunks = chunk_markdown(kConfig, a + "\n" + b + "\n" + c + "\n" + d);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].content, a);
  EXPECT_EQ(chunks[1].content, para(150, "at") + "\n\n" + b);
  EXPECT_EQ(chunks[2].content, para(120, "bt") + "\n\n" + c);
  EXPECT_EQ(chunks[3].content, d);  // no blank line in the last 300 bytes of C
  EXPECT_EQ(chunks[1].heading, "B");
  expect_numbered(chunks);

  // The window's first byte inside a two-byte character: the window starts after it.
  const std::string accented = "## E\n" + para(100, "e") + "\n\n" + std::string(200, 'x') + "\n\n" + std::string(50, 'y');
  const std::string e = accented.substr(0, accented.size() - 301) + "\xC3\xA9" + accented.substr(accented.size() - 299);
  ASSERT_EQ(e.size(), accented.size());
  auto pair = chunk_markdown(kConfig, e + "\n" + d);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[1].content, std::string(200, 'x') + "\n\n" + std::string(50, 'y') + "\n\n" + d);
}

}  // namespace
}  // namespace orvane::pipeline

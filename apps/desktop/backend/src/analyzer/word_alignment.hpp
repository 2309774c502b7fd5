#pragma once
// Which words of one text are the same words of another, as a diff lines two texts up: a post's raw
// content against what WordPress renders of it, or the content the crawl stored against the live one.
// A word of the first text answers to a word of the second only inside an aligned run (consecutive words
// aligned in both, in one segment of the first text) that is certain in one of three ways:
// - it holds a word written exactly once in each text and nowhere else the first text could print it from;
// - it is a block of the first text (WordLayout) whose words, in their order, stand once in each text and
//   nowhere else, and whose place in the second lies between those of the nearest runs certain by such
//   words before and after it (so that the same words printed elsewhere cannot stand in for it);
// - it lies between two certain runs (the start and the end of the texts count as such) whose words between
//   them are the same, in the same order, in both texts, with no break of the layout among them: these are
//   paired word for word, repeats in order.
// Any other run is ambiguous (the same words stand in several places, or a shortcode could have moved
// them), and its words answer to nothing. A caller placing a phrase may refuse its own words the first
// role: a shortcode that drops its content beside another that prints the same phrase would otherwise place
// the phrase where nobody sees it.
//
// Words are runs of letters, digits and marks of the texts' character data, compared in the spelling
// typography.hpp folds WordPress's typographic rewrites and character references to; punctuation (and a
// reference that names no character) only separates them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analyzer/wordpress_markup.hpp"

namespace orvane::analyzer {

// Words [first, last) of one text.
using WordRange = std::pair<std::size_t, std::size_t>;

// The words of one text, in text order.
struct Words {
  std::vector<std::size_t> start;      // byte span of each word in its text
  std::vector<std::size_t> end;
  std::vector<std::uint32_t> key;      // the word's comparison form, interned
  std::vector<std::uint32_t> segment;  // words of different segments never share a run
  std::size_t size() const { return key.size(); }
  // The words that overlap the bytes [from, to).
  WordRange overlapping(std::size_t from, std::size_t to) const;
};

// Comparison forms shared by the texts of one alignment.
class WordKeys {
 public:
  // The words of `text` within `ranges` (sorted, disjoint), appended to `out`; a word never crosses a
  // range's end. Each range's words are given the segment of the range's index in `segments`, 0 without.
  void read(std::string_view text, const ByteRanges& ranges, Words& out,
            const std::vector<std::uint32_t>* segments = nullptr);
  // The keys of the words of `text`, none added: a word never read before has no key and gives nullopt.
  std::optional<std::vector<std::uint32_t>> lookup(std::string_view text) const;
  // The key of all of `text` taken as one word, in its folded spelling, added when new.
  std::uint32_t key_of(std::string_view text);
  // The folded spelling a key stands for.
  std::string_view spelling(std::uint32_t key) const { return *spellings_[key]; }
  std::size_t size() const { return ids_.size(); }

 private:
  std::uint32_t intern(std::string_view word);

  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<const std::string*> spellings_;  // per key, its entry in ids_ (which never moves)
};

// What the first text's markup tells the alignment of its words.
struct WordLayout {
  std::vector<WordRange> blocks;    // stretches that stand as blocks, sorted and disjoint
  std::vector<std::size_t> breaks;  // per place equal stretches are not paired over: the word after it, sorted
  // Every word the first text writes, in text order, `a` and the words elsewhere together, where a block must
  // stand once; empty: once in `a` and never in `elsewhere`.
  std::vector<std::uint32_t> written;
};

// The alignment of `a` to `b`: align_word_keys, then the stretches a shortcode moved (reversed or shuffled
// items), found again from the words unique to both, each such run grown over the equal words beside it (the
// visible copy of a repeated stretch), then the blocks and the stretches between certain runs as above.
// `elsewhere`: keys the first text also holds outside `a`, in order (where a shortcode or a block could print
// them from); a word with such a key never makes a run certain.
class WordAlignment {
 public:
  WordAlignment(const Words& a, const Words& b, std::size_t key_count,
                const std::vector<std::uint32_t>& elsewhere = {}, const WordLayout& layout = {});
  // How many alignments this process has made, for a benchmark to count what a call costs (relaxed: cheap).
  static std::uint64_t count();
  // The words of `b` that the words `of_a` of `a` certainly answer to.
  std::optional<WordRange> counterpart(WordRange of_a) const;
  // The same, where only a word whose key `certifies` accepts makes a run certain through a word written
  // once; a run certain as a whole needs none.
  std::optional<WordRange> counterpart(WordRange of_a, const std::function<bool(std::uint32_t key)>& certifies) const;

 private:
  std::optional<WordRange> aligned(WordRange of_a) const;

  std::vector<std::int32_t> match_;    // per word of a: the word of b it is aligned with, -1 none
  std::vector<std::uint32_t> run_;     // per word of a: its run, 0 for none
  std::vector<bool> whole_;            // per run: certain as a block or between certain runs
  // Per run r, the keys of its words written once in each text: unique_[unique_from_[r], unique_from_[r + 1]).
  std::vector<std::uint32_t> unique_from_;
  std::vector<std::uint32_t> unique_;
};

// One word sequence aligned to another as a diff does it (common ends, then words unique to both windows
// as anchors in their longest increasing order, recursively; small windows without such words by longest
// common subsequence),
// with the work bounded: what the bound leaves is not aligned. Per word of `a`, the index in `b` or -1.
std::vector<std::int32_t> align_word_keys(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                          std::size_t key_count);

}  // namespace orvane::analyzer

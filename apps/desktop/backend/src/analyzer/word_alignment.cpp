#include "analyzer/word_alignment.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "analyzer/typography.hpp"

namespace orvane::analyzer {

namespace {

bool is_word_character(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0) return false;
  return u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// The length of a character reference ("&amp;", "&#8217;", "&#x2019;") at `i`, 0 when there is none.
std::size_t reference_length(std::string_view s, std::size_t i) {
  if (s[i] != '&') return 0;
  std::size_t k = i + 1;
  if (k < s.size() && s[k] == '#') ++k;
  const std::size_t body = k;
  while (k < s.size() && k - body < 32 && std::isalnum(static_cast<unsigned char>(s[k]))) ++k;
  return k > body && k < s.size() && s[k] == ';' ? k + 1 - i : 0;
}

// Calls `on_word(start, end)` for every word of `s`, as byte positions in `s`.
template <class OnWord>
void each_word(std::string_view s, OnWord on_word) {
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return;
  std::size_t i = 0;
  std::size_t word = std::string_view::npos;
  while (i < s.size()) {
    if (const std::size_t ref = reference_length(s, i)) {
      if (word != std::string_view::npos) on_word(word, i);
      word = std::string_view::npos;
      i += ref;
      continue;
    }
    auto at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
    const bool in_word = is_word_character(c);
    if (in_word && word == std::string_view::npos) word = i;
    if (!in_word && word != std::string_view::npos) {
      on_word(word, i);
      word = std::string_view::npos;
    }
    i = static_cast<std::size_t>(at);
  }
  if (word != std::string_view::npos) on_word(word, s.size());
}

// Longest common subsequence of two small windows, written into `match`.
void align_small(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::size_t a0,
                 std::size_t a1, std::size_t b0, std::size_t b1, std::vector<std::int32_t>& match) {
  const std::size_t na = a1 - a0;
  const std::size_t nb = b1 - b0;
  std::vector<std::uint16_t> table((na + 1) * (nb + 1), 0);
  const auto cell = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * (nb + 1) + j]; };
  for (std::size_t i = na; i-- > 0;)
    for (std::size_t j = nb; j-- > 0;)
      cell(i, j) = a[a0 + i] == b[b0 + j] ? static_cast<std::uint16_t>(cell(i + 1, j + 1) + 1)
                                          : std::max(cell(i + 1, j), cell(i, j + 1));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < na && j < nb) {
    if (a[a0 + i] == b[b0 + j]) {
      match[a0 + i] = static_cast<std::int32_t>(b0 + j);
      ++i;
      ++j;
    } else if (cell(i + 1, j) >= cell(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
}

constexpr std::size_t kSmallWindow = 64 * 64;  // cells of a window aligned word by word

// Whether words i and i - 1 of `a` continue one run of `match`.
bool continues_run(const Words& a, const std::vector<std::int32_t>& match, std::size_t i) {
  return i > 0 && match[i] >= 0 && match[i - 1] >= 0 && match[i] == match[i - 1] + 1 && a.segment[i] == a.segment[i - 1];
}

// A diff matches the first of equal stretches it meets ("hidden intro. Shown intro. Unique words." against
// "Shown intro. Unique words.": the hidden one), which leaves the stretch beside a certain run in a run of
// its own. Each run holding a word `unique` to both texts is grown over the equal words beside it in both
// texts, in its segment, taking them from the runs without such a word.
template <class Unique>
void extend_certain_runs(const Words& a, const Words& b, Unique unique, std::vector<std::int32_t>& match) {
  std::vector<bool> certain(a.size(), false);  // per word of a: in a run with a unique word
  for (std::size_t i = 0; i < a.size();) {
    std::size_t e = i + 1;
    while (e < a.size() && continues_run(a, match, e)) ++e;
    bool any = false;
    for (std::size_t k = i; k < e && match[i] >= 0; ++k) any = any || unique(a.key[k]);
    for (std::size_t k = i; k < e && any; ++k) certain[k] = true;
    i = e;
  }
  std::vector<std::int32_t> owner(b.size(), -1);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (match[i] >= 0) owner[static_cast<std::size_t>(match[i])] = static_cast<std::int32_t>(i);
  const auto take = [&](std::size_t i, std::size_t j) {
    if (a.key[i] != b.key[j] || certain[i] || (owner[j] >= 0 && certain[static_cast<std::size_t>(owner[j])])) return false;
    if (match[i] >= 0) owner[static_cast<std::size_t>(match[i])] = -1;
    if (owner[j] >= 0) match[static_cast<std::size_t>(owner[j])] = -1;
    match[i] = static_cast<std::int32_t>(j);
    owner[j] = static_cast<std::int32_t>(i);
    certain[i] = true;
    return true;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!certain[i]) continue;
    const std::size_t first = i;
    while (i + 1 < a.size() && certain[i + 1] && continues_run(a, match, i + 1)) ++i;
    const std::size_t last = i;  // the run is [first, last]
    for (std::size_t k = first, j = static_cast<std::size_t>(match[first]);
         k > 0 && j > 0 && a.segment[k - 1] == a.segment[first] && take(k - 1, j - 1); --k, --j) {
    }
    for (std::size_t k = last + 1, j = static_cast<std::size_t>(match[last]) + 1;
         k < a.size() && j < b.size() && a.segment[k] == a.segment[last] && take(k, j); ++k, ++j)
      i = k;
  }
}

// How often each of a set of word sequences stands in a text, as an Aho-Corasick automaton over word keys
// counts it: each text costs its length, and the counts are summed over the automaton's suffix links once.
class SequenceCounter {
 public:
  SequenceCounter(const std::vector<std::uint32_t>& keys, const std::vector<WordRange>& sequences)
      : fail_(1, 0), end_of_(sequences.size(), 0) {
    for (std::size_t s = 0; s < sequences.size(); ++s) {
      std::uint32_t node = 0;
      for (std::size_t i = sequences[s].first; i < sequences[s].second; ++i) {
        const auto [it, added] = child_.try_emplace(edge(node, keys[i]), static_cast<std::uint32_t>(fail_.size()));
        if (added) fail_.push_back(0);
        node = it->second;
      }
      end_of_[s] = node;
    }
    // Suffix links in breadth-first order, kept for summing the counts from the deepest nodes up.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> out_edges(fail_.size());
    for (const auto& [e, to] : child_) out_edges[e >> 32].emplace_back(static_cast<std::uint32_t>(e), to);
    order_.push_back(0);
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const std::uint32_t node = order_[k];
      for (const auto& [key, to] : out_edges[node]) {
        fail_[to] = node == 0 ? 0 : step(fail_[node], key);
        order_.push_back(to);
      }
    }
  }

  // Per sequence: how often it stands in `text`, and where it last ends there (one past its last word).
  struct Counts {
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> end;
  };
  Counts count(const std::vector<std::uint32_t>& text) const {
    std::vector<std::uint32_t> visits(fail_.size(), 0);
    std::vector<std::size_t> at(fail_.size(), 0);
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      node = step(node, text[i]);
      ++visits[node];
      at[node] = i + 1;
    }
    for (std::size_t k = order_.size(); k-- > 1;) {
      const std::uint32_t node_k = order_[k];
      if (visits[node_k] == 0) continue;
      visits[fail_[node_k]] += visits[node_k];
      at[fail_[node_k]] = at[node_k];
    }
    Counts out;
    for (const std::uint32_t e : end_of_) {
      out.count.push_back(visits[e]);
      out.end.push_back(at[e]);
    }
    return out;
  }

 private:
  static std::uint64_t edge(std::uint32_t node, std::uint32_t key) {
    return (static_cast<std::uint64_t>(node) << 32) | key;
  }
  std::uint32_t step(std::uint32_t node, std::uint32_t key) const {
    for (;;) {
      const auto it = child_.find(edge(node, key));
      if (it != child_.end()) return it->second;
      if (node == 0) return 0;
      node = fail_[node];
    }
  }

  std::unordered_map<std::uint64_t, std::uint32_t> child_;
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> end_of_;
};

// The pairing of the words the unique ones leave unplaced: blocks written once in each text, placed between
// the nearest certain runs around them, then the stretches between certain runs that are the same in both
// texts, word for word. `certain` (per word of a) is updated; `sure` marks the words so paired.
void pair_by_layout(const Words& a, const Words& b, const std::vector<std::uint32_t>& elsewhere,
                    const WordLayout& layout, std::vector<std::int32_t>& match, std::vector<bool>& certain,
                    std::vector<bool>& sure) {
  std::vector<std::int32_t> owner(b.size(), -1);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (match[i] >= 0) owner[static_cast<std::size_t>(match[i])] = static_cast<std::int32_t>(i);
  // Words [i, i + n) of a take words [j, j + n) of b, unless a certain word other than its own holds one of
  // those already, or one of them is certain elsewhere.
  const auto pair = [&](std::size_t i, std::size_t j, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::int32_t held = owner[j + k];
      if (held >= 0 && static_cast<std::size_t>(held) != i + k && certain[static_cast<std::size_t>(held)]) return;
      if (certain[i + k] && match[i + k] != static_cast<std::int32_t>(j + k)) return;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (match[i + k] >= 0) owner[static_cast<std::size_t>(match[i + k])] = -1;
      if (owner[j + k] >= 0) match[static_cast<std::size_t>(owner[j + k])] = -1;
      match[i + k] = static_cast<std::int32_t>(j + k);
      owner[j + k] = static_cast<std::int32_t>(i + k);
      sure[i + k] = true;
    }
  };
  const auto there = [&](std::int64_t i) -> std::int64_t {  // the counterpart of a certain word, or an end
    if (i < 0) return -1;
    if (static_cast<std::size_t>(i) >= a.size()) return static_cast<std::int64_t>(b.size());
    return match[static_cast<std::size_t>(i)];
  };
  // Blocks: the nearest certain words around each are those of the unique words alone. A block certain through
  // a word written once is certain as a whole too: that word may be the only one a caller's phrase has.
  std::vector<WordRange> blocks;
  for (const auto& [first, last] : layout.blocks)
    if (first < last && last <= a.size()) blocks.emplace_back(first, last);
  if (!blocks.empty()) {
    std::vector<std::int64_t> before(a.size() + 1, -1);  // per word: the last certain word before it
    for (std::size_t i = 0; i < a.size(); ++i) before[i + 1] = certain[i] ? static_cast<std::int64_t>(i) : before[i];
    std::vector<std::int64_t> after(a.size() + 1, static_cast<std::int64_t>(a.size()));  // the first at or after it
    for (std::size_t i = a.size(); i-- > 0;) after[i] = certain[i] ? static_cast<std::int64_t>(i) : after[i + 1];
    const SequenceCounter counter(a.key, blocks);
    const bool own_words = layout.written.empty();
    const auto in_a = counter.count(own_words ? a.key : layout.written);
    const auto in_elsewhere = counter.count(own_words ? elsewhere : std::vector<std::uint32_t>{});
    const auto in_b = counter.count(b.key);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      if (in_a.count[k] != 1 || in_elsewhere.count[k] != 0 || in_b.count[k] != 1) continue;
      const auto [first, last] = blocks[k];
      const std::size_t j = in_b.end[k] - (last - first);
      const std::int64_t low = there(before[first]);
      const std::int64_t high = there(after[last]);
      if (low < static_cast<std::int64_t>(j) && static_cast<std::int64_t>(in_b.end[k]) <= high)
        pair(first, j, last - first);
    }
    for (std::size_t i = 0; i < a.size(); ++i) certain[i] = certain[i] || sure[i];
  }
  // Stretches between certain words.
  const auto paired_over = [&](std::int64_t from, std::int64_t to) {  // certain words, or the ends
    const std::size_t i = static_cast<std::size_t>(from + 1);
    const std::size_t n = static_cast<std::size_t>(to) - i;
    if (n == 0) return;
    const std::int64_t low = there(from);
    const std::int64_t high = there(to);
    if (high - low - 1 != static_cast<std::int64_t>(n)) return;
    const auto brk = std::lower_bound(layout.breaks.begin(), layout.breaks.end(), i);
    if (brk != layout.breaks.end() && *brk <= static_cast<std::size_t>(to)) return;
    const auto j = static_cast<std::size_t>(low + 1);
    for (std::size_t k = 0; k < n; ++k)
      if (a.key[i + k] != b.key[j + k]) return;
    pair(i, j, n);
  };
  std::int64_t previous = -1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!certain[i]) continue;
    paired_over(previous, static_cast<std::int64_t>(i));
    previous = static_cast<std::int64_t>(i);
  }
  paired_over(previous, static_cast<std::int64_t>(a.size()));
}

}  // namespace

WordRange Words::overlapping(std::size_t from, std::size_t to) const {
  const auto first = std::upper_bound(end.begin(), end.end(), from) - end.begin();
  const auto last = std::lower_bound(start.begin(), start.end(), to) - start.begin();
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(std::max(first, last))};
}

namespace {

// Calls `on_word(word, start, end)` for every word of `source` in its folded spelling, with its byte span in
// `source`.
template <class OnWord>
void each_folded_word(std::string_view source, OnWord on_word) {
  if (!may_fold(source)) {
    each_word(source, [&](std::size_t start, std::size_t end) { on_word(source.substr(start, end - start), start, end); });
    return;
  }
  const FoldedText folded = fold_typography(source);
  const std::string_view text = folded.text;
  each_word(text, [&](std::size_t start, std::size_t end) {
    on_word(text.substr(start, end - start), folded.origin[start], folded.origin[end]);
  });
}

}  // namespace

void WordKeys::read(std::string_view text, const ByteRanges& ranges, Words& out,
                    const std::vector<std::uint32_t>* segments) {
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const std::size_t from = ranges[r].first;  // clang 14 (the fuzz build) captures no structured binding
    const std::size_t to = ranges[r].second;
    const std::uint32_t segment = segments ? (*segments)[r] : 0;
    each_folded_word(text.substr(from, to - from), [&](std::string_view word, std::size_t start, std::size_t end) {
      out.start.push_back(from + start);
      out.end.push_back(from + end);
      out.key.push_back(intern(word));
      out.segment.push_back(segment);
    });
  }
}

std::uint32_t WordKeys::intern(std::string_view word) {
  const auto [it, added] = ids_.try_emplace(std::string(word), static_cast<std::uint32_t>(ids_.size()));
  if (added) spellings_.push_back(&it->first);
  return it->second;
}

std::uint32_t WordKeys::key_of(std::string_view text) {
  return may_fold(text) ? intern(folded_spelling(text)) : intern(text);
}

std::optional<std::vector<std::uint32_t>> WordKeys::lookup(std::string_view text) const {
  std::vector<std::uint32_t> keys;
  bool known = true;
  each_folded_word(text, [&](std::string_view word, std::size_t, std::size_t) {
    const auto it = ids_.find(std::string(word));
    if (it == ids_.end()) known = false;
    else keys.push_back(it->second);
  });
  if (!known) return std::nullopt;
  return keys;
}

std::vector<std::int32_t> align_word_keys(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                          std::size_t key_count) {
  std::vector<std::int32_t> match(a.size(), -1);
  if (a.empty() || b.empty() || b.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return match;
  std::vector<std::uint32_t> in_a(key_count, 0);
  std::vector<std::uint32_t> in_b(key_count, 0);
  std::vector<std::size_t> at_b(key_count, 0);
  // Each window costs its length; the windows of one level are disjoint, so this bounds the levels taken.
  std::size_t budget = 16 * (a.size() + b.size()) + 4096;
  struct Window {
    std::size_t a0, a1, b0, b1;
  };
  std::vector<Window> windows{{0, a.size(), 0, b.size()}};
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  std::vector<std::size_t> tails;
  std::vector<std::size_t> before;
  while (!windows.empty()) {
    Window w = windows.back();
    windows.pop_back();
    while (w.a0 < w.a1 && w.b0 < w.b1 && a[w.a0] == b[w.b0]) match[w.a0++] = static_cast<std::int32_t>(w.b0++);
    while (w.a0 < w.a1 && w.b0 < w.b1 && a[w.a1 - 1] == b[w.b1 - 1])
      match[--w.a1] = static_cast<std::int32_t>(--w.b1);
    const std::size_t na = w.a1 - w.a0;
    const std::size_t nb = w.b1 - w.b0;
    if (na == 0 || nb == 0) continue;
    const bool small = na * nb <= kSmallWindow;
    if (budget < na + nb && !small) continue;
    budget -= std::min(budget, na + nb);
    for (std::size_t i = w.a0; i < w.a1; ++i) ++in_a[a[i]];
    for (std::size_t j = w.b0; j < w.b1; ++j) {
      ++in_b[b[j]];
      at_b[b[j]] = j;
    }
    anchors.clear();
    for (std::size_t i = w.a0; i < w.a1; ++i)
      if (in_a[a[i]] == 1 && in_b[a[i]] == 1) anchors.emplace_back(i, at_b[a[i]]);
    for (std::size_t i = w.a0; i < w.a1; ++i) in_a[a[i]] = 0;
    for (std::size_t j = w.b0; j < w.b1; ++j) in_b[b[j]] = 0;
    // Words unique to both come first: a common subsequence alone would weave repeated words of moved
    // items together.
    if (anchors.empty()) {
      if (small) align_small(a, b, w.a0, w.a1, w.b0, w.b1, match);
      continue;
    }
    // The longest chain of anchors increasing in both texts.
    tails.clear();
    before.assign(anchors.size(), std::numeric_limits<std::size_t>::max());
    for (std::size_t k = 0; k < anchors.size(); ++k) {
      const auto pos = std::lower_bound(tails.begin(), tails.end(), anchors[k].second,
                                        [&](std::size_t t, std::size_t j) { return anchors[t].second < j; }) -
                       tails.begin();
      if (pos > 0) before[k] = tails[static_cast<std::size_t>(pos) - 1];
      if (static_cast<std::size_t>(pos) == tails.size()) tails.push_back(k);
      else tails[static_cast<std::size_t>(pos)] = k;
    }
    std::size_t next_a = w.a1;
    std::size_t next_b = w.b1;
    for (std::size_t k = tails.back(); k != std::numeric_limits<std::size_t>::max(); k = before[k]) {
      const auto [i, j] = anchors[k];
      match[i] = static_cast<std::int32_t>(j);
      windows.push_back({i + 1, next_a, j + 1, next_b});
      next_a = i;
      next_b = j;
    }
    windows.push_back({w.a0, next_a, w.b0, next_b});
  }
  return match;
}

namespace {
std::atomic<std::uint64_t> alignments{0};
}  // namespace

std::uint64_t WordAlignment::count() { return alignments.load(std::memory_order_relaxed); }

WordAlignment::WordAlignment(const Words& a, const Words& b, std::size_t key_count,
                             const std::vector<std::uint32_t>& elsewhere, const WordLayout& layout)
    : match_(align_word_keys(a.key, b.key, key_count)), run_(a.size(), 0) {
  alignments.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::uint32_t> count(key_count, 0);  // in a, 2 standing for more than once or elsewhere
  std::vector<std::uint32_t> in_b(key_count, 0);
  for (const auto k : a.key) count[k] = std::min<std::uint32_t>(count[k] + 1, 2);
  for (const auto k : elsewhere) count[k] = 2;
  for (const auto k : b.key) in_b[k] = std::min<std::uint32_t>(in_b[k] + 1, 2);
  // A diff keeps one order; words a shortcode moved (reversed or shuffled items) are found again from the
  // words unique to both texts, and their stretch of equal words on either side.
  std::vector<std::size_t> at_b(key_count, 0);
  std::vector<bool> taken(b.size(), false);
  for (std::size_t j = 0; j < b.size(); ++j) at_b[b.key[j]] = j;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (match_[i] >= 0) taken[static_cast<std::size_t>(match_[i])] = true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint32_t k = a.key[i];
    if (match_[i] >= 0 || count[k] != 1 || in_b[k] != 1 || taken[at_b[k]]) continue;
    const std::size_t j = at_b[k];
    std::size_t back = 0;
    while (back < i && back < j && match_[i - back - 1] < 0 && !taken[j - back - 1] &&
           a.key[i - back - 1] == b.key[j - back - 1])
      ++back;
    std::size_t ahead = 1;
    while (i + ahead < a.size() && j + ahead < b.size() && match_[i + ahead] < 0 && !taken[j + ahead] &&
           a.key[i + ahead] == b.key[j + ahead])
      ++ahead;
    for (std::size_t d = i - back; d < i + ahead; ++d) {
      match_[d] = static_cast<std::int32_t>(j - i + d);
      taken[j - i + d] = true;
    }
  }
  const auto unique = [&](std::uint32_t k) { return count[k] == 1 && in_b[k] == 1; };
  extend_certain_runs(a, b, unique, match_);
  std::vector<bool> certain(a.size(), false);
  for (std::size_t i = 0; i < a.size();) {
    std::size_t e = i + 1;
    while (e < a.size() && continues_run(a, match_, e)) ++e;
    bool any = false;
    for (std::size_t k = i; k < e && match_[i] >= 0; ++k) any = any || unique(a.key[k]);
    for (std::size_t k = i; k < e && any; ++k) certain[k] = true;
    i = e;
  }
  std::vector<bool> sure(a.size(), false);
  pair_by_layout(a, b, elsewhere, layout, match_, certain, sure);
  // Runs are numbered from 1 in the order of a, so their unique words are gathered in one pass. Words paired
  // as a whole make runs of their own.
  unique_from_.assign(2, 0);
  whole_.assign(1, false);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (match_[i] < 0) continue;
    const bool continues = continues_run(a, match_, i) && sure[i] == sure[i - 1];
    if (!continues) {
      unique_from_.push_back(unique_from_.back());
      whole_.push_back(sure[i]);
    }
    const auto run = static_cast<std::uint32_t>(unique_from_.size() - 2);
    run_[i] = run;
    if (count[a.key[i]] == 1 && in_b[a.key[i]] == 1) {
      unique_.push_back(a.key[i]);
      ++unique_from_.back();
    }
  }
}

std::optional<WordRange> WordAlignment::aligned(WordRange of_a) const {
  const auto [first, last] = of_a;
  if (first >= last || last > run_.size()) return std::nullopt;
  const std::uint32_t run = run_[first];
  if (run == 0 || run_[last - 1] != run) return std::nullopt;
  return WordRange{static_cast<std::size_t>(match_[first]), static_cast<std::size_t>(match_[last - 1]) + 1};
}

std::optional<WordRange> WordAlignment::counterpart(WordRange of_a) const {
  const auto there = aligned(of_a);
  if (!there) return std::nullopt;
  const std::uint32_t run = run_[of_a.first];
  if (!whole_[run] && unique_from_[run] == unique_from_[run + 1]) return std::nullopt;
  return there;
}

std::optional<WordRange> WordAlignment::counterpart(WordRange of_a,
                                                    const std::function<bool(std::uint32_t key)>& certifies) const {
  const auto there = aligned(of_a);
  if (!there) return std::nullopt;
  const std::uint32_t run = run_[of_a.first];
  if (whole_[run]) return there;
  for (std::uint32_t k = unique_from_[run]; k < unique_from_[run + 1]; ++k)
    if (certifies(unique_[k])) return there;
  return std::nullopt;
}

}  // namespace orvane::analyzer

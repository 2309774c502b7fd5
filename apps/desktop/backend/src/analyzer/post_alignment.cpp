#include "analyzer/post_alignment.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "analyzer/html_text_regions.hpp"

namespace orvane::analyzer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A bracket text that may be a shortcode's tag, [at, end) of its text, compared by the bytes [key, key_end).
struct BracketText {
  std::size_t at;
  std::size_t end;
  std::size_t key;
  std::size_t key_end;
  std::string_view name;
  bool closing;
  bool self_closing;
  bool escape;  // "[[name ...]]": shown as "[name ...]", never replaced
};

// The tags of any name in `s` (find_bracket_tags) that stand inside one run of `runs`; with `escapes`,
// "[[name ...]]" is one text, compared as the "[name ...]" it shows.
std::vector<BracketText> bracket_texts(std::string_view s, const ByteRanges& runs, bool escapes) {
  std::vector<BracketText> out;
  for (const auto& tag : find_bracket_tags(s)) {
    const bool escape = escapes && !tag.closing && tag.at > 0 && s[tag.at - 1] == '[' && tag.end < s.size() &&
                        s[tag.end] == ']';
    const BracketText text{escape ? tag.at - 1 : tag.at, escape ? tag.end + 1 : tag.end, tag.at, tag.end, tag.name,
                           tag.closing, tag.self_closing, escape};
    if (one_range_holds(runs, text.at, text.end)) out.push_back(text);
  }
  return out;
}

// A text as a sequence of word keys, each of its bracket texts one word.
struct Sequence {
  std::vector<std::uint32_t> keys;
  std::vector<std::size_t> text_at;  // per bracket text, its index in `keys`
};

// The words of `text` in `data` and `texts`, in text order.
Sequence word_sequence(std::string_view text, const ByteRanges& data, const std::vector<BracketText>& texts,
                       WordKeys& keys) {
  ByteRanges cut;
  cut.reserve(texts.size());
  for (const auto& t : texts) cut.emplace_back(t.at, t.end);
  Words words;
  keys.read(text, ranges_without(data, cut), words);
  Sequence out;
  out.keys.reserve(words.size() + texts.size());
  std::size_t w = 0;
  for (const auto& t : texts) {
    for (; w < words.size() && words.start[w] < t.at; ++w) out.keys.push_back(words.key[w]);
    out.text_at.push_back(out.keys.size());
    out.keys.push_back(keys.key_of(text.substr(t.key, t.key_end - t.key)));
  }
  for (; w < words.size(); ++w) out.keys.push_back(words.key[w]);
  return out;
}

// Where each element of one sequence stands in another, as `match` (align_word_keys) aligns them: whether the
// second sequence holds it right after the element before it, or right before the one after it. The ends of
// both sequences count as elements; elements with no counterpart (shortcodes that print nothing, the words of
// a block a filter dropped) may be passed over.
class AlignedPlace {
 public:
  AlignedPlace(const std::vector<std::int32_t>& match, std::size_t other_size)
      : match_(match), other_size_(other_size), solid_before_(match.size()), solid_after_(match.size()) {
    const auto solid = [&](std::size_t i) { return match[i] >= 0; };
    std::int64_t last = -1;
    for (std::size_t i = 0; i < match.size(); ++i) {
      solid_before_[i] = last;
      if (solid(i)) last = static_cast<std::int64_t>(i);
    }
    last = static_cast<std::int64_t>(match.size());
    for (std::size_t i = match.size(); i-- > 0;) {
      solid_after_[i] = last;
      if (solid(i)) last = static_cast<std::int64_t>(i);
    }
  }

  // After the element before it, or after the last element before it that has a counterpart.
  bool after_previous(std::size_t i, bool passing_over) const {
    return after(passing_over ? solid_before_[i] : static_cast<std::int64_t>(i) - 1, match_[i]);
  }
  bool before_next(std::size_t i, bool passing_over) const {
    return before(passing_over ? solid_after_[i] : static_cast<std::int64_t>(i) + 1, match_[i]);
  }

 private:
  bool after(std::int64_t k, std::int32_t j) const {
    if (j < 0) return false;
    return k < 0 ? j == 0 : match_[static_cast<std::size_t>(k)] >= 0 && match_[static_cast<std::size_t>(k)] + 1 == j;
  }
  bool before(std::int64_t k, std::int32_t j) const {
    if (j < 0) return false;
    return static_cast<std::size_t>(k) >= match_.size() ? static_cast<std::size_t>(j) + 1 == other_size_
                                                         : match_[static_cast<std::size_t>(k)] == j + 1;
  }

  const std::vector<std::int32_t>& match_;
  std::size_t other_size_;
  // Per element, the nearest one before (after) it that has a counterpart; -1 (size) for none.
  std::vector<std::int64_t> solid_before_;
  std::vector<std::int64_t> solid_after_;
};

// Per bracket text of `texts`, the closing tag of its exact name that a shortcode opened by it would end at
// (the first after it), or npos.
std::vector<std::size_t> closers_of(const std::vector<BracketText>& texts) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> closers;
  for (std::size_t k = 0; k < texts.size(); ++k)
    if (texts[k].closing) closers[texts[k].name].push_back(k);
  std::vector<std::size_t> out(texts.size(), npos);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (texts[k].closing || texts[k].self_closing || texts[k].escape) continue;
    const auto it = closers.find(texts[k].name);
    if (it == closers.end()) continue;
    const auto c = std::upper_bound(it->second.begin(), it->second.end(), k);
    if (c != it->second.end()) out[k] = *c;
  }
  return out;
}

}  // namespace

Shortcodes find_replaced_shortcodes(std::string_view raw, const ByteRanges& raw_data, std::string_view rendered,
                                    const ByteRanges& rendered_data) {
  const ShortcodeNames names = ShortcodeNames::written(raw);
  if (names.empty()) return {};
  const std::vector<BracketText> texts = bracket_texts(raw, raw_data, true);
  if (texts.empty()) return {};
  WordKeys keys;
  const Sequence a = word_sequence(raw, raw_data, texts, keys);
  const Sequence b = word_sequence(rendered, rendered_data, bracket_texts(rendered, rendered_data, false), keys);
  const std::vector<std::int32_t> match = align_word_keys(a.keys, b.keys, keys.size());
  const AlignedPlace place(match, b.keys.size());
  const std::vector<std::size_t> closer = closers_of(texts);
  // An opening tag with content is told by what stands before it and a closing tag by what follows it: a
  // usage line that prints a whole shortcode carries its content along. Any other tag by either side.
  std::vector<bool> replaced(texts.size(), false);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::size_t i = a.text_at[k];
    const bool before = !texts[k].closing;
    const bool after = texts[k].closing || closer[k] == npos;
    const bool shown = (before && (place.after_previous(i, false) || place.after_previous(i, true))) ||
                       (after && (place.before_next(i, false) || place.before_next(i, true)));
    replaced[k] = !texts[k].escape && !shown;
  }
  // WordPress replaces an opening tag together with the closing tag it ends at: where either was, both were.
  for (std::size_t k = 0; k < texts.size(); ++k)
    if (closer[k] != npos && replaced[k]) replaced[closer[k]] = true;
  for (std::size_t k = 0; k < texts.size(); ++k)
    if (closer[k] != npos && replaced[closer[k]]) replaced[k] = true;
  std::vector<std::size_t> starts;  // the first bytes of the replaced tags, in content order
  for (std::size_t k = 0; k < texts.size(); ++k)
    if (replaced[k]) starts.push_back(texts[k].at);
  return find_shortcodes_at(raw, names, starts);
}

Shortcodes find_replaced_shortcodes(std::string_view raw, std::string_view rendered) {
  return find_replaced_shortcodes(raw, scan_character_data(raw), rendered, scan_character_data(rendered));
}

namespace {

// Per range of `ranges`: how many of `cuts` (sorted) begin before it. Ranges so told apart are segments.
std::vector<std::uint32_t> segments_between(const ByteRanges& ranges, const ByteRanges& cuts) {
  std::vector<std::uint32_t> out;
  out.reserve(ranges.size());
  std::size_t k = 0;
  for (const auto& range : ranges) {
    while (k < cuts.size() && cuts[k].first < range.first) ++k;
    out.push_back(static_cast<std::uint32_t>(k));
  }
  return out;
}

// The blocks of `words` (of a text whose block delimiters are `delimiters` and replaced shortcode tags
// `tags`): the words between two delimiters next to each other, or between the text's ends and a delimiter,
// where no tag stands. A text without delimiters has no blocks: a classic post is no block of its own.
std::vector<WordRange> blocks_of(const Words& words, const ByteRanges& delimiters, const ByteRanges& tags,
                                 std::size_t text_size) {
  std::vector<WordRange> out;
  if (delimiters.empty()) return out;
  std::size_t w = 0;
  std::size_t t = 0;
  for (std::size_t d = 0; d <= delimiters.size(); ++d) {
    const std::size_t from = d == 0 ? 0 : delimiters[d - 1].second;
    const std::size_t to = d == delimiters.size() ? text_size : delimiters[d].first;
    while (t < tags.size() && tags[t].second <= from) ++t;
    const bool tagged = t < tags.size() && tags[t].first < to;
    while (w < words.size() && words.start[w] < from) ++w;
    const std::size_t first = w;
    while (w < words.size() && words.start[w] < to) ++w;
    if (!tagged && first < w) out.emplace_back(first, w);
  }
  return out;
}

}  // namespace

WordAlignment align_post_words(std::string_view raw, const ByteRanges& raw_data, const ByteRanges& replaced,
                               std::string_view rendered, const ByteRanges& rendered_data, WordKeys& keys,
                               Words& raw_words, Words& rendered_words) {
  const ByteRanges comments = find_comments(raw);
  const ByteRanges delimiters = find_block_delimiters(raw);
  ByteRanges cuts = delimiters;
  cuts.insert(cuts.end(), replaced.begin(), replaced.end());
  const std::vector<std::uint32_t> segments = segments_between(raw_data, merged_ranges(std::move(cuts)));
  keys.read(raw, raw_data, raw_words, &segments);
  Words elsewhere;
  ByteRanges other = replaced;
  other.insert(other.end(), comments.begin(), comments.end());
  keys.read(raw, merged_ranges(other), elsewhere);
  // A block stands once only if no other place writes its words, a tag's words and the text beside them read
  // as one.
  Words written;
  other.insert(other.end(), raw_data.begin(), raw_data.end());
  keys.read(raw, merged_ranges(std::move(other)), written);
  keys.read(rendered, rendered_data, rendered_words);
  WordLayout layout;
  layout.written = std::move(written.key);
  layout.blocks = blocks_of(raw_words, delimiters, replaced, raw.size());
  for (const auto& tag : replaced)
    layout.breaks.push_back(static_cast<std::size_t>(
        std::lower_bound(raw_words.start.begin(), raw_words.start.end(), tag.second) - raw_words.start.begin()));
  return WordAlignment(raw_words, rendered_words, keys.size(), elsewhere.key, layout);
}

}  // namespace orvane::analyzer

#include "analyzer/wordpress_markup.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/ascii.hpp"

namespace orvane::analyzer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// What ends a shortcode name as WordPress reads one: '&', '/', '<', '>', '[', ']', '=', white space and
// control characters. A registered name may hold anything else: "ux.banner", "ux:banner", any script.
bool ends_shortcode_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || std::string_view("&/<>[]=").find(c) != npos;
}

// WordPress matches a registered name where the next byte is not a word character or '-' (its pattern is
// not Unicode-aware, so every byte beyond ASCII counts as a non-word one).
bool is_name_word_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// A bracket tag whose '[' is at `at`: its name runs over [name, name_end), and for a closing tag "[/".
struct TagName {
  bool closing = false;
  std::size_t name = 0;
  std::size_t name_end = 0;
};

// The name of the tag at `at`, or an empty one when no name follows the bracket.
TagName tag_name(std::string_view s, std::size_t at) {
  TagName tag;
  std::size_t q = at + 1;
  if (q < s.size() && s[q] == '/') {
    tag.closing = true;
    ++q;
  }
  tag.name = q;
  while (q < s.size() && !ends_shortcode_name(s[q])) ++q;
  tag.name_end = q;
  return tag;
}

std::uint64_t child_key(std::uint32_t node, char first) {
  return (static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(first);
}

// The first ']' at or after a position, for positions that only grow: one pass over the text in all.
class NextClose {
 public:
  explicit NextClose(std::string_view s) : s_(s) {}
  std::size_t at_or_after(std::size_t from) {
    if (known_ == npos) return npos;
    if (known_ < from || !started_) {
      known_ = s_.find(']', from);
      started_ = true;
    }
    return known_;
  }

 private:
  std::string_view s_;
  std::size_t known_ = 0;
  bool started_ = false;
};

}  // namespace

ShortcodeNames::ShortcodeNames() : nodes_(1) {}

ShortcodeNames::ShortcodeNames(std::initializer_list<std::string_view> names) : nodes_(1) {
  for (std::string_view name : names) {
    if (name.empty()) continue;
    Node& node = nodes_[insert(name)];
    if (!node.member) ++members_;
    node.member = true;
  }
}

std::uint32_t ShortcodeNames::insert(std::string_view name) {
  std::uint32_t node = 0;
  std::size_t depth = 0;
  while (depth < name.size()) {
    const auto it = children_.find(child_key(node, name[depth]));
    if (it == children_.end()) {
      const auto leaf = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back({static_cast<std::uint32_t>(labels_.size()), static_cast<std::uint32_t>(name.size() - depth)});
      labels_.append(name.substr(depth));
      children_.emplace(child_key(node, name[depth]), leaf);
      node = leaf;
      break;
    }
    const std::uint32_t child = it->second;
    const std::string_view label = std::string_view(labels_).substr(nodes_[child].label, nodes_[child].length);
    std::size_t same = 0;
    while (same < label.size() && depth + same < name.size() && label[same] == name[depth + same]) ++same;
    if (same == label.size()) {
      node = child;
      depth += same;
      continue;
    }
    // The name parts from the edge within its label: a node of its own goes in between.
    const auto middle = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({nodes_[child].label, static_cast<std::uint32_t>(same)});
    it->second = middle;
    nodes_[child].label += static_cast<std::uint32_t>(same);
    nodes_[child].length -= static_cast<std::uint32_t>(same);
    children_.emplace(child_key(middle, labels_[nodes_[child].label]), child);
    node = middle;
    depth += same;
  }
  nodes_[node].end = true;
  return node;
}

void ShortcodeNames::matches(std::string_view written, std::vector<std::uint32_t>& out) const {
  std::uint32_t node = 0;
  std::size_t depth = 0;
  for (;;) {
    if (nodes_[node].end && (depth == written.size() || !is_name_word_byte(written[depth]))) out.push_back(node);
    if (depth == written.size()) return;
    const auto it = children_.find(child_key(node, written[depth]));
    if (it == children_.end()) return;
    const Node& child = nodes_[it->second];
    if (written.size() - depth < child.length || written.compare(depth, child.length, labels_, child.label, child.length) != 0)
      return;
    depth += child.length;
    node = it->second;
  }
}

std::uint32_t ShortcodeNames::exact(std::string_view name) const {
  std::uint32_t node = 0;
  std::size_t depth = 0;
  while (depth < name.size()) {
    const auto it = children_.find(child_key(node, name[depth]));
    if (it == children_.end()) return 0;
    const Node& child = nodes_[it->second];
    if (name.size() - depth < child.length || name.compare(depth, child.length, labels_, child.label, child.length) != 0)
      return 0;
    depth += child.length;
    node = it->second;
  }
  return nodes_[node].end ? node : 0;
}

bool ShortcodeNames::contains(std::string_view name) const {
  const std::uint32_t node = exact(name);
  return node != 0 && nodes_[node].member;
}

namespace {

// Calls `on_name(name)` for the name written after every '[' or "[/".
template <class OnName>
void for_each_written_name(std::string_view s, OnName on_name) {
  for (std::size_t p = s.find('['); p != npos; p = s.find('[', p + 1)) {
    const TagName tag = tag_name(s, p);
    if (tag.name == tag.name_end) continue;
    on_name(s.substr(tag.name, tag.name_end - tag.name));
    p = tag.name_end - 1;
  }
}

}  // namespace

ShortcodeNames ShortcodeNames::written(std::string_view html) {
  ShortcodeNames names;
  // Offsets into the labels are 32-bit; a post of 4 GiB is read as holding no shortcodes.
  if (html.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return names;
  for_each_written_name(html, [&](std::string_view name) {
    Node& node = names.nodes_[names.insert(name)];
    if (!node.member) ++names.members_;
    node.member = true;
  });
  return names;
}

template <class Accept>
Shortcodes ShortcodeNames::shortcodes_in(std::string_view s, Accept accept) const {
  Shortcodes out;
  if (empty()) return out;
  struct Closer {
    std::uint32_t node;
    std::size_t at;
    std::size_t end;
  };
  struct Opener {
    std::size_t at;
    std::size_t end;      // just after its ']'
    std::size_t first;    // its names in `opener_names`
    std::size_t last;
    bool self_closing;
  };
  std::vector<Closer> closers;
  std::vector<Opener> openers;
  std::vector<std::uint32_t> opener_names;
  std::vector<std::uint32_t> found;
  NextClose close(s);
  for (std::size_t p = s.find('['); p != npos; p = s.find('[', p + 1)) {
    const TagName tag = tag_name(s, p);
    if (tag.name == tag.name_end || tag.name_end >= s.size()) continue;
    const std::string_view name = s.substr(tag.name, tag.name_end - tag.name);
    if (tag.closing) {
      if (s[tag.name_end] != ']') continue;
      const std::uint32_t node = exact(name);
      if (node != 0 && nodes_[node].member && accept(p, tag.name_end + 1)) {
        closers.push_back({node, p, tag.name_end + 1});
        out.tags.emplace_back(p, tag.name_end + 1);
      }
      continue;
    }
    const std::size_t end = close.at_or_after(tag.name_end);
    if (end == npos) break;  // no tag can end after this
    const std::size_t first = opener_names.size();
    found.clear();
    matches(name, found);
    for (const std::uint32_t node : found)
      if (nodes_[node].member) opener_names.push_back(node);
    if (opener_names.size() == first) continue;
    // "[[name]]" is how a post writes "[name]" as text.
    if ((p > 0 && s[p - 1] == '[' && end + 1 < s.size() && s[end + 1] == ']') || !accept(p, end + 1)) {
      opener_names.resize(first);
      continue;
    }
    openers.push_back({p, end + 1, first, opener_names.size(), s[end - 1] == '/'});
    out.tags.emplace_back(p, end + 1);
  }
  std::sort(closers.begin(), closers.end(),
            [](const Closer& a, const Closer& b) { return a.node != b.node ? a.node < b.node : a.at < b.at; });
  const std::uint32_t caption = exact("caption");
  const std::uint32_t wp_caption = exact("wp_caption");
  for (const auto& opener : openers) {
    if (opener.self_closing) continue;
    std::size_t reach = 0;
    bool is_caption = false;
    for (std::size_t k = opener.first; k < opener.last; ++k) {
      const std::uint32_t node = opener_names[k];
      // The first closing tag of the exact name that starts after this opener's ']'.
      const auto it = std::lower_bound(closers.begin(), closers.end(), std::make_pair(node, opener.end),
                                       [](const Closer& c, const std::pair<std::uint32_t, std::size_t>& key) {
                                         return c.node != key.first ? c.node < key.first : c.at < key.second;
                                       });
      if (it == closers.end() || it->node != node) continue;
      reach = std::max(reach, it->end);
      if (node == caption || node == wp_caption) is_caption = true;
    }
    if (reach == 0) continue;
    out.enclosed.emplace_back(opener.at, reach);
    if (is_caption) out.captions.emplace_back(opener.at, reach);
  }
  out.tags = merged_ranges(std::move(out.tags));
  out.enclosed = merged_ranges(std::move(out.enclosed));
  out.captions = merged_ranges(std::move(out.captions));
  return out;
}

Shortcodes find_shortcodes(std::string_view s, const ShortcodeNames& names) {
  return names.shortcodes_in(s, [](std::size_t, std::size_t) { return true; });
}

namespace {

// A bracket tag whose '[' is at `at`, read as find_bracket_tags reads one, or none.
std::optional<BracketTag> bracket_tag_at(std::string_view s, std::size_t p, NextClose& close, bool& no_more) {
  const TagName tag = tag_name(s, p);
  if (tag.name == tag.name_end || tag.name_end >= s.size()) return std::nullopt;
  std::size_t end = tag.name_end + 1;
  if (tag.closing) {
    if (s[tag.name_end] != ']') return std::nullopt;
  } else {
    const std::size_t bracket = close.at_or_after(tag.name_end);
    if (bracket == npos) {
      no_more = true;
      return std::nullopt;
    }
    end = bracket + 1;
    // Of several '[' before one ']', the last opens the tag: the search ends at the next '[', so this
    // costs the text between them.
    if (s.find('[', tag.name_end) < bracket) return std::nullopt;
  }
  return BracketTag{p, end, s.substr(tag.name, tag.name_end - tag.name), tag.closing,
                    !tag.closing && s[end - 2] == '/'};
}

}  // namespace

std::vector<BracketTag> find_bracket_tags(std::string_view s) {
  std::vector<BracketTag> out;
  NextClose close(s);
  bool no_more = false;
  for (std::size_t p = s.find('['); p != npos && !no_more; p = s.find('[', p + 1))
    if (const auto tag = bracket_tag_at(s, p, close, no_more)) out.push_back(*tag);
  return out;
}

Shortcodes find_shortcodes_at(std::string_view html, const ShortcodeNames& names,
                              const std::vector<std::size_t>& starts) {
  return names.shortcodes_in(html, [&](std::size_t tag, std::size_t) {
    return std::binary_search(starts.begin(), starts.end(), tag);
  });
}

namespace {

// The white space of WordPress's attribute pattern at `p` within [.., end): its \s (ASCII blanks, the
// vertical tab included) and U+00A0 and U+200B, which WordPress turns into a blank before it reads
// attributes. Its byte length, 0 for none.
std::size_t attribute_space(std::string_view s, std::size_t p, std::size_t end) {
  if (p >= end) return 0;
  const auto c = static_cast<unsigned char>(s[p]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && p + 1 < end && static_cast<unsigned char>(s[p + 1]) == 0xA0) return 2;
  if (c == 0xE2 && p + 2 < end && s.compare(p, 3, "\xE2\x80\x8B") == 0) return 3;
  return 0;
}

std::size_t skip_attribute_space(std::string_view s, std::size_t p, std::size_t end) {
  while (const std::size_t length = attribute_space(s, p, end)) p += length;
  return p;
}

// Where a token of the pattern may end: "(?:\s|$)".
bool ends_attribute(std::string_view s, std::size_t p, std::size_t end) {
  return p == end || attribute_space(s, p, end) > 0;
}

// The first `c` in [from, end), or `end`.
std::size_t find_before(std::string_view s, char c, std::size_t from, std::size_t end) {
  const std::size_t at = s.substr(0, end).find(c, from);
  return at == npos ? end : at;
}

struct AttributeToken {
  bool named = false;
  std::size_t next = 0;  // where the pattern looks next, when not named
};

// The match of WordPress's attribute pattern at `t` (not white space) in the attribute text [.., end):
//   ([\w-]+)\s*=\s*"([^"]*)"(?:\s|$) | ([\w-]+)\s*=\s*'([^']*)'(?:\s|$) | ([\w-]+)\s*=\s*([^\s'"]+)(?:\s|$)
//   | "([^"]*)"(?:\s|$) | '([^']*)'(?:\s|$) | (\S+)(?:\s|$)
// Each part matches in one way only, so no backtracking is needed; the last always matches.
AttributeToken attribute_token(std::string_view s, std::size_t t, std::size_t end) {
  std::size_t w = t;
  while (w < end && is_name_word_byte(s[w])) ++w;
  if (w > t) {
    const std::size_t u = skip_attribute_space(s, w, end);
    if (u < end && s[u] == '=') {
      const std::size_t v = skip_attribute_space(s, u + 1, end);
      if (v < end && (s[v] == '"' || s[v] == '\'')) {
        const std::size_t q = find_before(s, s[v], v + 1, end);
        if (q < end && ends_attribute(s, q + 1, end)) return {true};
      } else if (v < end) {
        std::size_t r = v;
        while (r < end && attribute_space(s, r, end) == 0 && s[r] != '"' && s[r] != '\'') ++r;
        if (ends_attribute(s, r, end)) return {true};
      }
    }
  }
  if (s[t] == '"' || s[t] == '\'') {
    const std::size_t q = find_before(s, s[t], t + 1, end);
    if (q < end && ends_attribute(s, q + 1, end)) return {false, q + 1 + attribute_space(s, q + 1, end)};
  }
  std::size_t r = t;
  while (r < end && attribute_space(s, r, end) == 0) ++r;
  return {false, r + attribute_space(s, r, end)};
}

// Whether WordPress, reading attributes from [t, end), finds a named one. The pattern's matches follow
// each other from wherever it starts, so two starts that reach one position agree from there on: a
// position reached before without a named attribute is not read again (`seen`, from `base`).
bool named_attribute_from(std::string_view s, std::size_t t, std::size_t end, std::vector<bool>& seen,
                          std::size_t base) {
  while (t < end) {
    if (seen[t - base]) return false;
    seen[t - base] = true;
    if (const std::size_t blank = attribute_space(s, t, end)) {
      t += blank;
      continue;
    }
    const AttributeToken token = attribute_token(s, t, end);
    if (token.named) return true;
    t = token.next;
  }
  return false;
}

// Whether the tag's attribute text, up to `text_end`, holds a named attribute for the name as written or
// for any shorter name WordPress would match in it (one that no word character or '-' follows).
bool reads_named_attribute(std::string_view s, std::size_t name, std::size_t name_end, std::size_t text_end,
                           std::vector<bool>& seen) {
  seen.assign(text_end - name + 1, false);
  // Inside the name a start is a byte that is no word character: unless a quote or a blank, the pattern
  // reads it as the start of a token without white space, so every such start up to one blank agrees.
  std::size_t run_end = 0;
  bool run_named = false;
  for (std::size_t k = name + 1; k <= name_end; ++k) {
    if (k < name_end && is_name_word_byte(s[k])) continue;
    const bool plain = k < name_end && s[k] != '"' && s[k] != '\'' && attribute_space(s, k, text_end) == 0;
    bool named = false;
    if (plain && k < run_end) {
      named = run_named;
    } else if (plain) {
      run_end = k;
      while (run_end < text_end && attribute_space(s, run_end, text_end) == 0) ++run_end;
      run_named = named = named_attribute_from(s, run_end, text_end, seen, name);
    } else {
      named = named_attribute_from(s, k, text_end, seen, name);
    }
    if (named) return true;
  }
  return false;
}

}  // namespace

ByteRanges find_attribute_shortcode_tags(std::string_view s) {
  ByteRanges out;
  NextClose close(s);
  std::vector<bool> seen;
  for (std::size_t p = s.find('['); p != npos; p = s.find('[', p + 1)) {
    const TagName tag = tag_name(s, p);
    if (tag.closing || tag.name == tag.name_end || tag.name_end >= s.size()) continue;
    const std::size_t end = close.at_or_after(tag.name_end);
    if (end == npos) break;
    // Another '[' before the ']' leaves this one prose ("On [0, 1) ... [caption id=1]"): the tag, if any, is
    // the later one.
    if (s.substr(0, end).find('[', tag.name_end) != npos) continue;
    if (p > 0 && s[p - 1] == '[' && end + 1 < s.size() && s[end + 1] == ']') continue;
    // "[name/]" and "[name .../]" close themselves: the '/' is no attribute text.
    const std::size_t text_end = end > tag.name_end && s[end - 1] == '/' ? end - 1 : end;
    if (reads_named_attribute(s, tag.name, tag.name_end, text_end, seen)) out.emplace_back(p, end + 1);
  }
  return out;
}

namespace {

// The code point at `p` and its byte length; an invalid byte is U+FFFD of length 1.
std::pair<UChar32, std::size_t> code_point_at(std::string_view s, std::size_t p) {
  const auto c = static_cast<unsigned char>(s[p]);
  if (c < 0x80) return {c, 1};
  const auto limit = static_cast<int32_t>(std::min<std::size_t>(s.size() - p, 4));
  int32_t i = 0;
  UChar32 cp;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + p), i, limit, cp);
  if (cp < 0) return {0xFFFD, 1};
  return {cp, static_cast<std::size_t>(i)};
}

// The byte length of the white space (Unicode's White_Space) or tag bracket at `p` that ends a word of
// address text; 0 when there is none. An address is never written across one.
std::size_t word_break_at(std::string_view s, std::size_t p) {
  const auto [cp, length] = code_point_at(s, p);
  if (cp == '<' || cp == '>' || u_isUWhiteSpace(cp)) return length;
  return 0;
}

// Quotes, brackets, an ellipsis and other punctuation or symbols in front of a word, and invisible format
// characters (a '/' is kept: it may begin a path).
std::size_t leading_punctuation(std::string_view w) {
  std::size_t b = 0;
  while (b < w.size()) {
    const auto [cp, length] = code_point_at(w, b);
    if (cp == '/' || u_isalnum(cp)) break;
    if (cp >= 0x80 && (U_GET_GC_MASK(cp) & (U_GC_P_MASK | U_GC_S_MASK | U_GC_CF_MASK)) == 0) break;
    b += length;
  }
  return b;
}

bool looks_like_address(std::string_view w) {
  if (w.find("://") != npos) return true;
  w.remove_prefix(leading_punctuation(w));
  if (w.empty()) return false;
  if (w.size() >= 4 && ascii_lower(w.substr(0, 4)) == "www.") return true;
  const auto slashes = std::count(w.begin(), w.end(), '/');
  if (slashes == 0) return false;
  if (slashes >= 2 || w.front() == '/') return true;
  // One '/': a path after a host ("example.com/shoes"), or a word that ends in one ("shoes/").
  std::string_view end = w;
  while (!end.empty() && std::string_view(".,;:!?)]}\"'").find(end.back()) != npos) end.remove_suffix(1);
  if (!end.empty() && end.back() == '/') return true;
  const std::string_view host = w.substr(0, w.find('/'));
  for (std::size_t k = 1; k + 1 < host.size(); ++k)
    if (host[k] == '.' && is_ascii_alnum(host[k - 1]) && is_ascii_alnum(host[k + 1])) return true;
  return false;
}

// The address pieces of the word [start, end): '[' and ']' end a piece, and an address runs on to the end
// of the word over the brackets it opens itself, up to a ']' that it did not open.
void add_addresses(std::string_view s, std::size_t start, std::size_t end, ByteRanges& out) {
  std::size_t q = start;
  while (q < end) {
    if (s[q] == '[' || s[q] == ']') {
      ++q;
      continue;
    }
    const std::size_t piece = q;
    while (q < end && s[q] != '[' && s[q] != ']') ++q;
    if (!looks_like_address(s.substr(piece, q - piece))) continue;
    std::size_t depth = 0;
    for (; q < end; ++q) {
      if (s[q] == '[') ++depth;
      if (s[q] != ']') continue;
      if (depth == 0) break;
      --depth;
    }
    out.emplace_back(piece, q);
  }
}

}  // namespace

ByteRanges find_address_text(std::string_view s) {
  ByteRanges out;
  std::size_t p = 0;
  while (p < s.size()) {
    if (const std::size_t gap = word_break_at(s, p)) {
      p += gap;
      continue;
    }
    const std::size_t start = p;
    while (p < s.size() && word_break_at(s, p) == 0) ++p;
    add_addresses(s, start, p, out);
  }
  return out;
}

ByteRanges merged_ranges(ByteRanges all) {
  std::sort(all.begin(), all.end());
  ByteRanges out;
  for (const auto& range : all) {
    if (!out.empty() && range.first <= out.back().second)
      out.back().second = std::max(out.back().second, range.second);
    else
      out.push_back(range);
  }
  return out;
}

ByteRanges ranges_without(const ByteRanges& ranges, const ByteRanges& cut) {
  if (cut.empty()) return ranges;
  ByteRanges out;
  std::size_t first = 0;
  for (const auto& [start, end] : ranges) {
    while (first < cut.size() && cut[first].second <= start) ++first;
    std::size_t from = start;
    for (std::size_t k = first; k < cut.size() && cut[k].first < end; ++k) {
      if (cut[k].first > from) out.emplace_back(from, cut[k].first);
      from = std::max(from, cut[k].second);
    }
    if (from < end) out.emplace_back(from, end);
  }
  return out;
}

bool one_range_holds(const ByteRanges& ranges, std::size_t from, std::size_t to) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), from,
                                   [](std::size_t at, const std::pair<std::size_t, std::size_t>& r) {
                                     return at < r.second;
                                   });
  return it != ranges.end() && it->first <= from && to <= it->second;
}

ByteRanges find_comments(std::string_view html) {
  ByteRanges out;
  std::size_t at = 0;
  while ((at = html.find("<!--", at)) != npos) {
    const std::size_t end = html.find("-->", at + 4);
    out.emplace_back(at, end == npos ? html.size() : end + 3);
    at = out.back().second;
  }
  return out;
}

ByteRanges find_block_delimiters(std::string_view html) {
  ByteRanges out;
  for (const auto& [start, end] : find_comments(html)) {
    // As the block parser reads one: white space after "<!--", then "wp:" or "/wp:".
    std::size_t p = start + 4;
    const std::size_t blanks = p;
    while (p < end && (html[p] == ' ' || (html[p] >= '\t' && html[p] <= '\r'))) ++p;
    if (p == blanks) continue;
    if (p < end && html[p] == '/') ++p;
    if (html.compare(p, 3, "wp:") == 0) out.emplace_back(start, end);
  }
  return out;
}

namespace {

bool is_block_name_start(char c) { return c >= 'a' && c <= 'z'; }
bool is_block_name_byte(char c) { return is_block_name_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
bool is_block_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One block delimiter as WordPress's block parser reads it: "<!--", white space, "/" for a closer, "wp:", an
// optional "namespace/" and a name, white space, optional JSON attributes and white space, "/" for a void
// block, "-->".
struct BlockDelimiter {
  bool closer = false;
  bool is_void = false;
  bool pattern_reference = false;  // core/block
};

std::optional<BlockDelimiter> read_block_delimiter(std::string_view comment) {
  if (!comment.ends_with("-->") || comment.size() < 7) return std::nullopt;
  const std::string_view body = comment.substr(4, comment.size() - 7);
  std::size_t p = 0;
  while (p < body.size() && is_block_space(body[p])) ++p;
  if (p == 0) return std::nullopt;
  BlockDelimiter out;
  if (p < body.size() && body[p] == '/') {
    out.closer = true;
    ++p;
  }
  if (body.compare(p, 3, "wp:") != 0) return std::nullopt;
  p += 3;
  const auto read_name = [&]() -> std::string_view {
    const std::size_t from = p;
    if (p >= body.size() || !is_block_name_start(body[p])) return {};
    while (p < body.size() && is_block_name_byte(body[p])) ++p;
    return body.substr(from, p - from);
  };
  std::string_view space = "core";
  std::string_view name = read_name();
  if (name.empty()) return std::nullopt;
  if (p < body.size() && body[p] == '/') {
    ++p;
    space = name;
    name = read_name();
    if (name.empty()) return std::nullopt;
  }
  const std::size_t name_end = p;
  while (p < body.size() && is_block_space(body[p])) ++p;
  if (p == name_end) return std::nullopt;
  std::string_view rest = body.substr(p);
  if (!rest.empty() && rest.front() == '{') {
    // The attributes run to the last '}' that white space follows before the end.
    const std::size_t close = rest.rfind('}');
    if (close == npos) return std::nullopt;
    std::size_t q = close + 1;
    const std::size_t after = q;
    while (q < rest.size() && is_block_space(rest[q])) ++q;
    if (q == after) return std::nullopt;
    rest = rest.substr(q);
  }
  if (rest == "/") {
    out.is_void = true;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  out.pattern_reference = space == "core" && name == "block";
  return out;
}

}  // namespace

ByteRanges find_unprinted_block_content(std::string_view html) {
  ByteRanges out;
  if (html.find("wp:") == npos) return out;
  struct Open {
    bool pattern_reference;
    std::size_t inner;
  };
  std::vector<Open> open;
  for (const auto& [start, end] : find_comments(html)) {
    const auto delimiter = read_block_delimiter(html.substr(start, end - start));
    if (!delimiter || delimiter->is_void) continue;
    if (!delimiter->closer) {
      open.push_back({delimiter->pattern_reference, end});
      continue;
    }
    if (open.empty()) break;  // the parser gives up here and reads the rest as freeform HTML
    const Open closed = open.back();
    open.pop_back();
    if (closed.pattern_reference && start > closed.inner) out.emplace_back(closed.inner, start);
  }
  for (const Open& left : open)
    if (left.pattern_reference && html.size() > left.inner) out.emplace_back(left.inner, html.size());
  return merged_ranges(std::move(out));
}

ByteRanges find_wordpress_markup(std::string_view html, const ShortcodeNames& names) {
  Shortcodes shortcodes = find_shortcodes(html, names);
  ByteRanges all = std::move(shortcodes.tags);
  all.insert(all.end(), shortcodes.enclosed.begin(), shortcodes.enclosed.end());
  const ByteRanges addresses = find_address_text(html);
  all.insert(all.end(), addresses.begin(), addresses.end());
  const ByteRanges attributes = find_attribute_shortcode_tags(html);
  all.insert(all.end(), attributes.begin(), attributes.end());
  return merged_ranges(std::move(all));
}

}  // namespace orvane::analyzer

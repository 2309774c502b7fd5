/*
 * Cuts Markdown into chunks at headings and paragraph breaks. chunk_markdown finds the headings,
 * picks those that start a section, splits sections that are too long with split_by_size, then
 * merges short pieces, numbers the chunks and adds the overlap. That order matters: merging
 * compares sizes with the limits, so the lead-in text has to come afterwards, and a finished chunk
 * can therefore be longer than max_size.
 */
#include "pipeline/chunker.hpp"

#include <cmath>
#include <limits>

#include "base/unicode_text.hpp"
#include "pipeline/markdown.hpp"

namespace orvane::pipeline {

namespace {

struct ChunkHeading {
  std::string text;
  std::size_t line_index = 0;
  std::size_t byte_offset = 0;
  int level = 1;
};

// True for an empty string as well, so callers check the length first.
bool only_char(std::string_view s, char c) {
  for (char x : s)
    if (x != c) return false;
  return true;
}

std::vector<ChunkHeading> find_headings(const std::vector<std::string_view>& lines) {
  std::vector<ChunkHeading> headings;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = text::trim_leading_white_space(lines[i]);
    if (!line.empty() && line.front() == '#') {
      std::size_t n = 0;
      while (n < line.size() && line[n] == '#') ++n;
      // Seven or more # signs make no heading. No space is asked for after the signs, so "#tag"
      // counts as a level-1 heading with the text "tag".
      if (n <= 6) {
        auto text = text::trim_leading_white_space(line.substr(n));
        if (!text.empty()) headings.push_back({std::string(text), i, offset, static_cast<int>(n)});
      }
    } else if (i + 1 < lines.size() && !line.empty() && line.front() != '-' && line.front() != '=') {
      // "Title" above "---" is a level-2 heading, above "===" a level-1 one. The test above leaves
      // out lines that begin with - or =, so an underline or a dashed list item is not itself
      // taken for a title.
      const auto next = text::trim_white_space(lines[i + 1]);
      if (next.size() >= 2 && only_char(next, '=')) {
        headings.push_back({std::string(line), i, offset, 1});
      } else if (next.size() >= 2 && only_char(next, '-')) {
        headings.push_back({std::string(line), i, offset, 2});
      }
    }
    // Counts one byte for the line break, the same one that join_lines puts back.
    offset += lines[i].size() + 1;
  }
  return headings;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Has to run after each change of the content, or the stored counts describe the old text.
void set_counts(TextChunk& chunk) {
  chunk.word_count = count_words(chunk.content);
  chunk.token_count = estimate_tokens_for_words(chunk.word_count);
}

TextChunk make_chunk(std::string content, std::optional<std::string> heading, std::uint64_t start, std::uint64_t end) {
  TextChunk chunk;
  chunk.content = std::move(content);
  chunk.heading = std::move(heading);
  chunk.start_offset = start;
  chunk.end_offset = end;
  set_counts(chunk);
  return chunk;
}

// `tail` appended to `chunk` after a blank line.
void append_to(TextChunk& chunk, std::string_view tail, std::uint64_t end) {
  auto body = std::string(text::trim_white_space(chunk.content));
  body += "\n\n";
  body += text::trim_white_space(tail);
  chunk.content = std::move(body);
  chunk.end_offset = std::max(chunk.end_offset, end);
  set_counts(chunk);
}

// `head` put before `chunk` after a blank line; the chunk now starts head's section.
void prepend_to(TextChunk& chunk, const TextChunk& head) {
  std::string body(text::trim_white_space(head.content));
  body += "\n\n";
  body += text::trim_white_space(chunk.content);
  chunk.content = std::move(body);
  // A head without a heading, such as a preamble, leaves the chunk its own heading.
  if (head.heading) chunk.heading = head.heading;
  chunk.start_offset = head.start_offset;
  set_counts(chunk);
}

// Short pieces join a neighbour: the one before when it has room, else the one after.
std::vector<TextChunk> merge_short(std::vector<TextChunk> pieces, std::uint64_t min_size, std::uint64_t max_size) {
  std::vector<TextChunk> out;
  std::optional<TextChunk> held;
  for (auto& piece : pieces) {
    // The held piece goes in front before the size test, so short pieces add up: with a minimum of
    // 100, pieces of 40, 40 and 40 bytes grow to 82, still held, and then to 124, which is kept.
    // There is no check against max_size here.
    if (held) {
      prepend_to(piece, *held);
      held.reset();
    }
    if (piece.content.size() >= min_size) {
      out.push_back(std::move(piece));
    } else if (!out.empty() && out.back().content.size() + 2 + piece.content.size() <= max_size) {
      // The 2 in the test above is the blank line between the texts: with a maximum of 2000, a
      // 1950-byte chunk takes a piece of 48 bytes but not one of 49.
      append_to(out.back(), piece.content, piece.end_offset);
    } else {
      held = std::move(piece);
    }
  }
  if (held) {
    if (out.empty()) {
      out.push_back(std::move(*held));
    } else {
      // No piece follows that could take the held one, so the last chunk gets it even beyond
      // max_size.
      append_to(out.back(), held->content, held->end_offset);
    }
  }
  return out;
}

std::uint64_t overlap_window(const ChunkerConfig& config) {
  const float window = config.overlap_ratio * static_cast<float>(config.max_size);
  // Written as a negation so that NaN also gives 0. The default ratio 0.15 and size 2000 give a
  // window of 300 bytes.
  if (!(window > 0.0f)) return 0;
  // Casting a float too large for the integer type is undefined, so the value is capped first.
  if (window >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(window);
}

// The paragraphs after the first blank line within the last `window` bytes of `previous`; empty for none.
std::string lead_in(std::string_view previous, std::uint64_t window) {
  // A chunk that fits in the window gives no lead-in, so a whole chunk is not repeated in the
  // next.
  if (window == 0 || previous.size() <= window) return {};
  // The cut may land inside a UTF-8 character; the loop then steps forward over continuation
  // bytes, whose top bits are 10, to the next character's start.
  std::size_t start = previous.size() - static_cast<std::size_t>(window);
  while (start < previous.size() && (static_cast<unsigned char>(previous[start]) & 0xC0) == 0x80) ++start;
  if (start >= previous.size()) return {};
  const auto tail = previous.substr(start);
  // The text before the first blank line may be the end of a cut paragraph, so it is dropped. For
  // 1000 bytes and a window of 300, a blank line at 850 makes the lead-in start after it, not at
  // 700.
  const auto blank = tail.find("\n\n");
  if (blank == std::string_view::npos) return {};
  return std::string(text::trim_white_space(tail.substr(blank)));
}

void add_overlap(std::vector<TextChunk>& chunks, const ChunkerConfig& config) {
  if (!(config.overlap_ratio > 0.0f) || chunks.size() < 2) return;
  const auto window = overlap_window(config);
  // Lead-ins are taken from copies made before anything is added, so each quotes its neighbour's
  // own text and not a lead-in the neighbour received.
  std::vector<std::string> original;
  original.reserve(chunks.size());
  for (const auto& c : chunks) original.push_back(c.content);
  for (std::size_t k = chunks.size() - 1; k >= 1; --k) {
    auto overlap = lead_in(original[k - 1], window);
    if (!overlap.empty()) {
      // The offsets stay as they were: they describe the chunk's own text without the lead-in.
      chunks[k].content = overlap + "\n\n" + chunks[k].content;
      set_counts(chunks[k]);
    }
  }
}

void number(std::vector<TextChunk>& chunks) {
  for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].chunk_index = i;
}

}  // namespace

std::uint64_t count_words(std::string_view text) { return text::count_words(text); }

std::uint64_t estimate_tokens_for_words(std::uint64_t words) {
  // The float type is part of the result: 90 × 1.3f falls just under 117 and truncates to 116,
  // while the double 1.3 would give 117.
  const float product = static_cast<float>(words) * 1.3f;
  if (!(product > 0.0f)) return 0;
  if (product >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::uint64_t estimate_tokens(std::string_view text) { return estimate_tokens_for_words(count_words(text)); }

std::vector<TextChunk> split_by_size(std::uint64_t min_size, std::uint64_t max_size, std::string_view text) {
  std::vector<TextChunk> out;
  std::string buffer;
  std::uint64_t start = 0;
  auto emit = [&]() {
    // `start` advances by buffer lengths and leaves out the breaks between chunks, so offsets
    // drift: "AAA" and "BBB" cut at a blank line get 0 to 3 and 3 to 6, though "BBB" lies at 5.
    const auto length = buffer.size();
    out.push_back(make_chunk(std::string(text::trim_white_space(buffer)), std::nullopt, start, start + length));
    out.back().chunk_index = out.size() - 1;
    start += length;
  };
  std::size_t pos = 0;
  // `pos` may equal the size, when the text ends in a break; that round finds an empty paragraph.
  // The last round moves `pos` past the size, which ends the loop.
  while (pos <= text.size()) {
    auto cut = text.find("\n\n", pos);
    if (cut == std::string_view::npos) cut = text.size();
    const auto paragraph = text::trim_white_space(text.substr(pos, cut - pos));
    pos = cut + 2;
    if (paragraph.empty()) continue;
    if (buffer.empty()) {
      buffer.assign(paragraph);
    } else if (buffer.size() + paragraph.size() <= max_size || buffer.size() < min_size) {
      // A buffer too short to stand alone joins the paragraph after it, however long that is.
      buffer += "\n\n";
      buffer += paragraph;
    } else {
      emit();
      buffer.assign(paragraph);
    }
  }
  if (!buffer.empty()) {
    // A short remainder stands alone when there is no earlier chunk to take it.
    if (buffer.size() >= min_size || out.empty()) {
      emit();
    } else {
      append_to(out.back(), buffer, out.back().end_offset + buffer.size());
    }
  }
  return out;
}

std::vector<TextChunk> chunk_markdown(const ChunkerConfig& config, std::string_view text) {
  if (text.empty()) return {};
  const auto lines = split_lines(text);
  const auto headings = find_headings(lines);
  // Text returned here stays whole and untrimmed, with no heading even if it contains one.
  if (text.size() < config.min_size || (headings.empty() && text.size() <= config.max_size)) {
    return {make_chunk(std::string(text), std::nullopt, 0, text.size())};
  }
  if (headings.empty()) return split_by_size(config.min_size, config.max_size, text);

  std::size_t level_one = 0;
  for (const auto& h : headings) level_one += h.level == 1 ? 1 : 0;
  std::vector<const ChunkHeading*> boundaries;
  // A single level-1 heading is treated as a title and does not cut: "# T", an intro, "## A" and
  // "## B" give a preamble holding title and intro, then two sections. Levels 4 to 6 stay inside
  // their section.
  for (const auto& h : headings) {
    if (h.level == 2 || h.level == 3 || (h.level == 1 && level_one >= 2)) boundaries.push_back(&h);
  }
  if (boundaries.empty()) return split_by_size(config.min_size, config.max_size, text);

  std::vector<TextChunk> pieces;
  const std::size_t first_line = boundaries.front()->line_index;
  if (first_line > 0 && first_line < lines.size()) {
    auto preamble = std::string(text::trim_white_space(join_lines(lines, 0, first_line)));
    if (!preamble.empty()) {
      const auto length = preamble.size();
      pieces.push_back(make_chunk(std::move(preamble), std::nullopt, 0, length));
    }
  }
  for (std::size_t b = 0; b < boundaries.size(); ++b) {
    const std::size_t start = boundaries[b]->line_index;
    const std::size_t end = b + 1 < boundaries.size() ? boundaries[b + 1]->line_index : lines.size();
    if (start >= end || start >= lines.size()) continue;
    std::string section = join_lines(lines, start, end);
    const std::uint64_t offset = boundaries[b]->byte_offset;
    if (section.size() > config.max_size) {
      auto split = split_by_size(config.min_size, config.max_size, section);
      for (std::size_t i = 0; i < split.size(); ++i) {
        // The section's text includes its heading line, which ends up in the first part, so the
        // other parts carry no heading. split_by_size counts offsets from the section's start,
        // hence the shift below.
        if (i == 0) split[i].heading = boundaries[b]->text;
        split[i].start_offset += offset;
        split[i].end_offset += offset;
        pieces.push_back(std::move(split[i]));
      }
    } else {
      const auto length = section.size();
      pieces.push_back(make_chunk(std::move(section), boundaries[b]->text, offset, offset + length));
    }
  }
  auto chunks = merge_short(std::move(pieces), config.min_size, config.max_size);
  // split_by_size numbered its chunks per section and merging removed some, so the final positions
  // can be set only now.
  number(chunks);
  add_overlap(chunks, config);
  return chunks;
}

}  // namespace orvane::pipeline

#pragma once
// The heading-aware chunker: a post's Markdown cut into chunks at its level-2 and level-3 headings
// (level-1 too when the text has two or more), long sections split at paragraph breaks, and each chunk
// after the first led in by the last paragraphs of the one before it.
//
// No text is lost: a section, preamble or paragraph buffer shorter than `min_size` joins a neighbouring
// chunk instead of being dropped, so every word of the input is in some chunk. Sizes are UTF-8 bytes;
// cuts fall on line or paragraph breaks, the lead-in starts on a character boundary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::pipeline {

struct ChunkerConfig {
  std::uint64_t target_size = 450;  // not read by the chunker
  std::uint64_t min_size = 100;     // shorter pieces are merged, shorter texts are not cut
  std::uint64_t max_size = 2000;    // longer sections and texts are split by size
  float overlap_ratio = 0.15f;      // lead-in window = ratio × max_size bytes; 0 or less: none
};

struct TextChunk {
  std::string content;
  std::optional<std::string> heading;  // the heading of the section the chunk starts
  std::uint64_t chunk_index = 0;       // position in the result, from 0
  std::uint64_t start_offset = 0;      // approximate byte range in the chunked text (informational)
  std::uint64_t end_offset = 0;
  std::uint64_t word_count = 0;
  std::uint64_t token_count = 0;

  bool operator==(const TextChunk&) const = default;
};

// The chunks of `text`, in order; empty for an empty text. Never fails.
std::vector<TextChunk> chunk_markdown(const ChunkerConfig& config, std::string_view text);

// Paragraphs (cut at "\n\n", trimmed, empty ones skipped) gathered into chunks of at most `max_size`
// bytes (a longer paragraph stays whole); a buffer shorter than `min_size` joins the chunk after it,
// a short remainder the chunk before it. No heading on any chunk.
std::vector<TextChunk> split_by_size(std::uint64_t min_size, std::uint64_t max_size, std::string_view text);

// Runs of characters without Unicode White_Space.
std::uint64_t count_words(std::string_view text);
// trunc(float(words) × 1.3f), formed in 32-bit floating point (90 words give 116).
std::uint64_t estimate_tokens(std::string_view text);
std::uint64_t estimate_tokens_for_words(std::uint64_t words);

}  // namespace orvane::pipeline

// Arbitrary bytes through the HTML-to-Markdown conversion and the chunker: never a crash or a hang; the
// Markdown is valid UTF-8 with its heading index pointing at '#' lines; every word of the chunker's input,
// whether the Markdown or the raw bytes, is in some chunk, and the chunks are numbered in order.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pipeline/chunker.hpp"
#include "pipeline/markdown.hpp"

namespace {

using orvane::pipeline::ChunkerConfig;

// Words as the chunker counts them: runs of characters without White_Space, invalid bytes included.
std::set<std::string> words_of(std::string_view s) {
  std::set<std::string> words;
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < len) {
    int32_t next = i;
    UChar32 c;
    U8_NEXT(data, next, len, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      words.emplace(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = i;
    }
    i = next;
  }
  if (start >= 0) words.emplace(s.substr(static_cast<std::size_t>(start)));
  return words;
}

bool valid_utf8(std::string_view s) {
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(data, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

void check_chunks(const ChunkerConfig& config, std::string_view text) {
  const auto chunks = orvane::pipeline::chunk_markdown(config, text);
  std::set<std::string> found;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].chunk_index != i) std::abort();
    if (chunks[i].word_count != orvane::pipeline::count_words(chunks[i].content)) std::abort();
    found.merge(words_of(chunks[i].content));
  }
  for (const auto& word : words_of(text)) {
    if (!found.count(word)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto doc = orvane::pipeline::html_to_markdown(input);
  if (!valid_utf8(doc.markdown)) std::abort();
  for (const auto& heading : doc.headings) {
    if (heading.byte_offset >= doc.markdown.size() || doc.markdown[heading.byte_offset] != '#') std::abort();
    if (heading.level < 1 || heading.level > 6) std::abort();
  }
  const ChunkerConfig product{450, 100, 2000, 0.15f};
  const ChunkerConfig small{16, 8, 64, 0.25f};  // small sizes, so short inputs are cut too
  for (const auto* config : {&product, &small}) {
    check_chunks(*config, doc.markdown);
    check_chunks(*config, input);
  }
  return 0;
}

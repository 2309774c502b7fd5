#pragma once
// A generated corpus of WordPress posts as their rendered HTML: block comments, paragraphs with emphasis and
// links (some nested, some around images), headings, nested lists, tables, code, quotes and figures; sizes
// spread from 1 to 50 KB. The same seed gives the same corpus.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::bench {

// One post of about `target_bytes` bytes.
std::string generate_post(std::uint32_t seed, std::size_t target_bytes);
// `count` posts with sizes drawn log-uniformly from 1 KB to 50 KB.
std::vector<std::string> generate_corpus(std::uint32_t seed, std::size_t count);

std::size_t total_bytes(const std::vector<std::string>& docs);

}  // namespace orvane::bench

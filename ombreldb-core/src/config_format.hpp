#pragma once
// "config.json" of a collection: one JSON object, written as two-space-indented JSON on eight lines with no line
// feed after the closing brace (config_to_json), always whole (temporary file + rename).
//
//   "name"          string, the directory's name
//   "dimension"     unsigned integer, the vector length
//   "metric"        "Cosine", "Euclidean", "DotProduct", "Hamming" or "Jaccard" (case-sensitive)
//   "point_count"   unsigned integer; an open refuses more than vectors.idx holds (unless metadata_only)
//   "storage_mode"  "full", "sq8" or "binary"; absent: "full"
//   "metadata_only" boolean; absent: false
//
// The reader takes the members in any order, skips unknown ones, refuses duplicates, and also takes an array of
// four to six values in the order above. The file must be UTF-8 and at most kMaxFileSize bytes.

#include <array>
#include <cstdint>
#include <string_view>

namespace ombreldb::config_format {

inline constexpr const char* kFile = "config.json";
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 24;

// The members in the order they are written, which is also the order of the array form.
inline constexpr std::array<std::string_view, 6> kFields = {"name",        "dimension",    "metric",
                                                            "point_count", "storage_mode", "metadata_only"};

}  // namespace ombreldb::config_format

#pragma once
// A collection's fixed parameters and point count, kept in its `config.json`.

#include <cstdint>
#include <string>
#include <string_view>

#include "ombreldb/errors.hpp"

namespace ombreldb {

// How vectors are compared. The names are the JSON form (case-sensitive).
enum class DistanceMetric : std::uint8_t { Cosine = 0, Euclidean = 1, DotProduct = 2, Hamming = 3, Jaccard = 4 };

// Which vector representations a collection stores.
enum class StorageMode : std::uint8_t { Full = 0, Sq8 = 1, Binary = 2 };

std::string_view metric_name(DistanceMetric metric);      // "Cosine", "Euclidean", …
std::string_view storage_mode_name(StorageMode mode);     // "full", "sq8", "binary"

struct CollectionConfig {
  std::string name;
  std::uint64_t dimension = 0;
  DistanceMetric metric = DistanceMetric::Cosine;
  std::uint64_t point_count = 0;
  StorageMode storage_mode = StorageMode::Full;
  bool metadata_only = false;

  bool operator==(const CollectionConfig&) const = default;
};

// The exact `config.json` text: two-space indented JSON, eight lines, no line feed after the closing brace.
std::string config_to_json(const CollectionConfig& config);

// Reads `config.json` text. Refusals are Serialization errors "{message} at line {l} column {c}".
Result<CollectionConfig> config_from_json(std::string_view text);

}  // namespace ombreldb

#pragma once
// The engine's input record and search hit.

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombreldb {

// JSON values keep object members in ascending key order, which the payload log's text relies on.
using Json = nlohmann::json;

struct Point {
  std::uint64_t id = 0;
  std::vector<float> vector;     // empty in a metadata-only collection
  std::optional<Json> payload;
};

struct ScoredPoint {
  Point point;   // vector and payload as read back from the storages
  float score = 0.0f;
};

}  // namespace ombreldb

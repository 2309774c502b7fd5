#pragma once
// Reply records of the processing commands.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "replies/json_values.hpp"

namespace orvane {

struct ProcessResult {
  std::string site_id;
  std::uint32_t posts_processed = 0;
  std::uint32_t chunks_created = 0;
  std::uint32_t posts_skipped = 0;
  std::uint32_t chunks_embedded = 0;
  std::uint32_t chunks_failed = 0;
  std::optional<std::string> error;
};

struct ProcessingStatus {
  std::string site_id;
  std::int32_t total_posts = 0;
  std::int32_t posts_with_markdown = 0;
  std::int32_t posts_with_clean = 0;
  std::int32_t total_chunks = 0;
  std::int32_t embedded_chunks = 0;
  bool is_fully_processed = false;
  bool is_fully_embedded = false;
};

nlohmann::ordered_json to_json(const ProcessResult& result);
nlohmann::ordered_json to_json(const ProcessingStatus& status);

}  // namespace orvane

/*
 * Plain value records for the AI commands, each paired with a to_json overload that reply_value
 * can find by the record's type when it is nested in another reply.
 */
#pragma once
// Reply records of the AI settings, model list and API-key test commands.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "replies/json_values.hpp"

namespace orvane {

struct AiSettings {
  std::string provider;
  std::optional<std::string> embedding_model;
  std::optional<std::string> chat_model;
  // Tells only whether a key exists; the record has no field for the key itself.
  bool has_api_key = false;
};

struct AvailableModels {
  std::vector<std::string> embedding_models;
  std::vector<std::string> chat_models;
};

struct ApiKeyTestResult {
  bool success = false;
  std::optional<std::string> error;
};

nlohmann::ordered_json to_json(const AiSettings& settings);
nlohmann::ordered_json to_json(const AvailableModels& models);
nlohmann::ordered_json to_json(const ApiKeyTestResult& result);

}  // namespace orvane

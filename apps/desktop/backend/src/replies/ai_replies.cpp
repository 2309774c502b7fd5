#include "replies/ai_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const AiSettings& settings) {
  nlohmann::ordered_json j;
  j["provider"] = settings.provider;
  j["embedding_model"] = json_optional(settings.embedding_model);
  j["chat_model"] = json_optional(settings.chat_model);
  j["has_api_key"] = settings.has_api_key;
  return j;
}

nlohmann::ordered_json to_json(const AvailableModels& models) {
  nlohmann::ordered_json j;
  j["embedding_models"] = json_list(models.embedding_models);
  j["chat_models"] = json_list(models.chat_models);
  return j;
}

nlohmann::ordered_json to_json(const ApiKeyTestResult& result) {
  nlohmann::ordered_json j;
  j["success"] = result.success;
  j["error"] = json_optional(result.error);
  return j;
}

}  // namespace orvane

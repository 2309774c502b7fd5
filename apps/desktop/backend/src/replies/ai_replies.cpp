/*
 * Turns the AI command records into JSON objects through RecordWriter, whose call order fixes the
 * key order. Model lists become arrays, [] when empty, and absent optionals stay as null keys.
 */
#include "replies/ai_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const AiSettings& settings) {
  return RecordWriter()
      .field("provider", settings.provider)
      .field("embedding_model", settings.embedding_model)
      .field("chat_model", settings.chat_model)
      .field("has_api_key", settings.has_api_key)
      .done();
}

nlohmann::ordered_json to_json(const AvailableModels& models) {
  return RecordWriter()
      .field("embedding_models", models.embedding_models)
      .field("chat_models", models.chat_models)
      .done();
}

// The error key is written on success too, as null when unset.
nlohmann::ordered_json to_json(const ApiKeyTestResult& result) {
  return RecordWriter()
      .field("success", result.success)
      .field("error", result.error)
      .done();
}

}  // namespace orvane

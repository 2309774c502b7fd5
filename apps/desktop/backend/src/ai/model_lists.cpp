/*
 * Collects the model names a user can choose from, split into embedding and chat models. The three
 * list functions share one shape: a single GET through `get`, a check of the status, parsing, then
 * sorting the names found into the two lists. For OpenAI and Gemini, an empty key, a refusing
 * status or a one-sided result leads to the built-in lists, while transport and parse failures are
 * returned as errors. Ollama needs no key and reports a refusing status as an error.
 */
#include "ai/model_lists.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ai/vendor_http.hpp"
#include "base/http_client.hpp"

namespace orvane::ai {

namespace {

// std::string compares bytes without regard to locale, so upper case sorts first: "Zeta" comes
// before "alpha".
void sort_bytewise(std::vector<std::string>& names) { std::sort(names.begin(), names.end()); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// One GET under `timeout`; the error is the client's text (or the key's refusal), key redacted.
tl::expected<VendorReply, std::string> get(const std::string& url, tl::expected<http::Headers, std::string> headers,
                                           const ApiKey& key, std::chrono::milliseconds timeout) {
  // A refused key stops here, before a client exists; callers put the same "Failed to fetch
  // models: " in front of it as for a network failure.
  if (!headers) return tl::unexpected(std::move(headers.error()));
  http::Client client(timeout);
  http::Request request;
  request.url = url;
  request.headers = std::move(*headers);
  // The empty stop token can never request a stop, so `timeout` is the only bound on the wait.
  return send_request(client, std::move(request), {}, key);
}

}  // namespace

ModelLists default_model_lists(ProviderKind kind) {
  if (kind == ProviderKind::OpenAi)
    return {{"text-embedding-3-small", "text-embedding-3-large"}, {"gpt-5-mini", "gpt-4.1-mini", "gpt-4.1", "gpt-4o-mini"}};
  if (kind == ProviderKind::Gemini)
    return {{"text-embedding-004"}, {"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-2.0-flash"}};
  return {};
}

ModelLists default_model_lists(std::string_view word) {
  const auto kind = provider_of_word(word);
  return kind ? default_model_lists(*kind) : ModelLists{};
}

ModelLists anthropic_model_lists() {
  return {{"voyage-3-lite", "voyage-3", "voyage-code-3"},
          {"claude-haiku-4-5-20251001", "claude-sonnet-4-20250514", "claude-sonnet-4-6"}};
}

std::vector<std::string> ollama_embedding_models(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // From "llama3", "nomic-embed-text", "all-minilm" the last two are kept; a name matching several
  // parts is still added once.
  for (const auto& name : names)
    if (contains(name, "embed") || contains(name, "nomic") || contains(name, "minilm")) out.push_back(name);
  return out;
}

tl::expected<ModelLists, std::string> list_openai_models(const std::string& api_key, std::chrono::milliseconds timeout) {
  const ApiKey key("OpenAI", api_key);
  // A key refused for a control character does not count as empty, so it goes on to `get` and
  // comes back as an error rather than as the fallback lists.
  if (key.empty()) return default_model_lists(ProviderKind::OpenAi);
  auto reply = get(vendor_base_url(Vendor::OpenAi) + "/v1/models", key.header("Authorization", "Bearer "), key, timeout);
  if (!reply) return tl::unexpected("Failed to fetch models: " + reply.error());
  // A key the vendor rejects ends here too, so the caller sees the built-in lists and no error.
  if (!reply->success()) return default_model_lists(ProviderKind::OpenAi);
  auto json = parse_reply_json(*reply, key);
  if (!json) return tl::unexpected("Failed to parse response: " + json.error());
  const auto* data = find_path(*json, {"data"});
  if (!data || !data->is_array()) return tl::unexpected(std::string("Invalid response format"));

  ModelLists lists;
  for (const auto& model : *data) {
    std::string id = text_at(model, {"id"});
    // The embedding test comes first and settles the id. "text-embedding-3-small" goes to
    // embeddings and "gpt-4o" to chat, while "gpt-3.5-turbo-instruct" and "whisper-1" land in
    // neither list.
    if (contains(id, "embedding")) {
      lists.embedding_models.push_back(std::move(id));
    } else if ((id.starts_with("gpt-") || id.starts_with("o1")) && !contains(id, "instruct") && !contains(id, "vision")) {
      lists.chat_models.push_back(std::move(id));
    }
  }
  for (auto* list : {&lists.embedding_models, &lists.chat_models}) {
    // Sorting has to precede std::unique, which removes only neighbouring duplicates.
    sort_bytewise(*list);
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  // One empty list replaces both, so the vendor's names are never mixed with built-in ones.
  if (lists.embedding_models.empty() || lists.chat_models.empty()) return default_model_lists(ProviderKind::OpenAi);
  return lists;
}

tl::expected<ModelLists, std::string> list_gemini_models(const std::string& api_key, std::chrono::milliseconds timeout) {
  const ApiKey key("Gemini", api_key);
  if (key.empty()) return default_model_lists(ProviderKind::Gemini);
  // The key goes in a header: an address with the key in it could surface in error texts or proxies' logs.
  auto reply = get(vendor_base_url(Vendor::Gemini) + "/v1beta/models", key.header("x-goog-api-key"), key, timeout);
  if (!reply) return tl::unexpected("Failed to fetch models: " + reply.error());
  if (!reply->success()) return default_model_lists(ProviderKind::Gemini);
  auto json = parse_reply_json(*reply, key);
  if (!json) return tl::unexpected("Failed to parse response: " + json.error());
  const auto* models = find_path(*json, {"models"});
  if (!models || !models->is_array()) return tl::unexpected(std::string("Invalid response format"));

  ModelLists lists;
  for (const auto& model : *models) {
    std::string name = text_at(model, {"name"});
    // "models/" is 7 characters, so "models/gemini-2.5-flash" becomes "gemini-2.5-flash".
    // GeminiProvider adds the prefix itself, so a name kept with it would be sent with the prefix
    // doubled.
    if (name.starts_with("models/")) name.erase(0, 7);
    const auto* methods = find_path(model, {"supportedGenerationMethods"});
    if (!methods || !methods->is_array()) continue;
    bool embeds = false, generates = false;
    for (const auto& method : *methods) {
      if (!method.is_string()) continue;
      embeds = embeds || method == "embedContent";
      generates = generates || method == "generateContent";
    }
    // Copied rather than moved, because a model that supports both methods goes into both lists.
    if (embeds) lists.embedding_models.push_back(name);
    if (generates) lists.chat_models.push_back(name);
  }
  sort_bytewise(lists.embedding_models);
  sort_bytewise(lists.chat_models);
  if (lists.embedding_models.empty() || lists.chat_models.empty()) return default_model_lists(ProviderKind::Gemini);
  return lists;
}

tl::expected<ModelLists, std::string> list_ollama_models(std::chrono::milliseconds timeout) {
  const ApiKey no_key;
  auto reply = get(vendor_base_url(Vendor::Ollama) + "/api/tags", http::Headers{}, no_key, timeout);
  if (!reply) return tl::unexpected("Failed to connect to Ollama: " + reply.error() + ". Is Ollama running?");
  // default_model_lists has nothing for Ollama, so a refusal cannot be covered by fallback names.
  if (!reply->success()) return tl::unexpected(std::string("Ollama not responding. Make sure it's running."));
  auto json = parse_reply_json(*reply, no_key);
  if (!json) return tl::unexpected("Failed to parse response: " + json.error());
  const auto* models = find_path(*json, {"models"});
  if (!models || !models->is_array()) return tl::unexpected(std::string("Invalid response format"));

  std::vector<std::string> names;
  for (const auto& model : *models)
    if (const auto* name = find_path(model, {"name"}); name && name->is_string()) names.push_back(name->get<std::string>());
  sort_bytewise(names);
  ModelLists lists;
  // Has to run before `names` is moved into the chat list below. That list takes every installed
  // name, embedding models included, and stays empty when nothing is installed; only the embedding
  // list has a fallback.
  lists.embedding_models = ollama_embedding_models(names);
  if (lists.embedding_models.empty()) lists.embedding_models = {"nomic-embed-text", "all-minilm"};
  lists.chat_models = std::move(names);
  return lists;
}

}  // namespace orvane::ai

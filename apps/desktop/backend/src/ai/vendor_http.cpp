#include "ai/vendor_http.hpp"

#include <cstdint>
#include <cstdlib>

#include "base/http_status.hpp"
#include "base/lossy_utf8.hpp"
#include "base/url_parts.hpp"

namespace orvane::ai {

namespace {

const char* fixed_base_url(Vendor vendor) {
  switch (vendor) {
    case Vendor::OpenAi: return "https://api.openai.com";
    case Vendor::Anthropic: return "https://api.anthropic.com";
    case Vendor::Voyage: return "https://api.voyageai.com";
    case Vendor::Gemini: return "https://generativelanguage.googleapis.com";
    case Vendor::Ollama: return "http://127.0.0.1:11434";
  }
  return "";
}

#ifdef ORVANE_TESTING
const char* override_variable(Vendor vendor) {
  switch (vendor) {
    case Vendor::OpenAi: return "ORVANE_TEST_OPENAI_BASE_URL";
    case Vendor::Anthropic: return "ORVANE_TEST_ANTHROPIC_BASE_URL";
    case Vendor::Voyage: return "ORVANE_TEST_VOYAGE_BASE_URL";
    case Vendor::Gemini: return "ORVANE_TEST_GEMINI_BASE_URL";
    case Vendor::Ollama: return "ORVANE_TEST_OLLAMA_BASE_URL";
  }
  return "";
}

#endif

}  // namespace

std::string vendor_base_url(Vendor vendor) {
#ifdef ORVANE_TESTING
  // Only plain HTTP to this machine: keys never leave it, even from a test build.
  if (const char* value = std::getenv(override_variable(vendor)); value && is_loopback_http_url(value)) {
    std::string url(value);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  }
#endif
  return fixed_base_url(vendor);
}

tl::expected<VendorReply, std::string> send_request(const http::Client& client, http::Request request,
                                                    std::stop_token stop, const ApiKey& key) {
  request.follow_redirects = false;
  if (stop.stop_possible()) {
    if (stop.stop_requested()) return tl::unexpected(std::string("request abandoned"));
    request.on_progress = [stop](std::uint64_t, std::uint64_t) { return !stop.stop_requested(); };
  }
  auto response = client.send(request);
  if (!response) {
    if (stop.stop_requested()) return tl::unexpected(std::string("request abandoned"));
    return tl::unexpected(key.redact(std::move(response.error().message)));
  }
  return VendorReply{response->status, lossy_utf8_per_byte(response->body), response->body.size()};
}

tl::expected<VendorReply, std::string> post_json(const http::Client& client, const std::string& url,
                                                 http::Headers headers, const nlohmann::json& body,
                                                 std::stop_token stop, const ApiKey& key) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  request.headers.emplace_back("Content-Type", "application/json");
  // Callers' texts come from the web and from models: replace broken UTF-8 rather than throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return send_request(client, std::move(request), stop, key);
}

std::string vendor_error(std::string_view prefix, const VendorReply& reply, const ApiKey& key) {
  // Only the vendor's body can echo the key; the template and status stay whole whatever the key
  // looks like, so the retry loop still finds "429" or "Unauthorized" in them. Redacting before
  // the cut keeps a key that straddles it from leaving half of itself behind.
  return std::string(prefix) + " (" + http::status_text(reply.status) +
         "): " + bounded_excerpt(key.redact(reply.body), reply.body_bytes, kBodyExcerptLimit);
}

tl::expected<nlohmann::json, std::string> parse_reply_json(const VendorReply& reply, const ApiKey& key) {
  try {
    return nlohmann::json::parse(reply.body);
  } catch (const nlohmann::json::exception& e) {
    // The parser quotes the token it stopped in, which for an unterminated string is the rest of the body.
    std::string what = e.what();
    const std::size_t size = what.size();
    return tl::unexpected(std::string("error decoding response body: ") + bounded_excerpt(key.redact(std::move(what)), size, kBodyExcerptLimit));
  }
}

tl::expected<nlohmann::json, std::string> call_json(const http::Client& client, const std::string& url,
                                                    tl::expected<http::Headers, std::string> headers,
                                                    const nlohmann::json& body, std::string_view error_prefix,
                                                    std::stop_token stop, const ApiKey& key) {
  if (!headers) return tl::unexpected(std::move(headers.error()));
  auto reply = post_json(client, url, std::move(*headers), body, stop, key);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (!reply->success()) return tl::unexpected(vendor_error(error_prefix, *reply, key));
  return parse_reply_json(*reply, key);
}

const nlohmann::json* find_path(const nlohmann::json& root, std::initializer_list<std::string_view> steps) {
  const nlohmann::json* at = &root;
  for (auto step : steps) {
    if (step == "[0]") {
      if (!at->is_array() || at->empty()) return nullptr;
      at = &at->front();
    } else {
      if (!at->is_object()) return nullptr;
      auto it = at->find(step);
      if (it == at->end()) return nullptr;
      at = &*it;
    }
  }
  return at;
}

std::string text_at(const nlohmann::json& root, std::initializer_list<std::string_view> steps) {
  const auto* value = find_path(root, steps);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace orvane::ai

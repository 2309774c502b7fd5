#pragma once
// What the four providers and the model listing share about talking to a vendor: the fixed base
// addresses, JSON requests, the vendor error template with a bounded body excerpt, and keeping
// keys out of every text.
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "ai/api_key.hpp"
#include "base/bounded_excerpt.hpp"
#include "base/http_client.hpp"

namespace orvane::ai {

enum class Vendor { OpenAi, Anthropic, Voyage, Gemini, Ollama };

// Every provider request and every model-list request is bounded by this limit.
inline constexpr std::chrono::milliseconds kProviderTimeout{std::chrono::seconds(120)};

// The most bytes of a vendor's body (or of a decoding error quoting it) that an error text holds:
// those texts reach logs and job rows, and a vendor or proxy may answer megabytes.
inline constexpr std::size_t kBodyExcerptLimit = kExcerptLimit;

// The vendor's API base address without a trailing '/'. Release builds always answer the fixed
// public host (Ollama: this machine, port 11434). A test build may redirect a vendor to loopback
// through ORVANE_TEST_{OPENAI,ANTHROPIC,VOYAGE,GEMINI,OLLAMA}_BASE_URL; other addresses are ignored.
std::string vendor_base_url(Vendor vendor);

// How one request went, short of reading the reply.
struct VendorReply {
  long status = 0;
  std::string body;            // lossy UTF-8
  std::size_t body_bytes = 0;  // as received
  bool success() const { return status >= 200 && status < 300; }
};

// Sends `request` through `client`; a stop requested on `stop` aborts it within about a second
// (before sending, or at the client's next progress call). The error is the HTTP client's own text
// (never carrying the request address or headers) with `key` redacted.
tl::expected<VendorReply, std::string> send_request(const http::Client& client, http::Request request,
                                                    std::stop_token stop, const ApiKey& key);

// A POST of `body` (keys in ascending byte order) as "application/json" with `headers` added.
tl::expected<VendorReply, std::string> post_json(const http::Client& client, const std::string& url,
                                                 http::Headers headers, const nlohmann::json& body,
                                                 std::stop_token stop, const ApiKey& key);

// "{prefix} ({status with reason}): {body}", the body with `key` redacted and cut to a bounded excerpt.
std::string vendor_error(std::string_view prefix, const VendorReply& reply, const ApiKey& key);

// The reply body as JSON, or the decoding error text (key redacted, bounded).
tl::expected<nlohmann::json, std::string> parse_reply_json(const VendorReply& reply, const ApiKey& key);

// The one call path of every provider operation: POST `body` to `url`, then
//   no response            -> the HTTP client's text;
//   a status outside 2xx   -> `vendor_error(error_prefix, ...)`;
//   a body that is no JSON -> the decoding text;
//   otherwise              -> the parsed reply.
// `headers` is an error when the key was refused; nothing is sent then.
tl::expected<nlohmann::json, std::string> call_json(const http::Client& client, const std::string& url,
                                                    tl::expected<http::Headers, std::string> headers,
                                                    const nlohmann::json& body, std::string_view error_prefix,
                                                    std::stop_token stop, const ApiKey& key);

// Follows object keys, and "[0]" for the first element of a non-empty array; null where a step
// is missing or meets a value of another kind.
const nlohmann::json* find_path(const nlohmann::json& root, std::initializer_list<std::string_view> steps);

// The text at `steps`, or the empty text when it is missing or not a string.
std::string text_at(const nlohmann::json& root, std::initializer_list<std::string_view> steps);

}  // namespace orvane::ai

#pragma once
// What the four providers and the model listing share about talking to a vendor: the fixed base
// addresses, JSON requests, the vendor error template and keeping keys out of every text.
#include <chrono>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/http_client.hpp"

namespace orvane::ai {

enum class Vendor { OpenAi, Anthropic, Voyage, Gemini, Ollama };

// Every provider request is bounded by this limit (the model listing has none).
inline constexpr std::chrono::milliseconds kProviderTimeout{std::chrono::seconds(120)};

// The vendor's API base address without a trailing '/'. Release builds always answer the fixed
// public host (Ollama: this machine, port 11434). A test build may redirect a vendor to loopback
// through ORVANE_TEST_{OPENAI,ANTHROPIC,VOYAGE,GEMINI,OLLAMA}_BASE_URL; other addresses are ignored.
std::string vendor_base_url(Vendor vendor);

// "{code} {reason phrase}", or "{code} <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(long status);

// Invalid UTF-8 sequences replaced by U+FFFD, so the text can go into JSON replies and logs.
std::string lossy_utf8(std::string_view bytes);

// `text` with every occurrence of `secret` replaced; unchanged for an empty secret.
std::string redact(std::string text, std::string_view secret);

// How one request went, short of reading the reply.
struct VendorReply {
  long status = 0;
  std::string body;  // lossy UTF-8
  bool success() const { return status >= 200 && status < 300; }
};

// Sends `request` through `client`; a stop requested on `stop` aborts it. The error is the HTTP
// client's own text (never carrying the request address or headers) with `secret` redacted.
tl::expected<VendorReply, std::string> send_request(const http::Client& client, http::Request request,
                                                    std::stop_token stop, std::string_view secret);

// A POST of `body` (keys in ascending byte order) as "application/json" with `headers` added.
tl::expected<VendorReply, std::string> post_json(const http::Client& client, const std::string& url,
                                                 http::Headers headers, const nlohmann::json& body,
                                                 std::stop_token stop, std::string_view secret);

// "{prefix} ({status with reason}): {body}", with `secret` redacted from the body.
std::string vendor_error(std::string_view prefix, const VendorReply& reply, std::string_view secret);

// The reply body as JSON, or the decoding error text.
tl::expected<nlohmann::json, std::string> parse_reply_json(const VendorReply& reply, std::string_view secret);

// Follows object keys, and "[0]" for the first element of a non-empty array; null where a step
// is missing or meets a value of another kind.
const nlohmann::json* find_path(const nlohmann::json& root, std::initializer_list<std::string_view> steps);

// The text at `steps`, or the empty text when it is missing or not a string.
std::string text_at(const nlohmann::json& root, std::initializer_list<std::string_view> steps);

}  // namespace orvane::ai

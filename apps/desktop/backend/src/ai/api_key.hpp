#pragma once
// A vendor API key as the user typed it, made fit for a request header and kept out of every text
// that a vendor reply or the HTTP client produces.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/http_client.hpp"

namespace orvane::ai {

// `text` with every occurrence of each secret replaced by "[redacted]", in one pass from the left (at
// one place the longest secret wins); empty secrets are ignored.
std::string redact(std::string_view text, const std::vector<std::string>& secrets);
std::string redact(std::string_view text, std::string_view secret);

// "OpenAI", "Anthropic", "Gemini", "Voyage AI" for the key words "openai", "anthropic", "gemini",
// "voyage" (byte for byte); none for any other word.
std::optional<std::string_view> key_vendor_name(std::string_view key_word);

// `typed` without surrounding Unicode white space. Error "{vendor_name} API key contains a control
// character" when a control character (U+0000-U+001F, U+007F-U+009F) remains, so no key can add
// or end a header line.
tl::expected<std::string, std::string> check_api_key(std::string_view vendor_name, std::string_view typed);

// One key of one vendor. Sent trimmed; a key that `check_api_key` refuses is never sent. Redaction
// covers the key as typed, as sent, and as a JSON string in a vendor's reply spells it.
class ApiKey {
 public:
  // No key (Ollama): nothing to send, nothing to redact.
  ApiKey() = default;
  ApiKey(std::string_view vendor_name, std::string_view typed);

  // True when nothing is left after trimming.
  bool empty() const { return sent_.empty() && !refusal_; }

  // The one header `name` = "{prefix}{key}", or the refusal of `check_api_key`.
  tl::expected<http::Headers, std::string> header(std::string_view name, std::string_view prefix = {}) const;

  // `text` with every form of the key replaced by "[redacted]"; unchanged without a key.
  std::string redact(std::string text) const;

 private:
  std::string sent_;
  std::optional<std::string> refusal_;
  std::vector<std::string> forms_;  // longest first
};

}  // namespace orvane::ai

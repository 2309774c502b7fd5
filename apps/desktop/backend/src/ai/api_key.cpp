#include "ai/api_key.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace orvane::ai {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// C0 controls and DEL as bytes, C1 controls as their two-byte UTF-8 form.
bool has_control_character(std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < key.size()) {
      const auto next = static_cast<unsigned char>(key[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The key inside a JSON string as a vendor's serializer may write it (with and without \u escapes).
std::vector<std::string> json_spellings(const std::string& key) {
  std::vector<std::string> out;
  for (bool ascii : {false, true}) {
    std::string quoted = nlohmann::json(key).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
    out.push_back(quoted.substr(1, quoted.size() - 2));
  }
  return out;
}

}  // namespace

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  // Next known occurrence of each secret at or after `pos`; only stale entries are searched again,
  // so a short secret that matches often costs one scan of the text, not one per match.
  std::vector<std::size_t> next(secrets.size(), 0);
  std::vector<bool> searched(secrets.size(), false);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t best = none, best_len = 0;
    for (std::size_t k = 0; k < secrets.size(); ++k) {
      if (secrets[k].empty()) continue;
      if (!searched[k] || (next[k] != none && next[k] < pos)) {
        const auto found = text.find(secrets[k], pos);
        next[k] = found == std::string_view::npos ? none : found;
        searched[k] = true;
      }
      if (next[k] < best || (next[k] == best && next[k] != none && secrets[k].size() > best_len)) {
        best = next[k];
        best_len = secrets[k].size();
      }
    }
    if (best == none) break;
    out.append(text.substr(pos, best - pos));
    out.append(kRedacted);
    pos = best + best_len;
  }
  out.append(text.substr(pos));
  return out;
}

std::string redact(std::string_view text, std::string_view secret) {
  return redact(text, std::vector<std::string>{std::string(secret)});
}

std::optional<std::string_view> key_vendor_name(std::string_view key_word) {
  if (key_word == "openai") return "OpenAI";
  if (key_word == "anthropic") return "Anthropic";
  if (key_word == "gemini") return "Gemini";
  if (key_word == "voyage") return "Voyage AI";
  return std::nullopt;
}

tl::expected<std::string, std::string> check_api_key(std::string_view vendor_name, std::string_view typed) {
  const std::string_view trimmed = text::trim_white_space(typed);
  if (has_control_character(trimmed))
    return tl::unexpected(std::string(vendor_name) + " API key contains a control character");
  return std::string(trimmed);
}

ApiKey::ApiKey(std::string_view vendor_name, std::string_view typed) {
  auto checked = check_api_key(vendor_name, typed);
  if (checked) {
    sent_ = std::move(*checked);
  } else {
    refusal_ = std::move(checked.error());
  }
  forms_.emplace_back(typed);
  // A refused key is never sent, but its trimmed form is what a user would recognise in a text.
  std::string trimmed(text::trim_white_space(typed));
  for (auto& spelling : json_spellings(trimmed)) forms_.push_back(std::move(spelling));
  forms_.push_back(std::move(trimmed));
  std::sort(forms_.begin(), forms_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms_.erase(std::unique(forms_.begin(), forms_.end()), forms_.end());
  std::erase_if(forms_, [](const std::string& f) { return f.empty(); });
}

tl::expected<http::Headers, std::string> ApiKey::header(std::string_view name, std::string_view prefix) const {
  if (refusal_) return tl::unexpected(*refusal_);
  return http::Headers{{std::string(name), std::string(prefix) + sent_}};
}

std::string ApiKey::redact(std::string text) const {
  if (forms_.empty()) return text;
  return ai::redact(text, forms_);
}

}  // namespace orvane::ai

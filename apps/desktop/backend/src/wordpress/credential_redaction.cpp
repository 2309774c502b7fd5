#include "wordpress/credential_redaction.hpp"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/html_entities.hpp"
#include "base/percent_coding.hpp"
#include "base/unicode_text.hpp"

namespace orvane::wp {

namespace {

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text with one kind of escaping undone, and for each of its bytes (and its end) where that byte's
// spelling starts in the original, so that a secret found in it can be cut out of the original.
struct Unescaped {
  std::string text;
  std::vector<std::size_t> from;

  void put(std::string_view bytes, std::size_t origin) {
    for (char c : bytes) {
      text += c;
      from.push_back(origin);
    }
  }
};

// Reads an escape at `s[i]`: its decoded bytes and its length in `s`; 0 when there is none.
using EscapeReader = std::size_t (*)(std::string_view s, std::size_t i, std::string& decoded);

std::size_t percent_escape(std::string_view s, std::size_t i, std::string& decoded) {
  const auto byte = percent_escape_at(s, i);
  if (!byte) return 0;
  decoded = std::string(1, static_cast<char>(*byte));
  return 3;
}

// Form encoding: also "+" for a blank.
std::size_t form_escape(std::string_view s, std::size_t i, std::string& decoded) {
  if (s[i] != '+') return percent_escape(s, i, decoded);
  decoded = " ";
  return 1;
}

std::size_t json_escape(std::string_view s, std::size_t i, std::string& decoded) {
  if (s[i] != '\\' || i + 1 >= s.size()) return 0;
  const char c = s[i + 1];
  const char* simple = "\"\\/bfnrt";
  const char* meant = "\"\\/\b\f\n\r\t";
  if (const char* at = std::strchr(simple, c); at && c) {
    decoded = std::string(1, meant[at - simple]);
    return 2;
  }
  auto unit = [&](std::size_t at) -> int {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      if (hex_digit(s[k]) < 0) return -1;
      v = v * 16 + hex_digit(s[k]);
    }
    return v;
  };
  const int first = unit(i);
  if (first < 0) return 0;
  decoded.clear();
  if (first >= 0xD800 && first < 0xDC00) {
    const int second = unit(i + 6);
    if (second >= 0xDC00 && second < 0xE000) {
      text::append_utf8(decoded, 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                               (static_cast<std::uint32_t>(second) - 0xDC00));
      return 12;
    }
  }
  text::append_utf8(decoded, static_cast<std::uint32_t>(first));
  return 6;
}

std::size_t html_entity(std::string_view s, std::size_t i, std::string& decoded) {
  std::uint32_t cp = 0;
  const std::size_t used = html::read_character_reference(s, i, cp);
  if (used == 0) return 0;
  decoded.clear();
  text::append_utf8(decoded, cp);
  return used;
}

Unescaped unescape(std::string_view s, EscapeReader read) {
  Unescaped out;
  std::string decoded;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t used = read ? read(s, i, decoded) : 0;
    if (used) {
      out.put(decoded, i);
      i += used;
    } else {
      out.put(s.substr(i, 1), i);
      ++i;
    }
  }
  out.from.push_back(s.size());
  return out;
}

// Cuts every spelling of each secret out of `text`: as it is, percent-encoded, JSON-escaped or
// written with HTML entities (any mix of escaped and plain characters within one of those).
void redact_secrets(std::string& text, const std::vector<std::string>& secrets) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (EscapeReader reader : {EscapeReader{nullptr}, EscapeReader{percent_escape}, EscapeReader{form_escape},
                              EscapeReader{json_escape}, EscapeReader{html_entity}}) {
    const Unescaped view = unescape(text, reader);
    for (const auto& secret : secrets) {
      if (secret.empty()) continue;
      for (auto at = view.text.find(secret); at != std::string::npos; at = view.text.find(secret, at + 1)) {
        // The cut ends where the spelling of the secret's last byte ends (an escape may spell several bytes).
        std::size_t next = at + secret.size();
        while (view.from[next] == view.from[next - 1] && next < view.text.size()) ++next;
        cuts.emplace_back(view.from[at], view.from[next]);
      }
    }
  }
  if (cuts.empty()) return;
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged{cuts.front()};
  for (const auto& cut : cuts) {
    if (cut.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, cut.second);
    } else {
      merged.push_back(cut);
    }
  }
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) text.replace(it->first, it->second - it->first, "[redacted]");
}

// An Authorization header or field, echoed in any spelling: its value goes, up to the end of the token.
const RE2& echoed_authorization() {
  static const RE2 pattern(
      R"((?i)(authorization[\]"']*\s*(?:=>|:|=)\s*["']?(?:(?:basic|bearer|digest)\s+)?)[^\s"'<>,;&]+)");
  return pattern;
}

}  // namespace

std::string without_credentials(std::string_view body, std::string_view username, std::string_view password) {
  std::string text(body);
  // WordPress accepts an application password with its blanks removed: that spelling is the live
  // credential too. Each one also goes alone and inside the Basic value, Base64-encoded.
  std::string packed(password);
  std::erase(packed, ' ');
  std::vector<std::string> secrets;
  for (const std::string& pw : {std::string(password), packed}) {
    secrets.push_back(pw);
    secrets.push_back(base64(pw));
    secrets.push_back(base64(std::string(username) + ":" + pw));
  }
  redact_secrets(text, secrets);
  RE2::GlobalReplace(&text, echoed_authorization(), R"(\1[redacted])");
  return text;
}

}  // namespace orvane::wp

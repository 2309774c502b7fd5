#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace orvane::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // Thread-safe and idempotent; it fails only when no random source exists, which verification
  // does not need, so the outcome is not consulted.
  if (sodium_init() < 0) return;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

tl::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text, std::size_t max_size) {
  std::vector<std::uint8_t> out(max_size + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return tl::unexpected(std::string("not valid Base64"));
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file, "\r\n" or "\n" separated, a final empty line dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The file text inside the outer Base64 layer.
tl::expected<std::string, std::string> unwrap_file(std::string_view base64_file, std::string_view what) {
  // A minisign file is a few hundred bytes; anything much larger is not one.
  auto bytes = decode_base64(trim(base64_file), 4096);
  if (!bytes) return tl::unexpected(fmt::format("the {} is not Base64 text", what));
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

tl::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
  auto file = unwrap_file(base64_file, "public key");
  if (!file) return tl::unexpected(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return tl::unexpected(std::string("the public key is not a minisign public-key file"));
  auto raw = decode_base64(trim(lines[1]), 42);
  if (!raw || raw->size() != 42) return tl::unexpected(std::string("the public key line is not a minisign key"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return tl::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_file) {
  auto file = unwrap_file(base64_file, "signature");
  if (!file) return tl::unexpected(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return tl::unexpected(std::string("the signature is not a minisign signature file"));
  auto raw = decode_base64(trim(lines[1]), 74);
  if (!raw || raw->size() != 74) return tl::unexpected(std::string("the signature line is not a minisign signature"));
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return tl::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(trim(lines[3]), 64);
  if (!global || global->size() != 64)
    return tl::unexpected(std::string("the trusted comment's signature is not a minisign signature"));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

tl::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                std::string_view data) {
  ensure_sodium();
  if (key.key_id != signature.key_id) {
    return tl::unexpected(fmt::format("the release was signed with key {}, not with the configured key {}",
                                      key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int verified = -1;
  if (signature.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    crypto_generichash_update(&state, bytes, data.size());
    crypto_generichash_final(&state, hash, sizeof hash);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (verified != 0) return tl::unexpected(std::string("the signature does not match the downloaded file"));

  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return tl::unexpected(std::string("the signature's trusted comment has been altered"));
  return {};
}

}  // namespace orvane::updater

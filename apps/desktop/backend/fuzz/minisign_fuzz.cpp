// libFuzzer target of the minisign readers. Each input is read as given (the Base64 of a file, as the settings
// and the manifest carry it) and as the file text itself. Whatever it holds, the readers answer without a crash;
// a signature they accept is checked against a fixed key over fixed bytes, and verification succeeds only when
// libsodium, asked directly, agrees that both signatures hold; it never holds for other bytes.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.hpp"

namespace {

using orvane::updater::MinisignPublicKey;
using orvane::updater::MinisignSignature;

void require(bool ok) {
  if (!ok) std::abort();
}

// The key the seed signatures (corpus/minisign/) were made with, and the bytes they sign.
constexpr std::string_view kKeyFile =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzdCNzFBNTVBQjY2NzI2MwpSV1JqY21hclZScTNOektqN1BFVzNtcHpY"
    "UEVmNTJJeTZJRW43YzFoNVdSN0VLdDVVRFRTTVRBeAo=";
constexpr std::string_view kData = "orvane release bytes\n";

const MinisignPublicKey& fixed_key() {
  static const MinisignPublicKey key = [] {
    auto parsed = orvane::updater::parse_minisign_public_key(kKeyFile);
    require(parsed.has_value());
    return *parsed;
  }();
  return key;
}

std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Both signatures checked with libsodium alone.
bool sodium_agrees(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  if (key.key_id != sig.key_id) return false;
  std::vector<unsigned char> message(data.begin(), data.end());
  if (sig.prehashed) {
    message.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return false;
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) == 0;
}

void read(std::string_view base64_file) {
  if (auto key = orvane::updater::parse_minisign_public_key(base64_file)) {
    require(orvane::updater::key_id_text(key->key_id).size() == 16);
  } else {
    require(!key.error().empty());
  }
  auto sig = orvane::updater::parse_minisign_signature(base64_file);
  if (!sig) {
    require(!sig.error().empty());
    return;
  }
  auto verified = orvane::updater::verify_minisign(fixed_key(), *sig, kData);
  require(verified.has_value() == sodium_agrees(fixed_key(), *sig, kData));
  if (verified) {
    require(!orvane::updater::verify_minisign(fixed_key(), *sig, std::string(kData) + "x"));
    require(!orvane::updater::verify_minisign(fixed_key(), *sig, kData.substr(1)));
  } else {
    require(!verified.error().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  require(sodium_init() >= 0);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  read(input);
  read(base64_of(input));
  return 0;
}

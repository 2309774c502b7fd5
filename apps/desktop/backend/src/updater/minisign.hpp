#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519; BLAKE2b-512 prehash).
//
// Both are given as Base64 of the whole minisign file, the way the updater settings carry the
// public key and the release manifest carries a signature:
//   public key file:  "untrusted comment: …\n" Base64("Ed" ‖ key id[8] ‖ public key[32])
//   signature file:   "untrusted comment: …\n" Base64(alg[2] ‖ key id[8] ‖ signature[64])
//                     "\ntrusted comment: …\n" Base64(global signature[64])
// alg "ED" signs the BLAKE2b-512 hash of the file, legacy "Ed" the file itself; the global
// signature covers signature[64] ‖ the trusted comment's text, so the comment cannot be changed.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace orvane::updater {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as the minisign command prints it (upper-case hex of the bytes in reverse order).
std::string key_id_text(const MinisignKeyId& id);

tl::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file);
tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_file);

// Succeeds only when the key ids match, the signature covers exactly `data` and the global
// signature covers the trusted comment; the error says which check failed.
tl::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                std::string_view data);

}  // namespace orvane::updater

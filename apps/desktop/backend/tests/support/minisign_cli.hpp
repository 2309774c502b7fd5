#pragma once
// Release signing with Debian's `minisign` command, as the release process does it: a key pair
// made for the test (no password), signatures of release files in either algorithm.
#include <filesystem>
#include <string>

#include "support/test_files.hpp"
#include "support/app_fixture.hpp"

namespace orvane::testing {

class MinisignKey {
 public:
  // Runs `minisign -G -W` in a directory of its own.
  MinisignKey();

  // Base64 of the public-key file, as UpdaterSettings.pubkey holds it.
  std::string public_key() const { return base64_of(public_key_file()); }
  std::string public_key_file() const { return read_file(dir_.path() / "key.pub"); }

  struct Options {
    bool legacy = false;               // "Ed" instead of the prehashed "ED"
    std::string trusted_comment;       // empty: minisign's default
  };
  // The text of the .minisig file for `bytes`.
  std::string signature_file(const std::string& bytes, const Options& options) const;
  std::string signature_file(const std::string& bytes) const { return signature_file(bytes, Options{}); }

 private:
  TempDir dir_;
  mutable int next_file_ = 0;
};

}  // namespace orvane::testing

/*
 * Streams whole files in binary mode, so that bytes pass unchanged, and encodes text through
 * libsodium.
 */
#include "support/test_files.hpp"

#include <sodium.h>

#include <fstream>
#include <sstream>

namespace orvane::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string base64_of(const std::string& text) {
  // The length macro counts the terminating NUL too: 3 bytes need 4 characters, so 5 are
  // allocated.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace orvane::testing

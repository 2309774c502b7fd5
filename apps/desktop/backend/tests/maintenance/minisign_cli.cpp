/*
 * Makes signed test files by running the external minisign program through the shell. Constructing
 * a MinisignKey creates a passwordless key pair in its own directory, and signature_file then
 * writes the given bytes to a numbered file there, signs it with that key and returns the text of
 * the .minisig file left beside it. A command that exits with a non-zero status becomes an
 * exception.
 */
#include "maintenance/minisign_cli.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::testing {

namespace {

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// With input from /dev/null the command cannot wait for someone to type, and with its output
// discarded the exception carries just the command line.
void run(const std::string& command) {
  const std::string full = command + " </dev/null >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

}  // namespace

std::string base64_of(const std::string& text) {
  // The macro counts the terminating NUL as well: three bytes of text need 5, four characters and
  // the NUL.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

MinisignKey::MinisignKey() {
  run("minisign -G -W -p " + quoted(dir_.path() / "key.pub") + " -s " + quoted(dir_.path() / "key.sec"));
}

std::string MinisignKey::signature_file(const std::string& bytes, const Options& options) const {
  // The counter gives each call a file of its own, so earlier signatures are not overwritten.
  const auto file = dir_.path() / ("release-" + std::to_string(next_file_++));
  write_file(file, bytes);
  std::string command = "minisign -S -s " + quoted(dir_.path() / "key.sec") + " -m " + quoted(file);
  if (options.legacy) command += " -l";
  if (!options.trusted_comment.empty()) command += " -t '" + options.trusted_comment + "'";
  run(command);
  return read_file(file.string() + ".minisig");
}

}  // namespace orvane::testing

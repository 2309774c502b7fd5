/*
 * Drives the minisign command through the shell to make a key pair in a temporary directory and
 * sign bytes with it, throwing when a command fails.
 */
#include "support/minisign_cli.hpp"

#include <cstdlib>
#include <stdexcept>

namespace orvane::testing {

namespace {

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& command) {
  // With stdin at /dev/null a prompt cannot hang the test.
  const std::string full = command + " </dev/null >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

}  // namespace

MinisignKey::MinisignKey() {
  run("minisign -G -W -p " + quoted(dir_.path() / "key.pub") + " -s " + quoted(dir_.path() / "key.sec"));
}

std::string MinisignKey::signature_file(const std::string& bytes, const Options& options) const {
  // The counter gives each call its own file, release-0 then release-1, so earlier signatures are
  // not overwritten.
  const auto file = dir_.path() / ("release-" + std::to_string(next_file_++));
  write_file(file, bytes);
  std::string command = "minisign -S -s " + quoted(dir_.path() / "key.sec") + " -m " + quoted(file);
  if (options.legacy) command += " -l";
  if (!options.trusted_comment.empty()) command += " -t '" + options.trusted_comment + "'";
  run(command);
  // Without an output option minisign puts the signature beside the signed file, with .minisig
  // appended.
  return read_file(file.string() + ".minisig");
}

}  // namespace orvane::testing

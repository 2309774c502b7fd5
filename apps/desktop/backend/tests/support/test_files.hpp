#pragma once
// Whole-file reads and writes, and Base64.
#include <filesystem>
#include <string>

namespace orvane::testing {

std::string read_file(const std::filesystem::path& path);
// Creates or truncates the file.
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Base64 (original alphabet, padded) of `text`, the form the updater settings and the manifest
// give minisign files in.
std::string base64_of(const std::string& text);

}  // namespace orvane::testing

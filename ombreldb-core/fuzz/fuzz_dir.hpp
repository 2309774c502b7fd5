#pragma once
// One private scratch directory per fuzzing process, removed when the process exits.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ombreldb::fuzz {

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombreldb-fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::path made(pattern);
    static const std::filesystem::path for_exit = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(for_exit, ec);
    });
    return made;
  }();
  return dir;
}

}  // namespace ombreldb::fuzz

/*
 * Gives tests a self-deleting directory, repeatable random vectors, and whole-file reads and
 * writes. The integer helpers work on byte vectors in little-endian order whatever the host, so a
 * test can read a saved file, patch a field by offset and write it back.
 */
#pragma once
// Shared helpers of the index tests: temporary directories, random vectors and raw file access.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace ombreldb::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and it
    // creates the directory itself.
    std::string pattern = (std::filesystem::temp_directory_path() / "ombreldb-index-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty vector.
inline std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void put_u64(std::vector<unsigned char>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Overwrites in place; the bytes from at to at + 3 must already exist.
inline void set_u32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void set_u64(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint64_t get_u64(const std::vector<unsigned char>& bytes, std::size_t at) {
  std::uint64_t v = 0;
  // Starts from the highest byte, so the byte at the lowest address ends up least significant.
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + i];
  return v;
}

// The same seed repeats the same vectors, and values of both signs make negative cosines possible.
inline std::vector<std::vector<float>> random_vectors(std::size_t count, std::size_t dim, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<std::vector<float>> out(count, std::vector<float>(dim));
  for (auto& v : out) {
    for (float& x : v) x = dist(rng);
  }
  return out;
}

}  // namespace ombreldb::testing

#pragma once
// Small RAII file handles and buffered readers/writers over POSIX descriptors, with little-endian helpers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ombreldb/errors.hpp"

namespace ombreldb {

// Owns one file descriptor. Not copyable.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // flags as for open(2); O_CLOEXEC is added.
  static IoResult<FileHandle> open(const std::filesystem::path& path, int flags, unsigned mode = 0644);

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  IoResult<std::uint64_t> size() const;
  IoResult<void> write_all(const void* data, std::size_t size) const;
  // Reads exactly `size` bytes at `offset`; a short file gives UnexpectedEof.
  IoResult<void> read_exact_at(void* data, std::size_t size, std::uint64_t offset) const;
  IoResult<void> truncate(std::uint64_t size) const;
  IoResult<void> sync() const;

 private:
  int fd_ = -1;
};

// Sequential reader with its own buffer; tracks the position.
class BufferedReader {
 public:
  BufferedReader(const FileHandle& file, std::uint64_t start, std::size_t buffer_size = 8192);

  // Reads exactly `size` bytes; fewer available gives UnexpectedEof (the position is then unspecified).
  IoResult<void> read_exact(void* out, std::size_t size);
  // Skips `size` bytes without reading them (may move past the end of the file).
  void skip(std::uint64_t size);
  std::uint64_t position() const { return position_; }

 private:
  const FileHandle& file_;
  std::vector<char> buffer_;
  std::uint64_t file_pos_;   // file offset of buffer_[0]
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t position_;
};

// Appending writer with its own buffer. The caller serialises access.
class BufferedAppender {
 public:
  BufferedAppender(FileHandle file, std::size_t buffer_size = 8192) : file_(std::move(file)), buffer_(buffer_size) {}
  ~BufferedAppender();
  BufferedAppender(BufferedAppender&&) = default;

  IoResult<void> append(const void* data, std::size_t size);
  IoResult<void> flush();
  std::size_t buffered() const { return used_; }
  const FileHandle& file() const { return file_; }

 private:
  FileHandle file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

inline void put_u32_le(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put_u64_le(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t get_u32_le(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t get_u64_le(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void put_f32_le(unsigned char* p, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_u32_le(p, bits);
}
inline float get_f32_le(const unsigned char* p) {
  std::uint32_t bits = get_u32_le(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Creates a directory and its missing parents.
IoResult<void> make_directories(const std::filesystem::path& dir);

}  // namespace ombreldb

#pragma once
// Buffered little-endian reader for the index files. It knows the file's size, so a loader can check every count
// against the bytes that remain before it allocates anything; a read past the end fails with UnexpectedEof.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "ombreldb/errors.hpp"

namespace ombreldb {

class IndexFileReader {
 public:
  // Large enough that reading a graph file of many small lists costs few system calls.
  static constexpr std::size_t kBufferSize = 256 * 1024;

  // Opens `path`; a missing file fails with NotFound, other failures with the system error.
  static IoResult<IndexFileReader> open(const std::filesystem::path& path);

  IndexFileReader(IndexFileReader&& other) noexcept;
  IndexFileReader& operator=(IndexFileReader&&) = delete;
  IndexFileReader(const IndexFileReader&) = delete;
  ~IndexFileReader();

  std::uint64_t remaining() const { return size_ - position_; }

  IoResult<std::uint32_t> read_u32();
  IoResult<std::uint64_t> read_u64();
  // Reads exactly `size` bytes.
  IoResult<void> read_bytes(void* out, std::size_t size);
  // Reads `count` little-endian f32 values.
  IoResult<void> read_f32s(float* out, std::size_t count);
  IoResult<void> read_u32s(std::uint32_t* out, std::size_t count);

 private:
  IndexFileReader(int fd, std::uint64_t size);
  IoResult<void> refill();

  int fd_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;  // bytes handed out so far
  std::vector<unsigned char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace ombreldb

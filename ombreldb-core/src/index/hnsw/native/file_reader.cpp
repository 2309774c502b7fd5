/*
 * Reads index files front to back through one buffer, turning little-endian bytes into native
 * integers and floats. The typed reads all go through read_bytes, which drains the buffer, refills
 * it when empty, and keeps the position that remaining() relies on. The object owns its descriptor
 * and closes it on destruction.
 */
#include "index/hnsw/native/file_reader.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombreldb {

IoResult<IndexFileReader> IndexFileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the code of the fstat failure is saved first.
    const int code = errno;
    ::close(fd);
    return fail(IoError::from_errno(code));
  }
  // Opening a directory read-only can succeed, and st_size measures readable content only for a
  // regular file, which remaining() depends on.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(IoError::invalid_data(path.filename().string() + " is not a regular file"));
  }
  return IndexFileReader(fd, static_cast<std::uint64_t>(st.st_size));
}

IndexFileReader::IndexFileReader(int fd, std::uint64_t size) : fd_(fd), size_(size), buffer_(kBufferSize) {}

// The buffer bounds are offsets, not pointers, so they stay valid for the moved buffer. The
// source's descriptor becomes -1 so that only one object closes it.
IndexFileReader::IndexFileReader(IndexFileReader&& other) noexcept
    : fd_(other.fd_),
      size_(other.size_),
      position_(other.position_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_) {
  other.fd_ = -1;
}

IndexFileReader::~IndexFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Discards whatever the buffer held, so it may be called only once that is used up. A failure
// leaves the buffer empty.
IoResult<void> IndexFileReader::refill() {
  begin_ = 0;
  end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    if (n == 0) return fail(IoError::unexpected_eof());
    end_ = static_cast<std::size_t>(n);
    return {};
  }
}

IoResult<void> IndexFileReader::read_bytes(void* out, std::size_t size) {
  auto* dst = static_cast<unsigned char*>(out);
  while (size > 0) {
    if (begin_ == end_) {
      // Large reads bypass the buffer.
      if (size >= buffer_.size()) {
        // Reached only with an empty buffer, so no buffered bytes are skipped. A short read just
        // loops for the rest.
        const ssize_t n = ::read(fd_, dst, size);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(IoError::from_errno(errno));
        }
        if (n == 0) return fail(IoError::unexpected_eof());
        dst += n;
        size -= static_cast<std::size_t>(n);
        position_ += static_cast<std::uint64_t>(n);
        continue;
      }
      auto r = refill();
      if (!r) return r;
    }
    // A value may straddle two refills: with 3 bytes left, an 8-byte read takes 3, refills, then
    // takes 5.
    const std::size_t take = std::min(size, end_ - begin_);
    std::memcpy(dst, buffer_.data() + begin_, take);
    begin_ += take;
    dst += take;
    size -= take;
    position_ += take;
  }
  return {};
}

IoResult<std::uint32_t> IndexFileReader::read_u32() {
  unsigned char b[4];
  auto r = read_bytes(b, 4);
  if (!r) return fail(r.error());
  // Each byte is widened before shifting, since a plain byte promotes to int and a high one
  // shifted by 24 would reach the sign bit. Bytes 1, 2, 0, 0 give 1 + 512 = 513.
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

IoResult<std::uint64_t> IndexFileReader::read_u64() {
  unsigned char b[8];
  auto r = read_bytes(b, 8);
  if (!r) return fail(r.error());
  std::uint64_t v = 0;
  // Starts at the last byte, the most significant, so each earlier byte is shifted in below it.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

IoResult<void> IndexFileReader::read_u32s(std::uint32_t* out, std::size_t count) {
  auto r = read_bytes(out, count * 4);
  if (!r) return r;
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) out[i] = __builtin_bswap32(out[i]);
  }
  return {};
}

IoResult<void> IndexFileReader::read_f32s(float* out, std::size_t count) {
  static_assert(sizeof(float) == 4);
  auto r = read_bytes(out, count * 4);
  if (!r) return r;
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) {
      // The swap is done on the integer form, so the bytes are reordered without any numeric
      // conversion.
      out[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(out[i])));
    }
  }
  return {};
}

}  // namespace ombreldb

/*
 * Wraps POSIX descriptors in an owning handle and puts a buffered reader and a buffered appender
 * on top. System call failures come back as IoResult errors, and interrupted opens, reads and
 * writes are retried. The reader keeps its own position and uses pread, leaving the descriptor's
 * offset alone, while the appender writes at wherever the descriptor stands.
 */
#include "storage/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombreldb {

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<FileHandle> FileHandle::open(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::from_errno(errno));
  return FileHandle(fd);
}

IoResult<std::uint64_t> FileHandle::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> FileHandle::write_all(const void* data, std::size_t size) const {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// pread neither uses nor moves the descriptor's offset, so calls on one handle do not disturb each
// other's position.
IoResult<void> FileHandle::read_exact_at(void* data, std::size_t size, std::uint64_t offset) const {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    if (n == 0) return fail(IoError::unexpected_eof());
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Cuts the file or extends it with zeros. The check comes first because a larger value would not
// fit off_t.
IoResult<void> FileHandle::truncate(std::uint64_t size) const {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(IoError::invalid_input("file too large"));
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(IoError::from_errno(errno));
  return {};
}

IoResult<void> FileHandle::sync() const {
  if (::fsync(fd_) != 0) return fail(IoError::from_errno(errno));
  return {};
}

// Keeps a reference to the handle, which must outlive the reader.
BufferedReader::BufferedReader(const FileHandle& file, std::uint64_t start, std::size_t buffer_size)
    : file_(file), buffer_(buffer_size), file_pos_(start), position_(start) {}

// A read may span refills: after an 8-byte header and 511 entries of 16 bytes, an 8192-byte buffer
// has 8 bytes left, so the next entry takes those and the rest from offset 8192.
IoResult<void> BufferedReader::read_exact(void* out, std::size_t size) {
  char* dst = static_cast<char*>(out);
  while (size > 0) {
    if (begin_ == end_) {
      // Refills from the logical position, which skip may have moved beyond the old buffer.
      file_pos_ = position_;
      begin_ = end_ = 0;
      ssize_t n;
      do {
        n = ::pread(file_.fd(), buffer_.data(), buffer_.size(), static_cast<off_t>(file_pos_));
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(IoError::from_errno(errno));
      if (n == 0) return fail(IoError::unexpected_eof());
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t take = std::min(size, end_ - begin_);
    std::memcpy(dst, buffer_.data() + begin_, take);
    begin_ += take;
    dst += take;
    size -= take;
    position_ += take;
  }
  return {};
}

// With 100 bytes buffered, skipping 40 stays in the buffer; skipping 300 empties it, and the next
// read refills at the new position.
void BufferedReader::skip(std::uint64_t size) {
  std::uint64_t in_buffer = end_ - begin_;
  if (size <= in_buffer) {
    begin_ += static_cast<std::size_t>(size);
  } else {
    begin_ = end_ = 0;
  }
  position_ += size;
}

BufferedAppender::~BufferedAppender() {
  // A moved-from appender keeps its old count but has no valid descriptor, so it must not flush.
  // Errors are lost here; call flush first to see them.
  if (file_.valid()) (void)flush();
}

IoResult<void> BufferedAppender::append(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  if (used_ + size > buffer_.size()) {
    if (auto r = flush(); !r) return r;
  }
  // The buffer is empty by now, so a direct write keeps the order.
  if (size >= buffer_.size()) return file_.write_all(p, size);
  std::memcpy(buffer_.data() + used_, p, size);
  used_ += size;
  return {};
}

IoResult<void> BufferedAppender::flush() {
  if (used_ == 0) return {};
  auto r = file_.write_all(buffer_.data(), used_);
  // Reset after a failure as well, so the same bytes are not sent twice.
  used_ = 0;
  return r;
}

IoResult<void> make_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  // A directory that already exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(IoError::from_errno(ec.value()));
  return {};
}

}  // namespace ombreldb

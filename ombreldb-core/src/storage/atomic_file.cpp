/*
 * Replaces files through a temporary file that is synced and then renamed, for one file or for
 * several as a unit. Bytes pass through the writer's buffer to the descriptor, and commit runs
 * prepare, publish and a directory sync in that order. An open descriptor marks a rewrite still in
 * progress: once prepare has closed it, writes are refused. The multi-file functions add a marker
 * between preparing and renaming, and recovery replays the renames that the marker lists.
 */
#include "storage/atomic_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace ombreldb {

namespace {

// write(2) may take only part of the data, so the loop advances by what was accepted and retries
// when a signal interrupts it.
IoResult<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// A buffer size of 0 is raised to 1, with which each non-empty write goes straight to the
// descriptor.
AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd,
                                   std::size_t buffer_size)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

IoResult<AtomicFileWriter> AtomicFileWriter::create(const std::filesystem::path& target, std::size_t buffer_size) {
  std::filesystem::path temp = target;
  temp += commit_format::kTempSuffix;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(IoError::from_errno(errno));
  return AtomicFileWriter(target, std::move(temp), fd, buffer_size);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      buffer_(std::move(other.buffer_)),
      used_(other.used_) {
  // Without this the moved-from writer's destructor would close the descriptor and unlink the
  // temporary file that now belong to this one.
  other.fd_ = -1;
  other.used_ = 0;
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    // This writer's own unfinished rewrite is abandoned first, or its descriptor and temporary
    // file would be left behind.
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    used_ = other.used_;
    other.fd_ = -1;
    other.used_ = 0;
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

// Drops the rewrite without writing out the buffer. After a commit the descriptor is already -1,
// so the destructor does nothing.
void AtomicFileWriter::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
  }
}

IoResult<void> AtomicFileWriter::drain() {
  if (used_ == 0) return {};
  auto r = write_all(fd_, buffer_.data(), used_);
  // Emptied on failure too: part of the buffer may already be in the file, and draining again
  // would repeat it. A caller must therefore treat a write error as final.
  used_ = 0;
  return r;
}

IoResult<void> AtomicFileWriter::write(const void* data, std::size_t size) {
  if (fd_ < 0) return fail(IoError::other("file writer already closed"));
  const char* p = static_cast<const char*>(data);
  // Data at least as large as the buffer skips it, but the buffered bytes go out first to keep the
  // file in call order.
  if (size >= buffer_.size()) {
    if (auto r = drain(); !r) return r;
    return write_all(fd_, p, size);
  }
  // With 8000 of 8192 bytes used, a 300-byte write drains first and then starts at the front of
  // the buffer.
  if (used_ + size > buffer_.size()) {
    if (auto r = drain(); !r) return r;
  }
  std::memcpy(buffer_.data() + used_, p, size);
  used_ += size;
  return {};
}

IoResult<void> AtomicFileWriter::write_u32_le(std::uint32_t v) {
  unsigned char b[4];
  // Shifting fixes the byte order whatever the host's: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return write(b, 4);
}

IoResult<void> AtomicFileWriter::write_u64_le(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return write(b, 8);
}

IoResult<void> AtomicFileWriter::write_f32_le(float v) {
  std::uint32_t bits;
  // Copies the bit pattern unchanged; 1.0f is 0x3F800000 and becomes 00 00 80 3F in the file.
  std::memcpy(&bits, &v, 4);
  return write_u32_le(bits);
}

IoResult<void> AtomicFileWriter::prepare() {
  if (fd_ < 0) return fail(IoError::other("file writer already closed"));
  if (auto r = drain(); !r) return r;
  if (::fsync(fd_) != 0) return fail(IoError::from_errno(errno));
  int fd = fd_;
  // Cleared before close, so that the destructor cannot close the same number again after a
  // failure. If the drain or fsync above fails, the descriptor stays set and the destructor cleans
  // up.
  fd_ = -1;
  if (::close(fd) != 0) {
    // Saved because unlink may overwrite errno.
    int err = errno;
    ::unlink(temp_.c_str());
    return fail(IoError::from_errno(err));
  }
  return {};
}

// Needs a successful prepare. By then discard no longer acts, so a failed rename removes the
// temporary file here.
IoResult<void> AtomicFileWriter::publish() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    return fail(IoError::from_errno(err));
  }
  return {};
}

IoResult<void> AtomicFileWriter::commit() {
  if (auto r = prepare(); !r) return r;
  if (auto r = publish(); !r) return r;
  auto dir = target_.parent_path();
  // A bare file name has an empty parent path, which cannot be opened; its directory is the
  // current one.
  return sync_directory(dir.empty() ? std::filesystem::path(".") : dir);
}

IoResult<void> commit_together(const std::filesystem::path& dir, std::initializer_list<AtomicFileWriter*> writers) {
  std::string names;
  for (AtomicFileWriter* w : writers) {
    // Every file is prepared before any is renamed, so an error here leaves all targets as they
    // were.
    if (auto r = w->prepare(); !r) return r;
    names += w->target().filename().string();
    names.push_back('\n');
  }
  const auto marker = dir / kCommitMarker;
  // The marker is itself replaced atomically, so recovery finds either none or a complete list.
  if (auto r = write_file_atomically(marker, names); !r) return r;
  for (AtomicFileWriter* w : writers) {
    if (auto r = w->publish(); !r) return r;
  }
  // The renames must be on disk before the marker goes; otherwise a crash could leave old and new
  // files mixed with nothing to finish the job.
  if (auto r = sync_directory(dir); !r) return r;
  if (::unlink(marker.c_str()) != 0) return fail(IoError::from_errno(errno));
  return sync_directory(dir);
}

IoResult<void> install_together(const std::filesystem::path& staging, const std::filesystem::path& dir,
                                std::initializer_list<const char*> names) {
  std::string listing;
  for (const char* name : names) {
    const auto temp = dir / (std::string(name) + commit_format::kTempSuffix);
    // The files first take the temporary names that recovery looks for. rename(2) works only
    // within one filesystem, so staging must share it with the directory.
    if (::rename((staging / name).c_str(), temp.c_str()) != 0) return fail(IoError::from_errno(errno));
    listing += name;
    listing.push_back('\n');
  }
  // Makes the moved names durable before a marker can refer to them.
  if (auto r = sync_directory(dir); !r) return r;
  const auto marker = dir / kCommitMarker;
  if (auto r = write_file_atomically(marker, listing); !r) return r;
  for (const char* name : names) {
    const auto temp = dir / (std::string(name) + commit_format::kTempSuffix);
    if (::rename(temp.c_str(), (dir / name).c_str()) != 0) return fail(IoError::from_errno(errno));
  }
  if (auto r = sync_directory(dir); !r) return r;
  if (::unlink(marker.c_str()) != 0) return fail(IoError::from_errno(errno));
  // The rmdir that follows removes staging only if it is empty, and its result is ignored because
  // the files are already installed.
  if (auto r = sync_directory(dir); !r) return r;
  ::rmdir(staging.c_str());
  return {};
}

IoResult<void> recover_interrupted_commit(const std::filesystem::path& dir) {
  const auto marker = dir / kCommitMarker;
  int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(IoError::from_errno(errno));
  }
  std::string names(commit_format::kMarkerReadLimit, '\0');
  ssize_t n = ::read(fd, names.data(), names.size());
  int err = errno;
  ::close(fd);
  if (n < 0) return fail(IoError::from_errno(err));
  names.resize(static_cast<std::size_t>(n));
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find('\n', start);
    // A last name without a newline runs to the end of the text.
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    auto temp = dir / (name + commit_format::kTempSuffix);
    // A missing temporary file means its rename was done before the crash. With "a" and "b" listed
    // and only b.tmp left, a is passed over and b is renamed.
    if (::rename(temp.c_str(), (dir / name).c_str()) != 0 && errno != ENOENT) return fail(IoError::from_errno(errno));
  }
  // The marker outlives the renames until they are synced, so a crash during recovery just lets it
  // run again.
  if (auto r = sync_directory(dir); !r) return r;
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return fail(IoError::from_errno(errno));
  return sync_directory(dir);
}

IoResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  auto writer = AtomicFileWriter::create(target);
  if (!writer) return fail(writer.error());
  // On an early return the writer's destructor removes the temporary file.
  if (auto r = writer->write(bytes); !r) return r;
  return writer->commit();
}

IoResult<void> sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(IoError::from_errno(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(IoError::from_errno(err));
  return {};
}

}  // namespace ombreldb

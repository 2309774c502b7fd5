#pragma once
// Whole-file rewrites that a crash cannot leave half-written: the bytes go to a temporary file in the same
// directory, which is synced and then renamed over the target (and the directory synced).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ombreldb/errors.hpp"
#include "storage/commit_format.hpp"

namespace ombreldb {

// Buffered writer for one file rewrite. Nothing replaces `target` until commit() succeeds; a writer dropped
// without commit removes its temporary file. Not copyable.
class AtomicFileWriter {
 public:
  // Creates "<target>.tmp" beside the target (truncating a stale one).
  static IoResult<AtomicFileWriter> create(const std::filesystem::path& target, std::size_t buffer_size = 8192);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  IoResult<void> write(const void* data, std::size_t size);
  IoResult<void> write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  IoResult<void> write_u8(std::uint8_t v) { return write(&v, 1); }
  IoResult<void> write_u32_le(std::uint32_t v);
  IoResult<void> write_u64_le(std::uint64_t v);
  IoResult<void> write_f32_le(float v);

  // Writes out the buffer, fsyncs the temporary file, renames it over the target and fsyncs the directory.
  IoResult<void> commit();

  const std::filesystem::path& target() const { return target_; }

 private:
  friend IoResult<void> commit_together(const std::filesystem::path& dir, std::initializer_list<AtomicFileWriter*> writers);
  // First half of commit: the temporary file is complete and synced, the target untouched.
  IoResult<void> prepare();
  // Second half: the prepared temporary file replaces the target.
  IoResult<void> publish();

  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd, std::size_t buffer_size);
  IoResult<void> drain();
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// Name of the marker that commit_together keeps in the directory while it renames (commit_format.hpp).
inline constexpr const char* kCommitMarker = commit_format::kMarkerFile;

// Replaces the targets of several writers (all in `dir`) as one unit: a crash at any point leaves either every
// old file or, after recover_interrupted_commit, every new one. The temporary files are synced first, then a
// marker naming the targets is written, then the renames run and the marker is removed.
IoResult<void> commit_together(const std::filesystem::path& dir, std::initializer_list<AtomicFileWriter*> writers);

// Moves the complete, synced files `names` from `staging` into `dir` as one unit, with the same marker protocol
// as commit_together (so recover_interrupted_commit finishes it after a crash), then removes `staging`.
IoResult<void> install_together(const std::filesystem::path& staging, const std::filesystem::path& dir,
                                std::initializer_list<const char*> names);

// Finishes a commit_together that a crash interrupted after its marker was written; without a marker, nothing
// happens. Call before reading files written that way.
IoResult<void> recover_interrupted_commit(const std::filesystem::path& dir);

// One-shot form of AtomicFileWriter: replaces `target` with `bytes`.
IoResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Syncs a directory so that a rename or a new file in it survives a crash.
IoResult<void> sync_directory(const std::filesystem::path& dir);

}  // namespace ombreldb

#include "storage/payload_log.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace ombreldb {

namespace {

namespace fmt_ = payload_format;

std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

std::uint32_t crc32_ieee(const void* data, std::size_t size) {
  static const auto table = make_crc_table();
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

IoResult<PayloadSnapshot> parse_payload_snapshot(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint64_t size = bytes.size();
  if (size < fmt_::kSnapshotMinSize) return fail(IoError::invalid_data("Snapshot too small"));
  if (bytes.substr(0, fmt_::kSnapshotMagic.size()) != fmt_::kSnapshotMagic) {
    return fail(IoError::invalid_data("Invalid magic"));
  }
  if (p[4] != fmt_::kSnapshotVersion) return fail(IoError::invalid_data("Unsupported version"));
  std::uint64_t log_offset = get_u64_le(p + 5);
  std::uint64_t count = get_u64_le(p + 13);
  if (count > (size - fmt_::kSnapshotMinSize) / fmt_::kSnapshotEntrySize) {
    return fail(IoError::invalid_data("Entry count exceeds data size"));
  }
  if (size != fmt_::kSnapshotMinSize + fmt_::kSnapshotEntrySize * count) {
    return fail(IoError::invalid_data("Size mismatch"));
  }
  const std::uint64_t crc_at = size - fmt_::kSnapshotCrcSize;
  if (crc32_ieee(p, static_cast<std::size_t>(crc_at)) != get_u32_le(p + crc_at)) {
    return fail(IoError::invalid_data("CRC mismatch"));
  }
  PayloadSnapshot snapshot{{}, log_offset};
  snapshot.entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* e = p + fmt_::kSnapshotHeaderSize + fmt_::kSnapshotEntrySize * i;
    snapshot.entries[get_u64_le(e)] = get_u64_le(e + 8);
  }
  return snapshot;
}

IoResult<PayloadSnapshot> load_payload_snapshot(const std::filesystem::path& path, std::uint64_t max_size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(IoError(IoErrorKind::NotFound, "No snapshot"));
  auto file = FileHandle::open(path, O_RDONLY);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  if (*size > max_size) return fail(IoError::invalid_data("Size mismatch"));
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  if (auto r = file->read_exact_at(bytes.data(), bytes.size(), 0); !r) return fail(r.error());
  return parse_payload_snapshot(bytes);
}

IoResult<ReplayResult> replay_payload_log(const FileHandle& log, PayloadOffsets index, std::uint64_t start,
                                          std::uint64_t end) {
  if (start >= end) return ReplayResult{std::move(index), {}, start};
  std::unordered_set<std::uint64_t> deleted;
  BufferedReader reader(log, start);
  std::uint64_t position = start;
  while (position < end) {
    unsigned char head[fmt_::kStoreHeaderSize];
    if (auto r = reader.read_exact(head, 1); !r) {
      if (r.error().kind() == IoErrorKind::UnexpectedEof) break;
      return fail(r.error());
    }
    // A crash during an append leaves a prefix of a record, which starts with a valid marker; any other byte is
    // damage, also in the last few bytes, and is reported rather than cut off.
    std::uint8_t marker = head[0];
    if (marker != kPayloadDeleteMarker && marker != kPayloadStoreMarker) {
      return fail(IoError::invalid_data("Unknown marker"));
    }
    // Every record needs its marker and id; a store record also its length and payload.
    if (end - position < fmt_::kRecordKeySize) break;
    if (auto r = reader.read_exact(head + 1, 8); !r) {
      if (r.error().kind() == IoErrorKind::UnexpectedEof) break;
      return fail(r.error());
    }
    std::uint64_t id = get_u64_le(head + 1);
    if (marker == kPayloadDeleteMarker) {
      index.erase(id);
      deleted.insert(id);
      position += fmt_::kRecordKeySize;
    } else {
      if (end - position < fmt_::kStoreHeaderSize) break;
      if (auto r = reader.read_exact(head + fmt_::kRecordKeySize, fmt_::kLengthFieldSize); !r) {
        if (r.error().kind() == IoErrorKind::UnexpectedEof) break;
        return fail(r.error());
      }
      std::uint64_t length = get_u32_le(head + fmt_::kRecordKeySize);
      if (end - position - fmt_::kStoreHeaderSize < length) break;
      index[id] = position + fmt_::kRecordKeySize;
      if (!deleted.empty()) deleted.erase(id);
      reader.skip(length);
      position += fmt_::kStoreHeaderSize + length;
    }
  }
  return ReplayResult{std::move(index), std::move(deleted), position};
}

LogPayloadStorage::LogPayloadStorage(std::filesystem::path dir, BufferedAppender writer, FileHandle reader,
                                     PayloadOffsets index)
    : dir_(std::move(dir)), index_(std::move(index)), writer_(std::move(writer)), reader_(std::move(reader)) {}

LogPayloadStorage::~LogPayloadStorage() {
  std::lock_guard lock(writer_mutex_);
  (void)writer_.flush();
}

IoResult<std::unique_ptr<LogPayloadStorage>> LogPayloadStorage::open(const std::filesystem::path& dir, bool repair) {
  if (auto r = make_directories(dir); !r) return fail(r.error());
  const auto log_path = dir / fmt_::kLogFile;
  auto writer = FileHandle::open(log_path, O_WRONLY | O_CREAT | O_APPEND);
  if (!writer) return fail(writer.error());
  auto reader = FileHandle::open(log_path, O_RDONLY);
  if (!reader) return fail(reader.error());
  auto end = reader->size();
  if (!end) return fail(end.error());

  // The snapshot may let the open skip the start of the log, but only while it agrees with the log: it must
  // not claim more log than there is, its positions must lie in the part it covers, and the rest of the log must
  // replay cleanly from its offset. A snapshot that fails any of these is removed and the whole log replayed,
  // so that a bad snapshot can never decide where the log is cut.
  const auto snapshot_path = dir / fmt_::kSnapshotFile;
  std::optional<ReplayResult> replay;
  bool snapshot_rejected = false;
  // Every log record is at least a delete record long, so a snapshot of this log holds at most that many entries;
  // a larger file is not read into memory at all.
  const std::uint64_t snapshot_limit =
      fmt_::kSnapshotMinSize + fmt_::kSnapshotEntrySize * (*end / fmt_::kRecordKeySize);
  if (auto snapshot = load_payload_snapshot(snapshot_path, snapshot_limit); snapshot) {
    bool consistent = snapshot->log_offset <= *end;
    for (const auto& [id, position] : snapshot->entries) {
      if (position < fmt_::kRecordKeySize || position > snapshot->log_offset ||
          snapshot->log_offset - position < fmt_::kLengthFieldSize) {
        consistent = false;
      }
    }
    if (consistent) {
      auto from_snapshot = replay_payload_log(*reader, std::move(snapshot->entries), snapshot->log_offset, *end);
      if (from_snapshot && from_snapshot->valid_end == *end) replay = std::move(*from_snapshot);
    }
    snapshot_rejected = !replay;
  }
  const bool from_snapshot = replay.has_value();
  if (!replay) {
    auto full = replay_payload_log(*reader, {}, 0, *end);
    if (!full) return fail(full.error());
    replay = std::move(*full);
  }
  std::unique_ptr<LogPayloadStorage> storage(new LogPayloadStorage(
      dir, BufferedAppender(std::move(*writer)), std::move(*reader), std::move(replay->index)));
  storage->deleted_at_open_ = std::move(replay->deleted);
  storage->opened_from_snapshot_ = from_snapshot;
  storage->snapshot_rejected_ = snapshot_rejected;
  storage->valid_end_at_open_ = replay->valid_end;
  storage->end_at_open_ = *end;
  if (repair) {
    if (auto r = storage->repair(); !r) return fail(r.error());
  }
  return storage;
}

IoResult<void> LogPayloadStorage::repair() {
  if (snapshot_rejected_) {
    const auto snapshot_path = dir_ / fmt_::kSnapshotFile;
    std::error_code ec;
    auto size = std::filesystem::file_size(snapshot_path, ec);
    if (ec) size = 0;
    if (std::filesystem::remove(snapshot_path, ec)) {
      repairs_.push_back(RepairNote{fmt_::kSnapshotFile, RepairNote::Action::Removed, 0, size});
    }
    snapshot_rejected_ = false;
  }
  if (valid_end_at_open_ < end_at_open_) {
    // The last record was cut short by a crash during its append: drop the torn bytes so that the next record
    // starts on a record boundary again.
    std::lock_guard lock(writer_mutex_);
    if (auto r = writer_.file().truncate(valid_end_at_open_); !r) return r;
    repairs_.push_back(RepairNote{fmt_::kLogFile, RepairNote::Action::CutTornTail, valid_end_at_open_,
                                  end_at_open_ - valid_end_at_open_});
    end_at_open_ = valid_end_at_open_;
  }
  return {};
}

bool LogPayloadStorage::recorded_at_open(std::uint64_t id) const {
  if (opened_from_snapshot_) return true;
  std::shared_lock lock(index_mutex_);
  return index_.contains(id) || deleted_at_open_.contains(id);
}

IoResult<void> LogPayloadStorage::store(std::uint64_t id, const Json& payload) {
  // Text that is not valid UTF-8 is written with U+FFFD in its place, so every record reads back as JSON.
  const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail(IoError::invalid_input("Payload too large"));

  std::lock_guard writer_lock(writer_mutex_);
  std::unique_lock index_lock(index_mutex_);
  if (auto r = writer_.flush(); !r) return r;
  auto start = writer_.file().size();
  if (!start) return fail(start.error());
  unsigned char head[fmt_::kStoreHeaderSize];
  head[0] = kPayloadStoreMarker;
  put_u64_le(head + 1, id);
  put_u32_le(head + fmt_::kRecordKeySize, static_cast<std::uint32_t>(text.size()));
  // A write that fails part way (a full disk) must not leave a partial record for later ones to follow: the
  // replay at open would lose its way there. The file goes back to the record's start.
  auto written = writer_.append(head, sizeof head);
  if (written) written = writer_.append(text.data(), text.size());
  if (written) written = writer_.flush();
  if (!written) {
    (void)writer_.file().truncate(*start);
    return written;
  }
  index_[id] = *start + fmt_::kRecordKeySize;
  return {};
}

IoResult<void> LogPayloadStorage::remove(std::uint64_t id) {
  std::lock_guard writer_lock(writer_mutex_);
  std::unique_lock index_lock(index_mutex_);
  unsigned char record[fmt_::kRecordKeySize];
  record[0] = kPayloadDeleteMarker;
  put_u64_le(record + 1, id);
  if (auto r = writer_.append(record, sizeof record); !r) return r;
  index_.erase(id);
  return {};
}

IoResult<std::optional<Json>> LogPayloadStorage::retrieve(std::uint64_t id) const {
  std::uint64_t position;
  {
    std::shared_lock lock(index_mutex_);
    auto it = index_.find(id);
    if (it == index_.end()) return std::optional<Json>{};
    position = it->second;
  }
  std::lock_guard lock(reader_mutex_);
  unsigned char len_bytes[fmt_::kLengthFieldSize];
  if (auto r = reader_.read_exact_at(len_bytes, sizeof len_bytes, position); !r) return fail(r.error());
  std::uint64_t length = get_u32_le(len_bytes);
  // Check the length against the file before allocating for it.
  auto size = reader_.size();
  if (!size) return fail(size.error());
  if (position + fmt_::kLengthFieldSize > *size || *size - position - fmt_::kLengthFieldSize < length) {
    return fail(IoError::unexpected_eof());
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  if (auto r = reader_.read_exact_at(text.data(), text.size(), position + fmt_::kLengthFieldSize); !r) {
    return fail(r.error());
  }
  try {
    return std::optional<Json>(Json::parse(text));
  } catch (const Json::exception& e) {
    return fail(IoError::invalid_data(e.what()));
  }
}

std::vector<std::uint64_t> LogPayloadStorage::ids() const {
  std::shared_lock lock(index_mutex_);
  std::vector<std::uint64_t> out;
  out.reserve(index_.size());
  for (const auto& [id, position] : index_) out.push_back(id);
  return out;
}

IoResult<void> LogPayloadStorage::flush() {
  std::lock_guard lock(writer_mutex_);
  if (auto r = writer_.flush(); !r) return r;
  // A flush is where the collection makes its data durable (the vector data is synced there too), so the log
  // is synced here as well; single stores are not.
  return writer_.file().sync();
}

}  // namespace ombreldb

#include "storage/mmap_storage.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>

#include "storage/atomic_file.hpp"

namespace ombreldb {

namespace {

namespace fmt_ = vector_format;

constexpr std::uint64_t kMaxReserve = 65536;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul2(std::uint64_t a) {
  return a > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : a * 2;
}

IoResult<unsigned char*> map_file(const FileHandle& file, std::uint64_t length) {
  if (length == 0) return static_cast<unsigned char*>(nullptr);
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::size_t>::max())) {
    return fail(IoError::invalid_input("file too large to map"));
  }
  void* p = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, file.fd(), 0);
  if (p == MAP_FAILED) return fail(IoError::from_errno(errno));
  return static_cast<unsigned char*>(p);
}

// Reads `vectors.idx`. The file is always written whole, so its size must be exactly what the count says; every
// slot must be a whole slot of the data file as it was found, and no two ids may share one.
IoResult<std::unordered_map<std::uint64_t, std::uint64_t>> read_index_file(const std::filesystem::path& path,
                                                                            std::uint64_t slot_bytes,
                                                                            std::uint64_t data_length) {
  std::unordered_map<std::uint64_t, std::uint64_t> offsets;
  auto file = FileHandle::open(path, O_RDONLY);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  BufferedReader reader(*file, 0);
  unsigned char head[fmt_::kIndexHeaderSize];
  if (auto r = reader.read_exact(head, sizeof head); !r) {
    return fail(IoError::invalid_data("vectors.idx is cut short"));
  }
  std::uint64_t count = get_u64_le(head);
  const std::uint64_t held = (*size - fmt_::kIndexHeaderSize) / fmt_::kIndexEntrySize;
  if (count > held) return fail(IoError::invalid_data("vectors.idx is cut short"));
  if (*size != fmt_::kIndexHeaderSize + fmt_::kIndexEntrySize * count) {
    return fail(IoError::invalid_data("vectors.idx counts " + std::to_string(count) + " entries but holds " +
                                      std::to_string(held)));
  }
  if (count > 0 && data_length == 0) {
    return fail(IoError::invalid_data("vectors.idx names " + std::to_string(count) + " vectors but vectors.dat is empty"));
  }
  offsets.reserve(static_cast<std::size_t>(std::min(count, kMaxReserve)));
  // One mark per slot of the data file; the offsets were checked against its length first.
  std::vector<bool> used(slot_bytes == 0 ? 0 : static_cast<std::size_t>(data_length / slot_bytes), false);
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char entry[fmt_::kIndexEntrySize];
    if (auto r = reader.read_exact(entry, sizeof entry); !r) {
      return fail(IoError::invalid_data("vectors.idx is cut short"));
    }
    std::uint64_t id = get_u64_le(entry);
    std::uint64_t offset = get_u64_le(entry + 8);
    if (offset > data_length || slot_bytes > data_length - offset) {
      return fail(IoError::invalid_data("vectors.idx points beyond vectors.dat"));
    }
    if (slot_bytes > 0) {
      if (offset % slot_bytes != 0) {
        return fail(IoError::invalid_data("vectors.idx holds offset " + std::to_string(offset) +
                                          ", which is not the start of a slot"));
      }
      const auto slot = static_cast<std::size_t>(offset / slot_bytes);
      if (used[slot]) return fail(IoError::invalid_data("vectors.idx gives two ids the slot at " + std::to_string(offset)));
      used[slot] = true;
    }
    if (!offsets.emplace(id, offset).second) {
      return fail(IoError::invalid_data("vectors.idx lists id " + std::to_string(id) + " twice"));
    }
  }
  return offsets;
}

}  // namespace

MmapVectorStorage::MmapVectorStorage(std::filesystem::path dir, std::uint64_t dimension, FileHandle data,
                                     BufferedAppender wal)
    : dir_(std::move(dir)),
      dimension_(dimension),
      slot_bytes_(dimension * 4),
      wal_(std::move(wal)),
      data_(std::move(data)) {}

MmapVectorStorage::~MmapVectorStorage() {
  {
    std::lock_guard lock(wal_mutex_);
    (void)wal_.flush();
  }
  if (map_ != nullptr) ::munmap(map_, static_cast<std::size_t>(map_length_));
}

IoResult<std::unique_ptr<MmapVectorStorage>> MmapVectorStorage::open(const std::filesystem::path& dir,
                                                                     std::uint64_t dimension) {
  if (dimension > std::numeric_limits<std::uint32_t>::max() / 4) {
    return fail(IoError::invalid_input("Vector dimension too large: " + std::to_string(dimension)));
  }
  if (auto r = make_directories(dir); !r) return fail(r.error());

  auto data = FileHandle::open(dir / fmt_::kDataFile, O_RDWR | O_CREAT);
  if (!data) return fail(data.error());
  auto length = data->size();
  if (!length) return fail(length.error());

  // Read before a new data file is sized, and checked against the data file as found: an emptied one must
  // not pass because it was sized anew.
  std::unordered_map<std::uint64_t, std::uint64_t> offsets;
  std::error_code ec;
  if (std::filesystem::exists(dir / fmt_::kIndexFile, ec) && !ec) {
    auto read = read_index_file(dir / fmt_::kIndexFile, dimension * 4, *length);
    if (!read) return fail(read.error());
    offsets = std::move(*read);
  }
  if (*length == 0) {
    if (auto r = data->truncate(kInitialDataFileSize); !r) return fail(r.error());
    *length = kInitialDataFileSize;
  }

  auto wal_file = FileHandle::open(dir / fmt_::kLogFile, O_WRONLY | O_CREAT | O_APPEND);
  if (!wal_file) return fail(wal_file.error());

  auto map = map_file(*data, *length);
  if (!map) return fail(map.error());

  std::unique_ptr<MmapVectorStorage> storage(
      new MmapVectorStorage(dir, dimension, std::move(*data), BufferedAppender(std::move(*wal_file))));
  storage->map_ = *map;
  storage->map_length_ = *length;
  std::uint64_t next = 0;
  if (!offsets.empty()) {
    std::uint64_t largest = 0;
    for (const auto& [id, offset] : offsets) largest = std::max(largest, offset);
    next = largest + dimension * 4;
  }
  storage->offsets_ = std::move(offsets);
  storage->next_offset_.store(next);
  return storage;
}

IoResult<void> MmapVectorStorage::store(std::uint64_t id, std::span<const float> vector) {
  if (vector.size() != dimension_) {
    return fail(IoError::invalid_input("Vector dimension mismatch: expected " + std::to_string(dimension_) + ", got " +
                                       std::to_string(vector.size())));
  }
  {
    std::lock_guard lock(wal_mutex_);
    std::vector<unsigned char> record(fmt_::kLogRecordHeaderSize + slot_bytes_);
    record[0] = kWalStoreOp;
    put_u64_le(record.data() + 1, id);
    put_u32_le(record.data() + 9, static_cast<std::uint32_t>(slot_bytes_));
    for (std::size_t i = 0; i < vector.size(); ++i) {
      put_f32_le(record.data() + fmt_::kLogRecordHeaderSize + 4 * i, vector[i]);
    }
    if (auto r = wal_.append(record.data(), record.size()); !r) return r;
  }
  std::uint64_t offset;
  bool is_new = false;
  {
    std::shared_lock lock(index_mutex_);
    auto it = offsets_.find(id);
    if (it != offsets_.end()) {
      offset = it->second;
    } else {
      offset = next_offset_.fetch_add(slot_bytes_);
      is_new = true;
    }
  }
  if (auto r = ensure_capacity(saturating_add(offset, slot_bytes_)); !r) return r;
  {
    std::unique_lock lock(map_mutex_);
    unsigned char* slot = map_ + offset;
    for (std::size_t i = 0; i < vector.size(); ++i) put_f32_le(slot + 4 * i, vector[i]);
    // Nothing reads through the mapping (retrieve reads the file), so a written page need not stay in this
    // process: a rebuild would otherwise hold every stored vector until its flush, beside the graph's copy.
    // Dropping a shared mapping's pages keeps their data in the page cache, where the flush writes it out.
    resident_written_ += slot_bytes_;
    if (resident_written_ >= kResidentWriteLimit) {
      (void)::madvise(map_, static_cast<std::size_t>(map_length_), MADV_DONTNEED);
      resident_written_ = 0;
    }
  }
  if (is_new) {
    std::unique_lock lock(index_mutex_);
    offsets_.emplace(id, offset);
  }
  return {};
}

IoResult<void> MmapVectorStorage::ensure_capacity(std::uint64_t end) {
  std::unique_lock lock(map_mutex_);
  if (map_length_ >= end) return {};
  if (auto r = sync_mapping_locked(); !r) return r;
  std::uint64_t new_length = std::max({saturating_mul2(map_length_), saturating_add(end, kDataGrowthStep),
                                       saturating_add(map_length_, kDataGrowthStep)});
  if (auto r = data_.truncate(new_length); !r) return r;
  auto map = map_file(data_, new_length);
  if (!map) return fail(map.error());
  if (map_ != nullptr) ::munmap(map_, static_cast<std::size_t>(map_length_));
  map_ = *map;
  resident_written_ = 0;
  map_length_ = new_length;
  return {};
}

IoResult<std::optional<std::vector<float>>> MmapVectorStorage::retrieve(std::uint64_t id) const {
  std::uint64_t offset;
  {
    std::shared_lock lock(index_mutex_);
    auto it = offsets_.find(id);
    if (it == offsets_.end()) return std::optional<std::vector<float>>{};
    offset = it->second;
  }
  std::shared_lock lock(map_mutex_);
  if (offset > std::numeric_limits<std::uint64_t>::max() - slot_bytes_ || offset + slot_bytes_ > map_length_) {
    return fail(IoError::invalid_data("Offset out of bounds"));
  }
  // Read from the file rather than through the mapping: it is the same page cache (stores write through the
  // shared mapping), but hits scattered over the file then do not stay mapped into this process, where they
  // would add up to a second resident copy of every vector beside the graph's.
  std::vector<float> out(static_cast<std::size_t>(dimension_));
  if constexpr (std::endian::native == std::endian::little) {
    if (auto r = data_.read_exact_at(out.data(), static_cast<std::size_t>(slot_bytes_), offset); !r) return fail(r.error());
  } else {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(slot_bytes_));
    if (auto r = data_.read_exact_at(bytes.data(), bytes.size(), offset); !r) return fail(r.error());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = get_f32_le(bytes.data() + 4 * i);
  }
  return std::optional<std::vector<float>>(std::move(out));
}

std::size_t MmapVectorStorage::len() const {
  std::shared_lock lock(index_mutex_);
  return offsets_.size();
}

bool MmapVectorStorage::contains(std::uint64_t id) const {
  std::shared_lock lock(index_mutex_);
  return offsets_.contains(id);
}

std::vector<std::uint64_t> MmapVectorStorage::ids() const {
  std::shared_lock lock(index_mutex_);
  std::vector<std::uint64_t> out;
  out.reserve(offsets_.size());
  for (const auto& [id, offset] : offsets_) out.push_back(id);
  return out;
}

std::vector<std::uint64_t> MmapVectorStorage::ids_in_slot_order() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_offset;
  {
    std::shared_lock lock(index_mutex_);
    by_offset.reserve(offsets_.size());
    for (const auto& [id, offset] : offsets_) by_offset.emplace_back(offset, id);
  }
  std::sort(by_offset.begin(), by_offset.end());
  std::vector<std::uint64_t> out;
  out.reserve(by_offset.size());
  for (const auto& [offset, id] : by_offset) out.push_back(id);
  return out;
}

std::uint64_t MmapVectorStorage::mapped_length() const {
  std::shared_lock lock(map_mutex_);
  return map_length_;
}

IoResult<void> MmapVectorStorage::sync_mapping_locked() {
  if (map_ != nullptr && ::msync(map_, static_cast<std::size_t>(map_length_), MS_SYNC) != 0) {
    return fail(IoError::from_errno(errno));
  }
  return data_.sync();
}

IoResult<void> MmapVectorStorage::write_index() {
  auto writer = AtomicFileWriter::create(dir_ / fmt_::kIndexFile);
  if (!writer) return fail(writer.error());
  {
    std::shared_lock lock(index_mutex_);
    if (auto r = writer->write_u64_le(offsets_.size()); !r) return r;
    for (const auto& [id, offset] : offsets_) {
      if (auto r = writer->write_u64_le(id); !r) return r;
      if (auto r = writer->write_u64_le(offset); !r) return r;
    }
  }
  return writer->commit();
}

IoResult<void> MmapVectorStorage::flush() {
  {
    std::unique_lock lock(map_mutex_);
    if (auto r = sync_mapping_locked(); !r) return r;
    // The data is on disk now; the pages written since the last flush need not stay in this process (a rebuild
    // would otherwise hold every vector a second time beside the graph's copy). Reads fault them back in from the
    // page cache.
    if (map_ != nullptr) (void)::madvise(map_, static_cast<std::size_t>(map_length_), MADV_DONTNEED);
    resident_written_ = 0;
  }
  {
    std::lock_guard lock(wal_mutex_);
    if (auto r = wal_.flush(); !r) return r;
  }
  if (auto r = write_index(); !r) return r;
  // Every logged store is now in the synced data file and named by the new index; the log is never read, so it
  // is cut back here instead of growing with every store forever.
  std::lock_guard lock(wal_mutex_);
  if (wal_.buffered() == 0) {
    if (auto r = wal_.file().truncate(0); !r) return r;
  }
  return {};
}

}  // namespace ombreldb

#include "ombreldb/collection.hpp"

#include <cerrno>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unicode/utf8.h>

#include "config_format.hpp"
#include "index/hnsw/index.hpp"
#include "index/hnsw/index_format.hpp"
#include "quantization/quantization.hpp"
#include "storage/atomic_file.hpp"
#include "storage/file_io.hpp"
#include "storage/mmap_storage.hpp"
#include "storage/vector_format.hpp"
#include "storage/payload_format.hpp"
#include "storage/payload_log.hpp"
#include "text/text_index.hpp"

namespace ombreldb {

namespace {

// An advisory lock on the collection's directory, held shared by every open collection of every process. Only an
// opener that gets it exclusively knows that no other process is using the files, and only such an opener
// repairs them (cuts a torn log tail, finishes an interrupted index commit).
class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirectoryLock& operator=(DirectoryLock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Takes the lock; `sole_user` tells whether it was free of every other holder.
  static IoResult<DirectoryLock> acquire(const std::filesystem::path& dir, bool& sole_user) {
    DirectoryLock lock;
    lock.fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd_ < 0) return fail(IoError::from_errno(errno));
    sole_user = ::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0;
    return lock;
  }

  // Lets other openers in; called once the repairs are done.
  IoResult<void> share() {
    while (::flock(fd_, LOCK_SH) != 0) {
      if (errno != EINTR) return fail(IoError::from_errno(errno));
    }
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace

struct Collection::State {
  DirectoryLock directory_lock;
  mutable std::shared_mutex config_mutex;
  CollectionConfig config;
  mutable std::shared_mutex vector_mutex;
  std::unique_ptr<MmapVectorStorage> vectors;
  mutable std::shared_mutex payload_mutex;
  std::unique_ptr<LogPayloadStorage> payloads;
  std::vector<RepairNote> repairs_at_open;  // set once by finish_open, read only after
  std::optional<RepairNote> leftover_note;   // from index_stored_leftovers, for finish_open
  std::shared_ptr<HnswIndex> index;
  // Filled from the payloads on first use rather than at open: opening is what every operation of the
  // application does, while the text index is read by nothing on that path. Upsert fills it before it changes
  // anything, so its content is what an eager fill followed by the upserts would give.
  mutable std::once_flag text_filled;
  TextIndex text;
  // A created collection indexes its text on first use too: until then the ids its upserts stored with a
  // payload wait here in upsert order, each once (the application stores tens of thousands of chunks and never
  // reads the text index, which would outweigh their vectors). An upsert that touches a waiting id indexes the
  // waiting ones first, so that the index ends as eager indexing leaves it. Taken after `payload_mutex`.
  mutable std::mutex text_wait_mutex;
  bool text_waits = false;
  std::vector<std::uint64_t> text_waiting;
  std::unordered_set<std::uint64_t> text_waiting_ids;
  mutable std::shared_mutex sq8_mutex;
  std::unordered_map<std::uint64_t, Sq8Vector> sq8;
  mutable std::shared_mutex binary_mutex;
  std::unordered_map<std::uint64_t, BinaryVector> binary;
};

namespace {

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string name_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == ".") {
    // A path that ends in a separator (or "/.") names its last real component.
    name = path.parent_path().filename().string();
  }
  // A path ending in ".." has no last component of its own.
  if (name.empty() || name == ".." || !valid_utf8(name)) return "unknown";
  return name;
}

// A storage file that cannot be read as its format says is a damaged collection; everything else the system
// reported stays an I/O error.
EngineError storage_open_error(const IoError& e, const char* file) {
  if (e.kind() == IoErrorKind::InvalidData || e.kind() == IoErrorKind::UnexpectedEof) {
    const std::string& message = e.message();
    if (message.rfind(file, 0) == 0) return EngineError::index_corrupted(message);
    return EngineError::index_corrupted(std::string(file) + ": " + message);
  }
  return EngineError::io(e);
}

// Depth first with an explicit stack: a payload read back from disk may be nested arbitrarily deep.
void collect_strings(const Json& root, std::vector<const std::string*>& out) {
  std::vector<std::pair<const Json*, Json::const_iterator>> stack;
  auto visit = [&](const Json& value) {
    if (value.is_string()) {
      out.push_back(&value.get_ref<const std::string&>());
    } else if (value.is_array() || value.is_object()) {
      stack.emplace_back(&value, value.cbegin());
    }
  };
  visit(root);
  while (!stack.empty()) {
    auto& [container, it] = stack.back();
    if (it == container->cend()) {
      stack.pop_back();
      continue;
    }
    const Json& element = *it;
    ++it;
    visit(element);
  }
}

IoResult<std::string> read_text_file(const std::filesystem::path& path) {
  auto file = FileHandle::open(path, O_RDONLY);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  // config.json is a few hundred bytes; refuse to load something that cannot be one.
  if (*size > config_format::kMaxFileSize) return fail(IoError::invalid_data("config.json is too large"));
  std::string text(static_cast<std::size_t>(*size), '\0');
  if (auto r = file->read_exact_at(text.data(), text.size(), 0); !r) return fail(r.error());
  if (!valid_utf8(text)) return fail(IoError::invalid_data("stream did not contain valid UTF-8"));
  return text;
}

// The three index files must change together: a graph file of one save beside the id mappings of another does
// not load. The index writes them into a staging directory, from which they are moved in as one unit.
IoResult<void> save_index(const HnswIndex& index, const std::filesystem::path& dir) {
  const auto staging = dir / index_format::kStagingDir;
  if (auto r = index.save(staging); !r) return r;
  return install_together(staging, dir,
                          {index_format::kVectorsFile, index_format::kGraphFile, index_format::kMappingsFile});
}

// Takes the directory lock and opens both storages; `sole_user` tells whether this opener may repair files. The
// lock stays exclusive for a sole user until finish_open shares it.
Result<void> open_storages(const std::filesystem::path& path, std::uint64_t dimension, Collection::State& state,
                           bool& sole_user) {
  auto lock = DirectoryLock::acquire(path, sole_user);
  if (!lock) return fail(EngineError::io(lock.error()));
  state.directory_lock = std::move(*lock);
  auto vectors = MmapVectorStorage::open(path, dimension);
  if (!vectors) return fail(storage_open_error(vectors.error(), vector_format::kIndexFile));
  // The log is repaired only once the files have been found to agree (finish_open): a log that lost records
  // must be reported, not cut to fit.
  auto payloads = LogPayloadStorage::open(path, false);
  if (!payloads) return fail(storage_open_error(payloads.error(), payload_format::kLogFile));
  state.vectors = std::move(*vectors);
  state.payloads = std::move(*payloads);
  // Index files are replaced as a set; while another process has the collection open its commit may be
  // running, so only a sole user finishes one a crash interrupted.
  if (sole_user) {
    if (auto r = recover_interrupted_commit(path); !r) return fail(EngineError::io(r.error()));
  }
  return {};
}

// A sole user cuts a torn log tail (what a crash during an append leaves); then other openers are let in.
Result<void> finish_open(Collection::State& state, bool sole_user) {
  if (sole_user) {
    if (auto r = state.payloads->repair(); !r) return fail(EngineError::io(r.error()));
    state.repairs_at_open = state.payloads->repairs();
    if (state.leftover_note) state.repairs_at_open.push_back(*state.leftover_note);
  }
  if (auto r = state.directory_lock.share(); !r) return fail(EngineError::io(r.error()));
  return {};
}

// The files of a collection are written in an order that keeps, after a crash at any point, every id of the id
// mappings in `vectors.idx`, every id of `vectors.idx` with a record in `payloads.log` (a store, or the delete of
// a point without payload) and `vectors.idx` at least as large as the count in `config.json`. Files that break
// one of these lost data the engine wrote.
Result<void> check_files_agree(const Collection::State& state, bool index_loaded) {
  const CollectionConfig& config = state.config;
  if (config.metadata_only) return {};
  const MmapVectorStorage& vectors = *state.vectors;
  if (vectors.len() < config.point_count) {
    return fail(EngineError::index_corrupted("vectors.idx holds " + std::to_string(vectors.len()) +
                                             " vectors, config.json counts " + std::to_string(config.point_count)));
  }
  for (std::uint64_t id : vectors.ids()) {
    if (!state.payloads->recorded_at_open(id)) {
      return fail(EngineError::index_corrupted("payloads.log: no record of point " + std::to_string(id) +
                                               ", which vectors.idx holds"));
    }
  }
  if (index_loaded) {
    for (const auto& [id, idx] : state.index->mappings().id_to_idx.entries()) {
      if (!vectors.contains(id)) {
        return fail(EngineError::index_corrupted("id_mappings.bin maps point " + std::to_string(id) +
                                                 ", which vectors.idx does not hold"));
      }
    }
  }
  return {};
}

// A crash after `vectors.idx` was rewritten but before the index files were replaced leaves stored (and perhaps
// counted) points that the saved index lacks: never acknowledged, but found by no search through every later
// open; a crash between the index commit and the configuration's leaves a count that lags behind both. The
// missing points are indexed in the order of their first store, and the count follows the stored points. Only a
// sole user writes the result back; beside another process the same state may be its upsert in progress.
Result<void> index_stored_leftovers(Collection::State& state, const std::filesystem::path& path, bool sole_user) {
  if (state.config.metadata_only) return {};
  const MmapVectorStorage& vectors = *state.vectors;
  // check_files_agree found every mapped id stored, so equal numbers mean the same ids.
  const std::size_t stored = vectors.len();
  if (state.index->mappings().id_to_idx.size() == stored && state.config.point_count == stored) return {};
  std::vector<std::uint64_t> missing;
  for (std::uint64_t id : vectors.ids_in_slot_order()) {
    if (!state.index->mappings().index_of(id)) missing.push_back(id);
  }
  for (std::uint64_t id : missing) {
    auto vector = vectors.retrieve(id);
    if (!vector) return fail(storage_open_error(vector.error(), "vectors.idx"));
    if (*vector) state.index->insert(id, **vector);
  }
  state.config.point_count = stored;
  if (!sole_user) return {};
  if (!missing.empty()) {
    if (auto r = save_index(*state.index, path); !r) return fail(EngineError::io(r.error()));
  }
  if (auto r = write_file_atomically(path / "config.json", config_to_json(state.config)); !r) {
    return fail(EngineError::io(r.error()));
  }
  state.leftover_note = RepairNote{"vectors.idx", RepairNote::Action::IndexedStored, 0, 0, missing.size()};
  return {};
}

void fill_text_index(Collection::State& state) {
  std::shared_lock lock(state.payload_mutex);
  for (std::uint64_t id : state.payloads->ids()) {
    auto payload = state.payloads->retrieve(id);
    if (!payload || !*payload) continue;
    std::string body = payload_text(**payload);
    if (!body.empty()) state.text.add(id, body);
  }
}

void ensure_text_index(Collection::State& state) { std::call_once(state.text_filled, fill_text_index, state); }

// Indexes the waiting ids from their stored payloads (none was stored again since it began to wait). The caller
// holds `payload_mutex` (shared at least) and `text_wait_mutex`.
void index_waiting_text_locked(Collection::State& state) {
  for (std::uint64_t id : state.text_waiting) {
    auto payload = state.payloads->retrieve(id);
    if (!payload || !*payload) continue;
    std::string body = payload_text(**payload);
    if (!body.empty()) state.text.add(id, body);
  }
  state.text_waits = false;
  state.text_waiting = {};
  state.text_waiting_ids = {};
}

void index_waiting_text(Collection::State& state) {
  std::shared_lock payload_lock(state.payload_mutex);
  std::lock_guard wait_lock(state.text_wait_mutex);
  if (state.text_waits) index_waiting_text_locked(state);
}

// Under `payload_mutex` held exclusively, before the points are stored: true when the upsert updates the text
// index itself, false when its points join the waiting ones (each once it is stored, wait_for_text).
bool text_indexed_now(Collection::State& state, const PointSource& points) {
  std::lock_guard wait_lock(state.text_wait_mutex);
  if (!state.text_waits) return true;
  std::unordered_set<std::uint64_t> batch;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::uint64_t id = points.id(i);
    if (state.text_waiting_ids.count(id) || !batch.insert(id).second) {
      index_waiting_text_locked(state);
      return true;
    }
  }
  return false;
}

void wait_for_text(Collection::State& state, const Point& p) {
  if (!p.payload) return;  // a new id without payload has no entry to drop
  std::lock_guard wait_lock(state.text_wait_mutex);
  state.text_waiting.push_back(p.id);
  state.text_waiting_ids.insert(p.id);
}

class SpanSource final : public PointSource {
 public:
  explicit SpanSource(std::span<const Point> points) : points_(points) {}
  std::size_t size() const override { return points_.size(); }
  std::uint64_t id(std::size_t i) const override { return points_[i].id; }
  std::size_t vector_length(std::size_t i) const override { return points_[i].vector.size(); }
  const Point& take(std::size_t i) override { return points_[i]; }

 private:
  std::span<const Point> points_;
};

bool ids_distinct(const PointSource& points) {
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!seen.insert(points.id(i)).second) return false;
  }
  return true;
}

}  // namespace

std::string payload_text(const Json& value) {
  std::vector<const std::string*> strings;
  collect_strings(value, strings);
  std::string text;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text += *strings[i];
  }
  return text;
}

Result<Collection> Collection::create(const std::filesystem::path& path, std::uint64_t dimension,
                                      DistanceMetric metric, StorageMode mode) {
  if (auto r = make_directories(path); !r) return fail(EngineError::io(r.error()));
  auto state = std::make_shared<State>();
  bool sole_user = false;
  if (auto r = open_storages(path, dimension, *state, sole_user); !r) return fail(r.error());
  if (auto r = finish_open(*state, sole_user); !r) return fail(r.error());
  // A new collection's text index starts empty, whatever payloads the directory already holds.
  std::call_once(state->text_filled, [] {});
  state->text_waits = true;
  state->index = std::make_shared<HnswIndex>(dimension, metric);
  state->config = CollectionConfig{name_of(path), dimension, metric, 0, mode, false};
  Collection collection(path, std::move(state));
  if (auto r = collection.save_config(); !r) return fail(r.error());
  return collection;
}

Result<Collection> Collection::open(const std::filesystem::path& path) {
  auto text = read_text_file(path / config_format::kFile);
  if (!text) return fail(EngineError::io(text.error()));
  auto config = config_from_json(*text);
  if (!config) return fail(config.error());

  auto state = std::make_shared<State>();
  state->config = std::move(*config);
  const auto dimension = state->config.dimension;
  const auto metric = state->config.metric;
  bool sole_user = false;
  if (auto r = open_storages(path, dimension, *state, sole_user); !r) return fail(r.error());
  struct stat st {};
  const bool with_index = ::stat((path / index_format::kMarkerFile).c_str(), &st) == 0;
  if (with_index) {
    auto index = HnswIndex::load(path, dimension, metric);
    if (!index) return fail(index.error());
    state->index = std::shared_ptr<HnswIndex>(std::move(*index));
  } else {
    state->index = std::make_shared<HnswIndex>(dimension, metric);
  }
  if (auto r = check_files_agree(*state, with_index); !r) return fail(r.error());
  if (with_index) {
    if (auto r = index_stored_leftovers(*state, path, sole_user); !r) return fail(r.error());
  }
  if (auto r = finish_open(*state, sole_user); !r) return fail(r.error());
  return Collection(path, std::move(state));
}

const std::vector<RepairNote>& Collection::repairs_at_open() const { return state_->repairs_at_open; }

Result<void> Collection::save_config() const {
  std::shared_lock lock(state_->config_mutex);
  // Written through a temporary file and a rename, so a crash never leaves a half-written configuration.
  if (auto r = write_file_atomically(path_ / config_format::kFile, config_to_json(state_->config)); !r) {
    return fail(EngineError::io(r.error()));
  }
  return {};
}

CollectionConfig Collection::config() const {
  std::shared_lock lock(state_->config_mutex);
  return state_->config;
}

const TextIndex& Collection::text_index() const {
  ensure_text_index(*state_);
  index_waiting_text(*state_);
  return state_->text;
}
const HnswIndex& Collection::index() const { return *state_->index; }

std::size_t Collection::sq8_count() const {
  std::shared_lock lock(state_->sq8_mutex);
  return state_->sq8.size();
}

std::size_t Collection::binary_count() const {
  std::shared_lock lock(state_->binary_mutex);
  return state_->binary.size();
}

Result<void> Collection::upsert(std::span<const Point> points) const {
  SpanSource source(points);
  return upsert(source);
}

Result<void> Collection::upsert(PointSource& points) const {
  std::string name;
  std::uint64_t dimension;
  StorageMode mode;
  bool metadata_only;
  {
    std::shared_lock lock(state_->config_mutex);
    name = state_->config.name;
    dimension = state_->config.dimension;
    mode = state_->config.storage_mode;
    metadata_only = state_->config.metadata_only;
  }
  State& s = *state_;
  ensure_text_index(s);
  const std::size_t count = points.size();

  if (metadata_only) {
    for (std::size_t i = 0; i < count; ++i) {
      if (points.vector_length(i) != 0) return fail(EngineError::vector_not_allowed(name));
    }
    std::unique_lock payload_lock(s.payload_mutex);
    for (std::size_t i = 0; i < count; ++i) {
      const Point& p = points.take(i);
      if (p.payload) {
        if (auto r = s.payloads->store(p.id, *p.payload); !r) return fail(EngineError::io(r.error()));
        std::string body = payload_text(*p.payload);
        if (!body.empty()) s.text.add(p.id, body);
      } else {
        (void)s.payloads->remove(p.id);
        s.text.remove(p.id);
      }
    }
    std::unique_lock config_lock(s.config_mutex);
    s.config.point_count = s.payloads->ids().size();
    if (auto r = s.payloads->flush(); !r) return fail(EngineError::io(r.error()));
    return {};
  }

  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = points.vector_length(i);
    if (length != dimension) return fail(EngineError::dimension_mismatch(dimension, length));
  }
  // An id given twice keeps its first vector in the index but its last in the storage: only distinct ids may be
  // indexed from what the storage holds once all are stored.
  const bool index_after = ids_distinct(points);
  std::unique_lock vector_lock(s.vector_mutex);
  std::unique_lock payload_lock(s.payload_mutex);
  std::unique_lock<std::shared_mutex> quantized_lock;
  if (mode == StorageMode::Sq8) quantized_lock = std::unique_lock(s.sq8_mutex);
  if (mode == StorageMode::Binary) quantized_lock = std::unique_lock(s.binary_mutex);
  const bool index_text = text_indexed_now(s, points);

  for (std::size_t i = 0; i < count; ++i) {
    const Point& p = points.take(i);
    if (auto r = s.vectors->store(p.id, p.vector); !r) return fail(EngineError::io(r.error()));
    // A collection of dimension 0 has nothing to quantize.
    if (mode == StorageMode::Sq8 && !p.vector.empty()) s.sq8[p.id] = quantize_sq8(p.vector);
    if (mode == StorageMode::Binary && !p.vector.empty()) s.binary[p.id] = quantize_binary(p.vector);
    if (p.payload) {
      if (auto r = s.payloads->store(p.id, *p.payload); !r) return fail(EngineError::io(r.error()));
    } else {
      (void)s.payloads->remove(p.id);
    }
    if (!index_after) s.index->insert(p.id, p.vector);
    if (!index_text) {
      wait_for_text(s, p);
      continue;
    }
    if (p.payload) {
      std::string body = payload_text(*p.payload);
      if (!body.empty()) s.text.add(p.id, body);
    } else {
      s.text.remove(p.id);
    }
  }
  if (index_after) {
    points.taken_all();
    // In the points' order, each vector as stored a moment ago: the graph the one-pass order builds. The
    // storage reads from the file, so the graph's copy is the only one that stays in memory.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t id = points.id(i);
      if (s.index->mappings().index_of(id)) continue;
      auto vector = s.vectors->retrieve(id);
      if (!vector) return fail(EngineError::io(vector.error()));
      if (*vector) s.index->insert(id, **vector);
    }
  }

  std::unique_lock config_lock(s.config_mutex);
  s.config.point_count = s.vectors->len();
  // The log goes first: `vectors.idx` must never name a point whose payload record could still be lost.
  if (auto r = s.payloads->flush(); !r) return fail(EngineError::io(r.error()));
  if (auto r = s.vectors->flush(); !r) return fail(EngineError::io(r.error()));
  if (auto r = save_index(*s.index, path_); !r) return fail(EngineError::io(r.error()));
  return {};
}

Result<std::vector<ScoredPoint>> Collection::search(std::span<const float> query, std::uint64_t k) const {
  {
    std::shared_lock lock(state_->config_mutex);
    if (state_->config.metadata_only) return fail(EngineError::search_not_supported(state_->config.name));
    if (query.size() != state_->config.dimension) {
      return fail(EngineError::dimension_mismatch(state_->config.dimension, query.size()));
    }
  }
  auto hits = state_->index->search(query, static_cast<std::size_t>(k), SearchQuality::Balanced);
  std::vector<ScoredPoint> out;
  out.reserve(hits.size());
  std::shared_lock vector_lock(state_->vector_mutex);
  std::shared_lock payload_lock(state_->payload_mutex);
  for (const auto& [id, score] : hits) {
    auto vector = state_->vectors->retrieve(id);
    if (!vector || !*vector) continue;
    auto payload = state_->payloads->retrieve(id);
    ScoredPoint hit;
    hit.point.id = id;
    hit.point.vector = std::move(**vector);
    if (payload && *payload) hit.point.payload = std::move(**payload);
    hit.score = score;
    out.push_back(std::move(hit));
  }
  return out;
}

Result<void> Collection::flush() const {
  if (auto r = save_config(); !r) return r;
  // The log before `vectors.idx`, as in upsert.
  {
    std::unique_lock lock(state_->payload_mutex);
    if (auto r = state_->payloads->flush(); !r) return fail(EngineError::io(r.error()));
  }
  {
    std::unique_lock lock(state_->vector_mutex);
    if (auto r = state_->vectors->flush(); !r) return fail(EngineError::io(r.error()));
  }
  if (auto r = save_index(*state_->index, path_); !r) return fail(EngineError::io(r.error()));
  return {};
}

}  // namespace ombreldb

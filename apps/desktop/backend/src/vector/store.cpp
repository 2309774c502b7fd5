/*
 * Opens the vector engine and runs the site operations on it. A site operation first checks the
 * id, then copies a SiteTarget out of the store on the calling thread and hands it to
 * await_blocking, which runs the engine work as a separate task and turns an exception into an
 * error value. The target shares ownership of the database, so the task does not depend on the
 * VectorStore for it. A collection the engine lacks is looked up among the failed loads and on
 * disk, so that one that could not be loaded is not mistaken for a new site.
 */
#include "vector/store.hpp"

#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "logging/logger.hpp"
#include "ombreldb/collection.hpp"
#include "ombreldb/database.hpp"
#include "app/memory.hpp"
#include "app/runtime.hpp"

namespace orvane::vector {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInitialized = "Vector store not initialized. Please process and embed content first.";

std::string join_error_text(std::string_view what) { return fmt::format("Task join error: task panicked: {}", what); }

// Runs `work` on the blocking pool and waits for it; a task that throws becomes "Task join error: {}".
template <class F>
auto await_blocking(F&& work) -> std::invoke_result_t<std::decay_t<F>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  using E = typename R::error_type;
  auto future = runtime::spawn_blocking(std::forward<F>(work));
  std::string failure;
  try {
    // get() waits for the task and rethrows what it threw; the result of a task that ended
    // normally, error or not, passes through unchanged.
    return future.get();
  } catch (const std::exception& e) {
    failure = join_error_text(e.what());
  } catch (...) {
    failure = join_error_text("unknown failure");
  }
  // The text is wrapped to match the error type of the task's own result, so callers get one error
  // type whether the work failed or threw.
  if constexpr (std::is_same_v<E, AppError>) {
    return R(tl::unexpect, AppError::vector_store(std::move(failure)));
  } else {
    return R(tl::unexpect, std::move(failure));
  }
}

// Two names a and b give ["a", "b"], and an empty list gives []; the names are not escaped.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

// config.json is what makes a directory count as a collection here, which is why delete_blocking
// removes that file first. The error_code overloads report trouble without throwing, and a path
// that cannot be examined counts as no collection.
bool is_collection_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && fs::exists(dir / "config.json", ec);
}

// One line per repair, so that a cut-off record is never lost without a trace in the log.
std::string repair_text(const ombreldb::CollectionRepair& repair) {
  const auto& note = repair.note;
  switch (note.action) {
    case ombreldb::RepairNote::Action::CutTornTail:
      return fmt::format("Collection '{}' repaired at open: {}: cut {} torn bytes at offset {}", repair.name,
                         note.file, note.bytes, note.offset);
    case ombreldb::RepairNote::Action::Removed:
      return fmt::format("Collection '{}' repaired at open: {}: removed ({} bytes), it disagreed with the log",
                         repair.name, note.file, note.bytes);
    case ombreldb::RepairNote::Action::IndexedStored:
      return fmt::format("Collection '{}' repaired at open: {}: indexed {} stored points the saved index lacked; the "
                         "point count now follows the stored points",
                         repair.name, note.file, note.points);
  }
  return fmt::format("Collection '{}' repaired at open: {}", repair.name, note.file);
}

// Carries the result out of the blocking task; open_vector_store then moves both members into the
// VectorStore.
struct OpenedEngine {
  std::shared_ptr<ombreldb::VectorDatabase> db;
  std::map<std::string, std::string> unloaded;
};

// Runs inside the blocking task. The call fails when the directory is missing or cannot be made,
// or when the engine does not open; trouble with loading collections is logged instead.
AppResult<OpenedEngine> open_engine_blocking(const fs::path& path, bool create) {
  std::error_code ec;
  if (create) {
    fs::create_directories(path, ec);
    if (ec) return tl::unexpected(AppError::vector_store("Failed to create dir: " + ec.message()));
  } else if (!fs::exists(path, ec)) {
    return tl::unexpected(AppError::vector_store(kNotInitialized));
  }
  log::info(kStoreLogTarget, "Opening OmbrelDB at path: {}", path.string());
  auto db = ombreldb::VectorDatabase::open(path);
  if (!db) return tl::unexpected(AppError::vector_store(db.error().message()));
  std::vector<ombreldb::CollectionLoadFailure> failures;
  std::vector<ombreldb::CollectionRepair> repairs;
  // A load that fails as a whole still leaves the store open. A later site operation then finds
  // its collection absent from the engine and relies on unloaded_error to tell that from a site
  // without one.
  if (auto loaded = (*db)->load_collections(failures, repairs); !loaded) {
    log::warn(kStoreLogTarget, "Failed to load collections: {}", loaded.error().message());
  } else {
    const auto names = (*db)->list_collections();
    log::info(kStoreLogTarget, "OmbrelDB opened with {} collections: {}", names.size(), quoted_list(names));
  }
  for (const auto& repair : repairs) log::warn(kStoreLogTarget, "{}", repair_text(repair));
  std::map<std::string, std::string> unloaded;
  for (const auto& failure : failures) {
    log::warn(kStoreLogTarget, "Failed to load collection {}: {}", failure.name, failure.error.message());
    // Kept as text because `failures` ends with this call, while site operations quote the reason
    // later.
    unloaded.emplace(failure.name, failure.error.message());
  }
  return OpenedEngine{std::move(*db), std::move(unloaded)};
}

// What a site operation needs of the store inside its blocking task.
struct SiteTarget {
  // Shared, so the engine lives at least until the task ends.
  std::shared_ptr<ombreldb::VectorDatabase> db;
  std::string name;
  // Copied from VectorStore::unloaded, so the task does not read that map itself.
  std::optional<std::string> unloaded_reason;
};

SiteTarget target_of(const VectorStore& store, std::string_view site_id) {
  SiteTarget target{store.db, collection_name(site_id), std::nullopt};
  if (auto it = store.unloaded.find(target.name); it != store.unloaded.end()) target.unloaded_reason = it->second;
  return target;
}

// The error for a collection that is not loaded but is on disk: it must not pass for an absent one.
std::optional<std::string> unloaded_error(const SiteTarget& target) {
  // The recorded reason goes first because it says why; the disk check below catches a collection
  // directory for which no failure was recorded. None means that no collection was found, and each
  // caller decides what that is worth: create one, return an empty list or report "Collection not
  // found".
  if (target.unloaded_reason) {
    return AppError::vector_store(
               fmt::format("Collection '{}' could not be loaded: {}", target.name, *target.unloaded_reason))
        .display();
  }
  if (is_collection_dir(target.db->data_dir() / target.name)) {
    return AppError::vector_store(fmt::format("Collection '{}' is on disk but was not loaded", target.name))
        .display();
  }
  return std::nullopt;
}

std::vector<VectorSearchResult> usable_hits(const std::vector<ombreldb::ScoredPoint>& hits, std::size_t k,
                                            const std::set<std::int64_t>& excluded) {
  std::vector<VectorSearchResult> results;
  for (const auto& hit : hits) {
    if (results.size() >= k) break;
    if (!hit.point.payload) continue;
    // A payload without a fitting post_id counts as post 0, so it is dropped here only when 0
    // itself is excluded.
    if (excluded.count(payload_post_id(*hit.point.payload)) > 0) continue;
    VectorSearchResult result;
    result.record = record_from_payload(*hit.point.payload);
    // A score of 0.75 gives distance 0.25 and similarity 0.75; where the subtraction is not exact,
    // the similarity can differ from the score in its last bits.
    result.distance = 1.0f - hit.score;
    result.similarity = 1.0f - result.distance;
    results.push_back(std::move(result));
  }
  return results;
}

// The records of one add as points 0..n-1, each made when the engine takes it and dropped at the next: a site's
// records never stand beside a second copy of themselves as points.
class RecordPoints final : public ombreldb::PointSource {
 public:
  // The count is fixed now because taken_all empties the records, and size() must still give the
  // number of points after that.
  explicit RecordPoints(std::vector<VectorRecord>& records) : records_(records), count_(records.size()) {}
  std::size_t size() const override { return count_; }
  std::uint64_t id(std::size_t i) const override { return i; }
  // Right only before take(i), which moves the vector out and leaves an empty record.
  std::size_t vector_length(std::size_t i) const override { return records_[i].vector.size(); }
  // The returned reference is to the single `current_`, so the next take or taken_all overwrites
  // it. An index can be taken once: a second take would give a point made from an empty record.
  const ombreldb::Point& take(std::size_t i) override {
    current_ = record_to_point(i, records_[i]);
    return current_;
  }
  // The records are stored: their memory goes back to the system before the graph takes its own.
  void taken_all() override {
    // Swapping with an empty vector gives up the buffer, which clear() would keep. After this,
    // vector_length and take have no records to read.
    current_ = {};
    std::vector<VectorRecord>().swap(records_);
    release_free_memory();
  }

 private:
  std::vector<VectorRecord>& records_;
  std::size_t count_;
  ombreldb::Point current_;
};

// Above half the maximum, plain doubling would wrap round, and a search with a huge k could ask
// for too few hits.
std::uint64_t saturating_double(std::uint64_t n) {
  return n > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * n;
}

TextResult<std::vector<VectorSearchResult>> search_blocking(const SiteTarget& target, const std::vector<float>& query,
                                                            std::size_t k, const std::set<std::int64_t>& excluded) {
  auto collection = target.db->get_collection(target.name);
  if (!collection) {
    if (auto error = unloaded_error(target)) return tl::unexpected(*error);
    return std::vector<VectorSearchResult>{};
  }
  // Bounds the widening below: once `want` reaches the number of points, asking for more cannot
  // bring new ones.
  const std::uint64_t size = collection->config().point_count;
  // With k = 10 and 50 points, the first search asks for 20 hits. If 15 of them are excluded, 5
  // remain and the next search asks for 40; if that still leaves fewer than 10, the last one asks
  // for 50 and whatever it keeps is returned.
  std::uint64_t want = saturating_double(k);
  for (;;) {
    auto hits = collection->search(query, want);
    if (!hits) return tl::unexpected(hits.error().message());
    auto results = usable_hits(*hits, k, excluded);
    // Hits of excluded posts can crowd out every other post; ask for more while the engine has more to give.
    if (results.size() >= k || hits->size() < want || want >= size) return results;
    // A k of 0 has already returned, and `want` is below `size` here, so `next` is larger than
    // `want` and the loop comes to an end.
    const std::uint64_t next = std::min(saturating_double(want), size);
    log::debug(kStoreLogTarget, "Search of {} kept {} of {} hits; asking for {}", target.name, results.size(),
               hits->size(), next);
    want = next;
  }
}

TextResult<void> delete_blocking(const SiteTarget& target) {
  auto deleted = target.db->delete_collection(target.name);
  if (deleted) return {};
  // Only a collection the engine does not know goes on to the clean-up on disk; after another
  // engine error the directory is not touched here.
  if (deleted.error().kind() != ombreldb::EngineError::Kind::CollectionNotFound) {
    return tl::unexpected(deleted.error().message());
  }
  // Not loaded (never made, or it failed to load): remove what is on disk so that a rebuild starts clean.
  const auto dir = target.db->data_dir() / target.name;
  std::error_code ec;
  // symlink_status does not follow links, so a link to a directory is seen as a link and not as
  // the directory.
  const auto status = fs::symlink_status(dir, ec);
  if (!fs::exists(status)) return {};
  // A file (or link) in the collection's place holds no collection: remove it itself, never what it points to.
  if (!fs::is_directory(status)) {
    fs::remove(dir, ec);
    if (ec) return tl::unexpected(fmt::format("Failed to remove collection directory {}: {}", dir.string(), ec.message()));
    return {};
  }
  // The configuration goes first: should the removal stop part way, no later open takes the rest for a collection.
  fs::remove(dir / "config.json", ec);
  // Runs only when removing the configuration gave no error. A config.json that was not there is
  // no error for fs::remove, so a directory without one is still cleared.
  if (!ec) fs::remove_all(dir, ec);
  if (ec) return tl::unexpected(fmt::format("Failed to remove collection directory {}: {}", dir.string(), ec.message()));
  return {};
}

}  // namespace

// The path and the flag are copied into the task. The dimension is only stored for later
// creations; nothing here compares it with that of the loaded collections.
AppResult<VectorStore> open_vector_store(const fs::path& app_data_dir, std::uint32_t dimension, bool create) {
  fs::path path = app_data_dir / "vectors";
  auto opened = await_blocking([path, create]() { return open_engine_blocking(path, create); });
  if (!opened) return tl::unexpected(opened.error());
  VectorStore store;
  store.path = path.string();
  store.db = std::move(opened->db);
  store.dimension = dimension;
  store.unloaded = std::move(opened->unloaded);
  return store;
}

TextResult<void> ensure_site_collection(const VectorStore& store, std::string_view site_id) {
  if (auto valid = check_site_id(site_id); !valid) return tl::unexpected(valid.error().display());
  return await_blocking([target = target_of(store, site_id), dimension = store.dimension]() -> TextResult<void> {
    if (target.db->get_collection(target.name)) return {};
    // Without this check a collection that failed to load would go on to create_collection under
    // the same name.
    if (auto error = unloaded_error(target)) return tl::unexpected(*error);
    auto created = target.db->create_collection(target.name, dimension, ombreldb::DistanceMetric::Cosine);
    if (!created) return tl::unexpected(created.error().message());
    return {};
  });
}

TextResult<void> add_vector_records(const VectorStore& store, std::string_view site_id,
                                    std::vector<VectorRecord> records) {
  if (auto valid = check_site_id(site_id); !valid) return tl::unexpected(valid.error().display());
  // The records are moved into the task rather than copied, and `mutable` lets RecordPoints empty
  // them there.
  return await_blocking(
      [target = target_of(store, site_id), records = std::move(records)]() mutable -> TextResult<void> {
        auto collection = target.db->get_collection(target.name);
        if (!collection) {
          if (auto error = unloaded_error(target)) return tl::unexpected(*error);
          return tl::unexpected(std::string("Collection not found"));
        }
        RecordPoints points(records);
        if (auto upserted = collection->upsert(points); !upserted) return tl::unexpected(upserted.error().message());
        // Frees the records before the flush in case taken_all has not done so; on an already
        // emptied vector it changes nothing.
        std::vector<VectorRecord>().swap(records);
        // An error from here comes after the upsert succeeded, so it does not mean that the engine
        // refused the points.
        if (auto flushed = collection->flush(); !flushed) return tl::unexpected(flushed.error().message());
        return {};
      });
}

TextResult<std::vector<VectorSearchResult>> search_similar_chunks(const VectorStore& store, std::string_view site_id,
                                                                  std::vector<float> query, std::size_t k,
                                                                  std::vector<std::int64_t> exclude_post_ids) {
  if (auto valid = check_site_id(site_id); !valid) return tl::unexpected(valid.error().display());
  // The set drops repeated ids and makes the test of each hit a lookup instead of a scan of the
  // list.
  return await_blocking([target = target_of(store, site_id), query = std::move(query), k,
                         excluded = std::set<std::int64_t>(exclude_post_ids.begin(), exclude_post_ids.end())]() {
    return search_blocking(target, query, k, excluded);
  });
}

TextResult<void> delete_site_collection(VectorStore& store, std::string_view site_id) {
  if (auto valid = check_site_id(site_id); !valid) return tl::unexpected(valid.error().display());
  auto target = target_of(store, site_id);
  // The target is captured by copy because its name is still needed once the task is done.
  auto deleted = await_blocking([target]() { return delete_blocking(target); });
  // Only a successful delete forgets the load failure. If the entry stayed, ensure_site_collection
  // would go on refusing the site although its directory is gone. This write to the store is why
  // the function takes it non-const.
  if (deleted) store.unloaded.erase(target.name);
  return deleted;
}

}  // namespace orvane::vector

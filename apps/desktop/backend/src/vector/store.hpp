#pragma once
// The vector store: one OmbrelDB collection per site in the `vectors` directory of the application data
// directory. Nothing stays open between operations: each command or job step opens a store, uses it and drops
// it. Every engine call runs on the runtime's blocking pool and is awaited by the calling task.
//
//   auto store = vector::open_vector_store(app, dimension, /*create=*/false);
//   if (!store) return store.error().display();                 // "Vector store error: …"
//   auto hits = vector::search_similar_chunks(*store, site_id, query, 10, {post_id});
//
// Site operations accept only site ids the application makes (see collection_name.hpp) and refuse others
// with a Validation error before any file is touched. Their errors are user-facing texts: the engine's own
// text, "Collection not found", "Task join error: {}", or "Vector store error: {}" for a collection that is on
// disk but could not be loaded.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "vector/collection_name.hpp"
#include "vector/records.hpp"

namespace ombreldb {
class VectorDatabase;
}

namespace orvane::vector {

inline constexpr const char* kStoreLogTarget = "orvane_lib::vector::store";

// An open store, owned by the operation that opened it. Its const operations may run from several tasks at once;
// delete_site_collection needs it alone.
struct VectorStore {
  std::string path;                                // <app data dir>/vectors
  std::shared_ptr<ombreldb::VectorDatabase> db;    // shared with each running blocking task
  std::uint32_t dimension = 0;                     // used only when a collection is created
  // Collections present on disk that the engine could not open, by name, with the engine's reason.
  std::map<std::string, std::string> unloaded;
};

// Opens the engine on <app_data_dir>/vectors and loads every collection there; each one that fails to load is
// logged at warn with the engine's reason and remembered in `unloaded`. With `create` a missing directory is
// made; without it a missing directory fails with "Vector store not initialized. Please process and embed
// content first." and nothing is created. Errors are of the vector-store kind.
AppResult<VectorStore> open_vector_store(const std::filesystem::path& app_data_dir, std::uint32_t dimension, bool create);

// Creates the site's collection (store dimension, Cosine, full storage) unless it is loaded; an existing one is
// kept as it is. Fails for a collection that is on disk but was not loaded: delete it first.
TextResult<void> ensure_site_collection(const VectorStore& store, std::string_view site_id);

// One upsert of every record (point ids 0..n-1 by position), then a flush. The site's collection must exist.
TextResult<void> add_vector_records(const VectorStore& store, std::string_view site_id,
                                    std::vector<VectorRecord> records);

// At most `k` chunks most similar to `query`, best first, leaving out hits without payload and hits whose post
// id is in `exclude_post_ids`. Asks the engine for 2·k hits, and again for more (up to the collection's size)
// while excluded hits leave fewer than `k`. A site without a collection gives an empty list.
TextResult<std::vector<VectorSearchResult>> search_similar_chunks(const VectorStore& store, std::string_view site_id,
                                                                  std::vector<float> query, std::size_t k,
                                                                  std::vector<std::int64_t> exclude_post_ids);

// Removes the site's collection and its directory, also when the collection could not be loaded, so that the
// next rebuild starts from an empty directory. A site without a collection is no error; a removal that fails is.
TextResult<void> delete_site_collection(VectorStore& store, std::string_view site_id);

}  // namespace orvane::vector

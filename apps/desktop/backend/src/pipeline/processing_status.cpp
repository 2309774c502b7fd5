#include "pipeline/processing_status.hpp"

#include <fmt/format.h>

#include "ai/factory.hpp"
#include "app/jobs.hpp"
#include "logging/logger.hpp"
#include "pipeline/post_processing.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/processing_counts.hpp"
#include "storage/db/sites.hpp"
#include "vector/store.hpp"

namespace orvane::pipeline {

namespace {

constexpr const char* kTarget = kProcessLogTarget;

TextResult<void> require_site(DbConnection& db, std::string_view site_id) {
  auto site = get_site_by_id(db, site_id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  if (!*site) return tl::unexpected(std::string("Site not found"));
  return {};
}

}  // namespace

TextResult<ProcessingStatus> get_processing_status(AppState& state, std::string_view site_id) {
  if (auto known = require_site(*state.db, site_id); !known) return tl::unexpected(known.error());
  auto counts = get_processing_counts(*state.db, site_id);
  if (!counts) return tl::unexpected(db_error_text(counts.error()));
  ProcessingStatus status;
  status.site_id = std::string(site_id);
  status.total_posts = counts->total_posts;
  status.posts_with_markdown = counts->posts_with_markdown;
  status.posts_with_clean = counts->posts_with_clean;
  status.total_chunks = counts->total_chunks;
  status.embedded_chunks = counts->embedded_chunks;
  status.is_fully_processed = counts->total_posts > 0 && counts->posts_with_clean == counts->total_posts;
  status.is_fully_embedded = counts->total_chunks > 0 && counts->embedded_chunks == counts->total_chunks;
  return status;
}

TextResult<void> clear_site_processing(AppHandle& app, AppState& state, std::string_view site_id) {
  DbConnection& db = *state.db;
  log::info(kTarget, "Clearing processing data for site: {}", site_id);
  if (auto known = require_site(db, site_id); !known) return known;
  if (auto idle = ensure_no_running_job(state, site_id); !idle) return idle;
  for (auto step : {&delete_site_chunks, &delete_site_embeddings, &clear_site_content_hashes}) {
    if (auto done = step(db, site_id); !done) return tl::unexpected(db_error_text(done.error()));
  }
  const auto dimension = static_cast<std::uint32_t>(ai::embedding_dimension(db));
  if (auto dir = app.app_data_dir()) {
    // A store that does not open (never created) holds no collection to remove.
    if (auto store = vector::open_vector_store(*dir, dimension, false)) {
      if (auto removed = vector::delete_site_collection(*store, site_id); !removed) {
        return tl::unexpected(fmt::format("Failed to clear vector store: {}", removed.error()));
      }
    }
  }
  log::info(kTarget, "Processing data cleared for site: {}", site_id);
  return {};
}

}  // namespace orvane::pipeline

#include "pipeline/site_data.hpp"

#include <string>

#include "ai/factory.hpp"
#include "app/jobs.hpp"
#include "logging/logger.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/site_profiles.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "vector/store.hpp"

namespace orvane::pipeline {

namespace {

constexpr const char* kTarget = kSiteDataLogTarget;

// Removes the site's vector collection. A store that cannot be opened (no `vectors` directory yet:
// nothing was ever embedded) means there is nothing to remove.
void remove_vector_collection(AppHandle& app, AppState& state, const std::string& site_id) {
  const auto dimension = static_cast<std::uint32_t>(ai::embedding_dimension(*state.db));
  auto data_dir = app.app_data_dir();
  if (!data_dir) return;
  auto store = vector::open_vector_store(*data_dir, dimension, false);
  if (!store) return;
  if (auto removed = vector::delete_site_collection(*store, site_id); !removed)
    log::warn(kTarget, "Failed to delete vector store for site {}: {}", site_id, removed.error());
}

}  // namespace

TextResult<void> delete_site_and_data(AppHandle& app, AppState& state, std::string_view site_id) {
  const std::string id(site_id);
  log::info(kTarget, "Deleting site: {}", id);
  if (auto free = ensure_no_running_job(state, id); !free) return tl::unexpected(free.error());

  remove_vector_collection(app, state, id);
  if (auto removed = delete_secret(*state.db, state.secret_service, wp_password_entry(id)); !removed)
    log::warn(kTarget, "Failed to delete password for site {}: {}", id, removed.error());
  if (auto deleted = delete_site_record(*state.db, id); !deleted) {
    log::error(kTarget, "Failed to delete site {} from database: {}", id, deleted.error().description());
    return tl::unexpected(db_error_text(deleted.error()));
  }
  log::info(kTarget, "Site deleted successfully: {}", id);
  return {};
}

TextResult<void> reset_site_data(AppHandle& app, AppState& state, std::string_view site_id) {
  DbConnection& db = *state.db;
  const std::string id(site_id);
  log::info(kTarget, "Resetting data for site: {}", id);
  if (auto free = ensure_no_running_job(state, id); !free) return tl::unexpected(free.error());

  remove_vector_collection(app, state, id);
  auto step = [&](DbResult<void> result, const char* what) {
    if (!result) log::warn(kTarget, "Failed to {} for site {}: {}", what, id, result.error().description());
  };
  step(delete_site_opportunities(db, id), "delete opportunities");
  step(delete_site_links(db, id), "delete existing links");
  step(delete_site_chunks(db, id), "delete chunks");
  step(delete_site_embeddings(db, id), "delete embeddings");
  step(delete_site_profile(db, id), "delete site profile");
  step(delete_site_posts(db, id), "delete posts");
  step(clear_last_crawl(db, id), "reset site stats");
  log::info(kTarget, "Site data reset successfully: {}", id);
  return {};
}

}  // namespace orvane::pipeline

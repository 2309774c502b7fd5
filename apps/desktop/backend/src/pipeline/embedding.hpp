#pragma once
// The embedding step: every chunk of a site without an embedding is embedded in batches through the
// configured provider, each vector stored and its chunk marked, and the site's vector collection rebuilt
// whole from every embedded chunk of the site.
//
// A batch that fails (after the retry loop) or returns the wrong number of vectors is embedded one text at a
// time, so a single rejected text fails only itself; that stops early on an authentication, rate-limit or
// time-out failure, which the other texts would meet as well. The collection is rebuilt when this call
// stored a new embedding, and also when the site has embedded chunks but no usable collection (missing,
// not loadable, or without its index marker), so a failed rebuild is repaired by the next run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "base/app_error.hpp"
#include "pipeline/processing_options.hpp"
#include "storage/db/chunks.hpp"

namespace orvane::pipeline {

struct EmbeddingStats {
  std::uint32_t embedded = 0;  // stored and marked during this call
  std::uint32_t failed = 0;    // tried and not embedded
  // Why chunks failed: the last failure's text (none when no failure had one), and whether the provider
  // refused the key for any of them.
  std::optional<std::string> last_error;
  bool refused_key = false;
};

// "{heading}\n\n{content}" for a chunk with a heading (an empty one counts), else the content.
std::vector<std::string> embedding_input_texts(const std::vector<Chunk>& chunks);

// Whether the site needs the embedding step although no post changed: chunks without an embedding, or
// embedded chunks without a usable collection. Error: "Database error: {}".
TextResult<bool> embedding_work_pending(AppHandle& app, AppState& state, std::string_view site_id);

// Reports "embedding" and "indexing" phases through `reporter`. Errors are user-facing texts: the provider's
// construction or health check, "Database error: {}", "Vector store error: {}", "Failed to clear vector
// store: {}", "Failed to add to vector store: {}".
TextResult<EmbeddingStats> generate_site_embeddings(AppHandle& app, AppState& state, std::string_view site_id,
                                                    ProgressReporter& reporter, const ProcessingOptions& options = {});

// Rebuilds the site's collection from its stored embeddings alone, with the dimension they were stored with
// (nothing is embedded, no provider is asked): for a collection that was found damaged or missing. Errors as
// the rebuild of generate_site_embeddings.
TextResult<void> rebuild_site_index(AppHandle& app, AppState& state, std::string_view site_id);

}  // namespace orvane::pipeline

#pragma once
// The processing of one site: the skip filter over its posts, per-post cleaning and chunking with at most
// `posts_in_flight` posts at a time, the embedding step with the index rebuild, and the run's warnings.
// Run by process_and_embed_site and, with its own reporter, by the sync; neither registers nor ends a job.
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "base/app_error.hpp"
#include "pipeline/embedding.hpp"
#include "pipeline/post_processing.hpp"
#include "pipeline/processing_options.hpp"
#include "replies/processing_replies.hpp"
#include "storage/db/posts.hpp"

namespace orvane::pipeline {

// Posts with less raw HTML are not converted.
inline constexpr std::size_t kMinRawBytes = 100;
// Markdown of this length or shorter is not processed.
inline constexpr std::size_t kMaxSkippedMarkdownBytes = 49;

struct SkipFilterResult {
  std::vector<QueuedPost> queue;  // in the posts' order
  std::uint32_t skipped = 0;
};

// Converts every post that takes part and has at least 100 raw bytes, and queues those whose Markdown is
// longer than 49 bytes and whose hash differs from the stored one or which have no clean text.
SkipFilterResult skip_filter(const std::vector<Post>& posts);

// The run's warnings joined by one space; none when there is none. Failed chunks are reported with the last
// failure's text; the advice to check the API key is given only when the provider refused the key.
std::optional<std::string> run_warnings(const EmbeddingStats& embedding, std::uint32_t fallbacks,
                                        std::uint32_t processed);

// Steps of the whole run; `reporter` may be called from several post tasks at once. When no post changed, the
// embedding step still runs if chunks wait for their embedding or the site's collection needs a rebuild; as
// nothing of this run depends on it, its failure is then a warning of the run, not an error.
TextResult<ProcessResult> process_site_content(AppHandle& app, AppState& state, std::string_view site_id,
                                               ProgressReporter& reporter, const ProcessingOptions& options = {});

}  // namespace orvane::pipeline

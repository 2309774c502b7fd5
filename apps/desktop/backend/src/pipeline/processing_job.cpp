/*
 * Runs a whole site through filtering, per-post processing and embedding, and folds the results
 * into one reply. process_site_content lists the posts, lets skip_filter convert them and keep
 * those that need work, passes that queue to process_queue, then starts the embedding step and
 * asks run_warnings for the closing text. The counters start from the filter's skip count and are
 * read back once the queue is done. An empty queue takes a shorter path, which goes on to
 * embedding only if work is waiting there.
 */
#include "pipeline/processing_job.hpp"

#include <exception>

#include <fmt/format.h>

#include "ai/ai_settings.hpp"
#include "ai/factory.hpp"
#include "app/runtime.hpp"
#include "base/content_hash.hpp"
#include "logging/logger.hpp"
#include "pipeline/embedding.hpp"
#include "pipeline/markdown.hpp"
#include "storage/db/settings.hpp"

namespace orvane::pipeline {

namespace {

constexpr const char* kTarget = kProcessLogTarget;

// The result goes into a log line, so an exception without a message still yields a text.
std::string panic_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

// Step 2: every queued post through process_post_item, at most `posts_in_flight` at a time.
void process_queue(std::vector<QueuedPost> queue, ProcessCounters& counters, AppState& state,
                   const std::string& site_id, const ai::ProviderHandle& provider, ProgressReporter& reporter,
                   const ProcessingOptions& options) {
  const auto total = static_cast<std::uint32_t>(queue.size());
  // One immutable configuration is shared by all posts of the queue, so their tasks can read it
  // without locking.
  const auto config = std::make_shared<const ChunkerConfig>(ChunkerConfig{450, 100, 2000, 0.15f});
  try {
    runtime::map_bounded(queue.size(), options.posts_in_flight, [&](std::size_t i) {
      // Each index moves its own element out of the queue, so parallel items touch different posts
      // and need no lock. This relies on an index being handed out once; a second visit would find
      // emptied strings.
      process_post_item(std::move(queue[i]), counters, site_id, state.db, config, provider, reporter, total, options);
      return true;
    });
  } catch (...) {
    // An exception that escapes the loop is logged and goes no further, so the run continues to
    // the embedding step with the counters as they stand.
    log::error(kTarget, "Processing stream panicked: {}", panic_text(std::current_exception()));
  }
}

}  // namespace

// The checks run from cheap to costly: size before conversion, conversion before hashing. At the
// limits, 99 raw bytes are skipped and 100 are converted; 49 bytes of Markdown are skipped and 50
// are hashed.
SkipFilterResult skip_filter(const std::vector<Post>& posts) {
  SkipFilterResult result;
  for (const auto& post : posts) {
    // Nothing of a post that takes no part goes to a provider.
    if (!takes_part(post) || post.content_raw.size() < kMinRawBytes) {
      ++result.skipped;
      continue;
    }
    auto markdown = html_to_markdown(post.content_raw).markdown;
    if (markdown.size() <= kMaxSkippedMarkdownBytes) {
      ++result.skipped;
      continue;
    }
    auto hash = hash_content(markdown);
    // The hash covers the Markdown, so an HTML change that converts to the same text does not
    // queue the post again. A matching hash without stored clean text still queues it, as there is
    // no finished result to keep.
    if (post.content_hash && *post.content_hash == hash && post.content_clean) {
      ++result.skipped;
      continue;
    }
    result.queue.push_back({std::move(markdown), std::move(hash), post.id});
  }
  return result;
}

// The two embedding warnings exclude each other: 3 failed and 0 embedded gives "All 3 chunks", 3
// failed and 5 embedded gives "3 chunks". The cleaning warning is independent and may follow
// either.
std::optional<std::string> run_warnings(const EmbeddingStats& embedding, std::uint32_t fallbacks,
                                        std::uint32_t processed) {
  std::vector<std::string> warnings;
  const std::uint32_t embedded = embedding.embedded;
  const std::uint32_t failed = embedding.failed;
  if (failed > 0 && embedded == 0) {
    // A refused key takes precedence over the last error's text, so that the reader gets advice to
    // act on.
    if (embedding.refused_key) {
      warnings.push_back(fmt::format("All {} chunks failed to embed. Check your API key and provider settings.", failed));
    } else if (embedding.last_error) {
      warnings.push_back(fmt::format("All {} chunks failed to embed ({}).", failed, *embedding.last_error));
    } else {
      warnings.push_back(fmt::format("All {} chunks failed to embed.", failed));
    }
  }
  if (failed > 0 && embedded > 0) {
    warnings.push_back(embedding.last_error ? fmt::format("{} chunks failed to embed ({}). Results may be incomplete.",
                                                          failed, *embedding.last_error)
                                            : fmt::format("{} chunks failed to embed. Results may be incomplete.", failed));
  }
  // Strictly more than half: 5 fallbacks of 10 posts give 50.0 and no warning, 6 of 10 give one.
  // The test of `processed` comes first to keep the division from a zero divisor.
  if (fallbacks > 0 && processed > 0 &&
      static_cast<double>(fallbacks) / static_cast<double>(processed) * 100.0 > 50.0) {
    warnings.push_back(fmt::format(
        "Content cleaning failed for {} of {} posts \xE2\x80\x94 results may be lower quality.", fallbacks, processed));
  }
  if (warnings.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(warnings, " "));
}

TextResult<ProcessResult> process_site_content(AppHandle& app, AppState& state, std::string_view site_id_view,
                                               ProgressReporter& reporter, const ProcessingOptions& options) {
  const std::string site_id(site_id_view);
  DbConnection& db = *state.db;
  const auto ai_settings = ai::load_ai_settings(db);  // a failed read logs as absent
  log::info(kTarget, "AI config: provider={}, chat_model={}, embedding_model={}", ai_settings.provider_word(),
            ai_settings.chat_model.value_or("(default)"), ai_settings.embedding_model.value_or("(default)"));
  reporter.report("processing", 0, 0, "Preparing posts...");

  // The lambda folds a failed listing and the filter's result into one value. The full post list
  // is local to it and is released before cleaning starts; only the queued Markdown lives on.
  auto filtered = [&]() -> TextResult<SkipFilterResult> {
    auto posts = list_site_posts(db, site_id);
    if (!posts) return tl::unexpected(db_error_text(posts.error()));
    log::info(kTarget, "Found {} posts for site {}", posts->size(), site_id);
    return skip_filter(*posts);
  }();
  if (!filtered) return tl::unexpected(filtered.error());
  const auto queued = static_cast<std::uint32_t>(filtered->queue.size());
  log::info(kTarget, "Step 1 complete: {} posts to process, {} skipped", queued, filtered->skipped);

  ProcessCounters counters;
  // Starting from the filter's count makes the final number cover both posts set aside here and
  // those skipped during processing.
  counters.posts_skipped = filtered->skipped;
  if (queued == 0) {
    auto pending = embedding_work_pending(app, state, site_id);
    if (!pending) return tl::unexpected(pending.error());
    // The values are, in order, posts processed, chunks created, posts skipped, chunks embedded,
    // chunks failed and the warning; the other returns use the same order.
    if (!*pending) return ProcessResult{site_id, 0, 0, filtered->skipped, 0, 0, std::nullopt};
    log::info(kTarget, "No post changed, but chunks of site {} wait for their embedding or its index needs a rebuild",
              site_id);
  } else {
    reporter.report("processing", 0, queued, fmt::format("Processing {} posts...", queued));
    // Without a provider there is no health check, and process_post stores the Markdown uncleaned.
    auto provider = ai::build_ai_provider(*state.db, state.secret_service);
    // A local server that is down or refusing would fail every post's cleaning through all its retries and
    // then the embedding step's own check: its answer ends the run here, before the first post.
    if (provider)
      if (auto healthy = provider->health_check(); !healthy) return tl::unexpected(healthy.error());
    process_queue(std::move(filtered->queue), counters, state, site_id, provider, reporter, options);
  }
  const std::uint32_t processed = counters.posts_processed.load();
  const std::uint32_t chunks = counters.chunks_created.load();
  const std::uint32_t skipped = counters.posts_skipped.load();
  const std::uint32_t fallbacks = counters.cleaning_fallbacks.load();
  if (queued > 0) {
    log::info(kTarget, "Step 2 complete: {} posts processed, {} chunks created, {} skipped, {} cleaning fallbacks",
              processed, chunks, skipped, fallbacks);
  }

  // Comes after process_queue because it is the chunks stored there that need embedding; on the
  // path with an empty queue it takes up those left waiting.
  auto stats = generate_site_embeddings(app, state, site_id, reporter, options);
  if (!stats && queued == 0) {
    // Only chunks of earlier runs were retried: the run itself did its part.
    log::warn(kTarget, "Embedding the waiting chunks of site {} failed: {}", site_id, stats.error());
    return ProcessResult{site_id, 0, 0, skipped, 0, 0,
                         fmt::format("Embedding the chunks left from an earlier run failed: {}", stats.error())};
  }
  // With posts queued, an embedding failure is the run's error, although process_queue has already
  // stored its posts by then.
  if (!stats) return tl::unexpected(stats.error());
  log::info(kTarget, "Step 3 complete: {} chunks embedded, {} failed", stats->embedded, stats->failed);
  // The embedded count serves as both position and total, so the bar ends full even when some
  // chunks failed; those appear in the reply and its warning.
  reporter.report("complete", stats->embedded, stats->embedded,
                  fmt::format("Complete! {} posts, {} chunks embedded", processed, stats->embedded));
  return ProcessResult{site_id,        processed,     chunks, skipped, stats->embedded, stats->failed,
                       run_warnings(*stats, fallbacks, processed)};
}

}  // namespace orvane::pipeline

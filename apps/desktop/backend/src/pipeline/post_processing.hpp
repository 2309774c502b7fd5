#pragma once
// One queued post turned into its stored clean text and chunk rows: chat-model cleaning (when a provider is
// given) under the retry loop, chunking, then the post's row and chunks replaced in one transaction.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/factory.hpp"
#include "app/progress.hpp"
#include "base/app_error.hpp"
#include "pipeline/chunker.hpp"
#include "pipeline/processing_options.hpp"
#include "storage/db/connection.hpp"

namespace orvane::pipeline {

inline constexpr const char* kProcessLogTarget = "orvane_lib::commands::process";

struct QueuedPost {
  std::string markdown;      // html_to_markdown of the post's content_raw
  std::string content_hash;  // hash_content of that Markdown
  std::int64_t post_id = 0;
};

// Shared by every post item of a run; changed only by atomic increments.
struct ProcessCounters {
  std::atomic<std::uint32_t> posts_processed{0};
  std::atomic<std::uint32_t> chunks_created{0};
  std::atomic<std::uint32_t> posts_skipped{0};  // starts at the posts the skip filter set aside
  std::atomic<std::uint32_t> cleaning_fallbacks{0};
};

struct PostOutcome {
  std::uint32_t chunk_count = 0;
  bool skipped = false;        // judged noise: nothing was written
  bool used_fallback = false;  // cleaning failed; the Markdown is the clean text
};

// Cleans (with `provider`, which may be null), chunks and stores one post. Errors: "Failed to save post {}: {}",
// "Failed to delete old chunks: {}", "Failed to create chunk: {}"; after any of them the post's row and chunks
// are as they were before the call.
TextResult<PostOutcome> process_post(const QueuedPost& post, DbConnection& db, std::string_view site_id,
                                     const ChunkerConfig& config, const ai::ProviderHandle& provider,
                                     const ProcessingOptions& options);

// Runs process_post as a task of its own (a panic there ends only that task), counts its outcome and reports
// ("processing", posts processed, total, "Processed {}/{} posts ({} chunks)"). `reporter` may be called from
// several items at once.
void process_post_item(QueuedPost post, ProcessCounters& counters, const std::string& site_id,
                       const std::shared_ptr<DbConnection>& db, const std::shared_ptr<const ChunkerConfig>& config,
                       const ai::ProviderHandle& provider, ProgressReporter& reporter, std::uint32_t total,
                       const ProcessingOptions& options);

// Up to three lines whose leading-trimmed form starts with '#', for the chunking log line.
std::vector<std::string> sample_heading_lines(std::string_view text);
// ["a", "b \"c\""]: each line quoted with quotes, backslashes and control characters escaped.
std::string debug_list(const std::vector<std::string>& lines);

}  // namespace orvane::pipeline

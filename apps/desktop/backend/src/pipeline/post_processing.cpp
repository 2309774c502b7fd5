/*
 * Takes one post from Markdown to stored rows and turns the way that ends into counters.
 * process_post_item moves the post into a task and waits for it; inside, process_post passes the
 * Markdown through clean, cuts the result into chunks, builds their rows and hands everything to a
 * single replace call. Errors come back as text and exceptions surface at task.get(); both are
 * logged and counted as a skipped post. Posts running side by side share the counters, the
 * database connection and the reporter.
 */
#include "pipeline/post_processing.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "app/runtime.hpp"
#include "base/content_hash.hpp"
#include "base/panic.hpp"
#include "base/time.hpp"
#include "base/unicode_text.hpp"
#include "logging/logger.hpp"
#include "pipeline/cleaner.hpp"
#include "pipeline/markdown.hpp"
#include "storage/db/chunks.hpp"

namespace orvane::pipeline {

namespace {

constexpr const char* kTarget = kProcessLogTarget;

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn
// negative.
std::int32_t to_i32(std::uint64_t n) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// Feeds the log line only. The space in each prefix fixes the level, so "# a" and "#### a" do not
// count. No Markdown is parsed: an indented line counts, and so does a matching line inside a
// fenced code block.
std::size_t count_h2_h3_lines(std::string_view text) {
  std::size_t n = 0;
  for (auto line : split_lines(text)) {
    const auto lead = text::trim_leading_white_space(line);
    if (lead.starts_with("## ") || lead.starts_with("### ")) ++n;
  }
  return n;
}

// With `noise` set the text is empty; with `used_fallback` set it is the uncleaned Markdown. The
// two are never set together, and a run without a provider sets neither.
struct CleanedText {
  std::string text;
  bool noise = false;
  bool used_fallback = false;
};

CleanedText clean(const QueuedPost& post, const ai::ProviderHandle& provider, const ProcessingOptions& options) {
  const std::string& markdown = post.markdown;
  if (!provider) return {markdown, false, false};
  log::info(kTarget, "Post {} calling LLM for cleaning ({} chars)", post.post_id, markdown.size());
  auto input = std::make_shared<const std::string>(markdown);
  // The attempt owns a copy of the provider handle and shares ownership of the text, so it holds
  // no reference into `post`, and copying the function does not copy the Markdown.
  std::function<ai::AiResult<std::optional<std::string>>(std::stop_token)> attempt =
      [provider, input](std::stop_token stop) { return clean_with_llm(*provider, *input, stop); };
  auto cleaned = retry_with_backoff<std::optional<std::string>>(fmt::format("Clean post {}", post.post_id),
                                                                options.clean_attempts, options.clean_attempt_limit,
                                                                attempt, options.retry);
  // The result has two layers. An error outside means that no attempt succeeded, and the post goes
  // on with its raw Markdown; an empty optional inside is a successful answer that the post is
  // noise. Testing the outer layer first is what makes reading the inner one valid.
  if (!cleaned) {
    log::warn(kTarget, "Failed to clean post {} after retries: {}, using raw markdown", post.post_id, cleaned.error());
    return {markdown, false, true};
  }
  if (!*cleaned) {
    log::info(kTarget, "Post {} is noise-only, skipping", post.post_id);
    return {{}, true, false};
  }
  log::info(kTarget, "Post {} LLM cleaned: {} -> {} chars", post.post_id, markdown.size(), (*cleaned)->size());
  return {std::move(**cleaned), false, false};
}

// Rows keep the order of `chunks`. Each id is built from site, post and chunk index, none of which
// depends on the text, while the hash covers the content alone and not the heading.
std::vector<Chunk> chunk_rows(const std::vector<TextChunk>& chunks, std::string_view site_id, std::int64_t post_id) {
  // One creation time for every chunk of the post.
  const std::string created_at = utc_now_rfc3339();
  std::vector<Chunk> rows;
  rows.reserve(chunks.size());
  for (const auto& c : chunks) {
    Chunk row;
    row.id = chunk_id(site_id, post_id, c.chunk_index);
    row.site_id = std::string(site_id);
    row.post_id = post_id;
    row.chunk_index = to_i32(c.chunk_index);
    row.heading = c.heading;
    row.content = c.content;
    row.content_hash = hash_content(c.content);
    row.word_count = to_i32(c.word_count);
    row.token_count = to_i32(c.token_count);
    row.created_at = created_at;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Only the save step's text names the post. The return after the switch serves a step value
// outside the listed ones, which gets the bare description.
std::string replace_error_text(const PostReplaceError& e, std::int64_t post_id) {
  switch (e.step) {
    case PostReplaceStep::SavePost: return fmt::format("Failed to save post {}: {}", post_id, e.error.description());
    case PostReplaceStep::DeleteChunks: return fmt::format("Failed to delete old chunks: {}", e.error.description());
    case PostReplaceStep::InsertChunk: return fmt::format("Failed to create chunk: {}", e.error.description());
  }
  return e.error.description();
}

// Rethrows the stored exception because that is how its type can be recovered; one not derived
// from std::exception carries no message to show.
std::string panic_description(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("post task panicked with message \"{}\"", e.what());
  } catch (...) {
    return "post task panicked";
  }
}

}  // namespace

std::vector<std::string> sample_heading_lines(std::string_view text) {
  std::vector<std::string> sample;
  for (auto line : split_lines(text)) {
    const auto lead = text::trim_leading_white_space(line);
    // The test looks at the trimmed line but the sample keeps the original with its indentation.
    // Any leading '#' is enough, so "#tag" or "#### a" can appear here without being counted by
    // count_h2_h3_lines.
    if (!lead.empty() && lead.front() == '#') sample.emplace_back(line);
    if (sample.size() == 3) break;
  }
  return sample;
}

std::string debug_list(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    // Reading the bytes as unsigned keeps UTF-8 sequences whole: as a negative signed char, 0xE2
    // would pass the `c < 0x20` test below and be escaped.
    for (unsigned char c : lines[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

TextResult<PostOutcome> process_post(const QueuedPost& post, DbConnection& db, std::string_view site_id,
                                     const ChunkerConfig& config, const ai::ProviderHandle& provider,
                                     const ProcessingOptions& options) {
  auto cleaned = clean(post, provider, options);
  // Noise leaves before anything is written, so the stored text, hash and chunks of an earlier run
  // stay as they were.
  if (cleaned.noise) return PostOutcome{0, true, false};
  const std::string& clean_text = cleaned.text;
  const auto words = count_words(clean_text);
  const auto chunks = chunk_markdown(config, clean_text);
  log::info(kTarget, "Post {} chunking: {} chars, {} H2/H3 headings -> {} chunks. Sample: {}", post.post_id,
            clean_text.size(), count_h2_h3_lines(clean_text), chunks.size(),
            debug_list(sample_heading_lines(clean_text)));
  const auto rows = chunk_rows(chunks, site_id, post.post_id);
  // The hash stored beside the clean text is that of the Markdown before cleaning. skip_filter
  // compares a fresh conversion with it, which a hash of the cleaned text would not match.
  const ProcessedPostContent content{post.markdown, clean_text, post.content_hash, to_i32(words)};
  if (auto replaced = replace_post_content_and_chunks(db, site_id, post.post_id, content, rows); !replaced) {
    return tl::unexpected(replace_error_text(replaced.error(), post.post_id));
  }
  log::info(kTarget, "Post {} saved with {} chunks", post.post_id, rows.size());
  return PostOutcome{static_cast<std::uint32_t>(rows.size()), false, cleaned.used_fallback};
}

void process_post_item(QueuedPost post, ProcessCounters& counters, const std::string& site_id,
                       const std::shared_ptr<DbConnection>& db, const std::shared_ptr<const ChunkerConfig>& config,
                       const ai::ProviderHandle& provider, ProgressReporter& reporter, std::uint32_t total,
                       const ProcessingOptions& options) {
  // Copied first because the move into the task below empties `post`, while the log lines still
  // need the id.
  const std::int64_t post_id = post.post_id;
  // The post's own task: a panic in its work ends that task only.
  auto task = runtime::spawn([post = std::move(post), site_id, db, config, provider, &options]() {
    return process_post(post, *db, site_id, *config, provider, options);
  });
  try {
    // Waits for the task, which is why the lambda may hold `options` by reference. A thrown
    // exception arrives here and goes to the catch below.
    auto outcome = task.get();
    if (!outcome) {
      log::error(kTarget, "Failed to process post {}: {}", post_id, outcome.error());
      counters.posts_skipped.fetch_add(1);
    } else if (outcome->skipped) {
      counters.posts_skipped.fetch_add(1);
    } else {
      counters.posts_processed.fetch_add(1);
      counters.chunks_created.fetch_add(outcome->chunk_count);
      if (outcome->used_fallback) counters.cleaning_fallbacks.fetch_add(1);
    }
  } catch (...) {
    log::error(kTarget, "Post {} panicked during processing: {}", post_id, panic_description(std::current_exception()));
    counters.posts_skipped.fetch_add(1);
  }
  // The two loads are separate, so with other posts finishing in between they may reflect slightly
  // different moments; they serve the progress text only.
  const auto processed = counters.posts_processed.load();
  const auto chunks = counters.chunks_created.load();
  reporter.report("processing", processed, total, fmt::format("Processed {}/{} posts ({} chunks)", processed, total, chunks));
}

}  // namespace orvane::pipeline

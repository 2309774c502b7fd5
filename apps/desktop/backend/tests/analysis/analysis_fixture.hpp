#pragma once
// What the analysis suites share: a chat model in the process whose answers a test scripts, retry pauses
// that only record themselves, and a site seeded with posts, chunks, stored vectors and its vector
// collection straight through storage and the vector store.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.hpp"
#include "app/progress.hpp"
#include "app/retry.hpp"
#include "support/app_fixture.hpp"

namespace orvane::testing {

// An AiProvider whose replies come from `reply` (called from several threads at once).
class ScriptedChat final : public ai::AiProvider {
 public:
  using Reply = std::function<ai::AiResult<std::string>(const std::string& prompt)>;
  explicit ScriptedChat(Reply reply, std::size_t dimension = 8) : reply_(std::move(reply)), dimension_(dimension) {}

  std::string_view name() const override { return "OpenAI"; }
  std::size_t dimension() const override { return dimension_; }
  int calls() const { return calls_.load(); }
  std::vector<std::string> prompts() const;

 protected:
  ai::AiResult<std::vector<ai::Embedding>> do_embed(std::vector<std::string>, std::stop_token) const override {
    return tl::unexpected(std::string("not used"));
  }
  ai::AiResult<std::string> do_generate(const std::string& prompt, std::stop_token) const override;

 private:
  Reply reply_;
  std::size_t dimension_;
  mutable std::atomic<int> calls_{0};
  mutable std::mutex mutex_;
  mutable std::vector<std::string> prompts_;
};

// The target title a prompt names ("Title: {}" line).
std::string prompt_title(const std::string& prompt);
// {"anchor": ..., "reasoning": ..., "confidence": ...} as the model would write it.
std::string anchor_reply(const std::string& anchor, double confidence = 0.9, const std::string& reasoning = "fits");

// Retry pauses that are recorded, not slept; each attempt runs at once and inline, and counts as overrunning
// its limit while `time_out` is set.
struct RecordedRetry {
  RecordedRetry();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::atomic<bool>> time_out = std::make_shared<std::atomic<bool>>(false);
  RetryEnvironment env;
};

inline constexpr std::uint32_t kSeedDimension = 8;

// A unit vector at cosine `similarity` to axis `base`, leaning towards axis `side` (side != base).
std::vector<float> toward(std::size_t base, float similarity, std::size_t side);
std::vector<float> axis(std::size_t base);

struct SeedChunk {
  std::string content;
  std::vector<float> vector;  // empty: the chunk has no stored vector
  std::int32_t word_count = 250;
};

struct SeedPost {
  std::int64_t id = 0;
  std::int32_t word_count = 300;
  std::string content_raw;    // empty: "<p>{title} ...</p>"
  std::vector<SeedChunk> chunks;
  std::optional<std::string> builder_type = std::nullopt;
  std::string title = "";     // empty: "Post {id}"
  // The crawl's edit-context copy; absent: `content_raw`, as an editable post whose two forms agree.
  std::optional<std::string> content_editable = std::nullopt;
  bool no_editable_form = false;  // none stored at all, as by a crawl before the editable copy was kept
};

inline constexpr const char* kSeedSiteUrl = "https://site.test";
std::string seed_permalink(std::int64_t post_id);

// Writes the posts, their chunks and stored vectors, then (re)builds the site's collection from them.
void seed_site(AppFixture& fx, const std::string& site_id, const std::vector<SeedPost>& posts, bool build_index = true);

// Inserts an opportunity row of `status`; returns its id.
std::string seed_opportunity(AppFixture& fx, const std::string& site_id, std::int64_t source, std::int64_t target,
                             const std::string& status, std::optional<double> score = 0.5,
                             const std::string& keyword = "trail shoes");

struct Report {
  std::string phase;
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::string message;
  bool operator==(const Report&) const = default;
};

class RecordingReporter : public ProgressReporter {
 public:
  void report(std::string_view phase, std::uint32_t current, std::uint32_t total, std::string_view message) override {
    std::lock_guard lock(mutex_);
    reports.push_back({std::string(phase), current, total, std::string(message)});
  }
  std::vector<Report> reports;

 private:
  std::mutex mutex_;
};

// Log messages of `level` ("WARN", "INFO", ...) currently in the log buffer.
std::vector<std::string> logged(const std::string& level);

}  // namespace orvane::testing

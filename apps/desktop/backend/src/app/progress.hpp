#pragma once
// Progress events of the long jobs, and the reporter seam a step is handed by its caller.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {
class AppHandle;

// crawl_progress, process_progress, analyze_progress.
struct ProgressPayload {
  std::string site_id;
  std::string phase;
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::string message;
};
void to_json(nlohmann::ordered_json& j, const ProgressPayload& p);

// sync_progress; `step` always equals `phase`.
struct SyncProgress {
  std::string site_id;
  std::string phase;
  std::string step;
  std::uint32_t step_num = 0;
  std::uint32_t total_steps = 0;
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::string message;
};
void to_json(nlohmann::ordered_json& j, const SyncProgress& p);

// opportunities_created.
struct OpportunitiesCreated {
  std::string site_id;
  std::int64_t count = 0;
};
void to_json(nlohmann::ordered_json& j, const OpportunitiesCreated& p);

inline constexpr const char* kCrawlProgressEvent = "crawl_progress";
inline constexpr const char* kProcessProgressEvent = "process_progress";
inline constexpr const char* kAnalyzeProgressEvent = "analyze_progress";
inline constexpr const char* kSyncProgressEvent = "sync_progress";
inline constexpr const char* kOpportunitiesCreatedEvent = "opportunities_created";
inline constexpr std::uint32_t kSyncTotalSteps = 4;

// Every emitter drops its failures silently.
void emit_sync_progress(AppHandle& app, std::string_view site_id, std::string_view phase,
                        std::uint32_t step_num, std::uint32_t total_steps, std::uint32_t current,
                        std::uint32_t total, std::string_view message);
// The step's own event: crawl_progress, process_progress or analyze_progress.
enum class ProgressEvent { Crawl, Process, Analyze };
const char* progress_event_name(ProgressEvent event);
void emit_progress(AppHandle& app, ProgressEvent event, std::string_view site_id, std::string_view phase,
                   std::uint32_t current, std::uint32_t total, std::string_view message);
// Broadcasts opportunities_created; the caller emits it only while its running count is above zero.
void emit_opportunities_created(AppHandle& app, std::string_view site_id, std::int64_t count);

// What a long step reports through; it does not know which event results.
class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  virtual void report(std::string_view phase, std::uint32_t current, std::uint32_t total,
                      std::string_view message) = 0;
};

class CommandProgressReporter : public ProgressReporter {
 public:
  // `app` must outlive the reporter.
  CommandProgressReporter(AppHandle& app, std::string site_id, ProgressEvent event);
  void report(std::string_view phase, std::uint32_t current, std::uint32_t total,
              std::string_view message) override;

 private:
  AppHandle& app_;
  std::string site_id_;
  ProgressEvent event_;
};

// sync_progress with the sync's step number and 4 steps in all. Reports of phase "complete" are dropped:
// a step's own end is not the sync's, whose one closing report the sync emits itself.
class SyncProgressReporter : public ProgressReporter {
 public:
  SyncProgressReporter(AppHandle& app, std::string site_id, std::uint32_t step_num);
  void report(std::string_view phase, std::uint32_t current, std::uint32_t total,
              std::string_view message) override;

 private:
  AppHandle& app_;
  std::string site_id_;
  std::uint32_t step_num_;
};

// A reporter that reports nothing (tests, callers without a listener).
class NullProgressReporter : public ProgressReporter {
 public:
  void report(std::string_view, std::uint32_t, std::uint32_t, std::string_view) override {}
};

}  // namespace orvane

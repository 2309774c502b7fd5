#pragma once
// The job registry: at most one running job per site, in memory and in table `jobs`.
//
// A command that runs a long job goes through run_site_job (app/site_job.hpp), which holds a guard
// from begin_job around the job's body. A guard destroyed unfinished (early return, panic, abandoned task) fails the job with
// "Job interrupted unexpectedly".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/app_state.hpp"

namespace orvane {

// Checks (in memory, then table `jobs`) and registers in one step under the registry's write lock.
// Result: the new job's id, or "A {} job is already running for this site",
// "A {} job is already running for this site (from DB)", "Failed to persist job: {}".
tl::expected<std::string, std::string> start_job(AppState& state, std::string_view site_id, JobType type);
// The same checks without registering.
tl::expected<void, std::string> ensure_no_running_job(AppState& state, std::string_view site_id);
std::optional<ActiveJob> find_active_job(const AppState& state, std::string_view site_id);
// The site jobs and the applies running.
std::vector<ActiveJob> list_active_jobs(const AppState& state);
// The jobs that ended in this process, newest first (at most kFinishedJobsKept). A job leaves the running
// jobs and joins these in one step, so a reader never misses it between the two.
std::vector<FinishedJob> list_finished_jobs(const AppState& state);
// Writes the final status of the site's job and removes it from the registry (also when the
// write fails), keeping how it ended with `result`, its command's reply. Called by JobGuard.
void finish_job(AppState& state, std::string_view site_id, std::string_view status,
                const std::optional<std::string>& error,
                std::optional<nlohmann::ordered_json> result = std::nullopt);

class JobGuard {
 public:
  JobGuard(std::string site_id, std::shared_ptr<AppState> state);
  JobGuard(JobGuard&& other) noexcept;
  JobGuard& operator=(JobGuard&&) = delete;
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  // Unfinished: warning "JobGuard dropped without completion for site {}", then failed with
  // "Job interrupted unexpectedly". Never throws.
  ~JobGuard();

  // Status "completed", with the command's reply when it has one. Later calls do nothing.
  void complete(std::optional<nlohmann::ordered_json> result = std::nullopt);
  // Status "failed" with the command's error text. Later calls do nothing.
  void fail(const std::string& error);

  const std::string& site_id() const { return site_id_; }
  bool finished() const { return completed_; }

 private:
  std::string site_id_;
  std::shared_ptr<AppState> state_;
  bool completed_ = false;
};

// One apply command's run (a single apply or a batch), recorded so that a window whose page was lost while it
// ran learns how it ended: listed among the running jobs (type Applying) until it ends, then among the ended
// ones with its command's reply. It checks and holds nothing of its site (applies take turns by post,
// AppState::post_apply_locks) and lives in memory only. Unfinished at its end: failed with
// "Job interrupted unexpectedly".
class ApplyRecord {
 public:
  ApplyRecord(AppState& state, std::string site_id);
  ApplyRecord(const ApplyRecord&) = delete;
  ApplyRecord& operator=(const ApplyRecord&) = delete;
  ~ApplyRecord();

  void complete(nlohmann::ordered_json result);
  void fail(const std::string& error);

 private:
  void finish(std::string_view status, std::optional<std::string> error, std::optional<nlohmann::ordered_json> result);

  AppState& state_;
  std::string id_;
  bool finished_ = false;
};

// start_job, then a guard for the site (the job id is dropped, as the commands do).
tl::expected<JobGuard, std::string> begin_job(const std::shared_ptr<AppState>& state, std::string_view site_id,
                                              JobType type);

}  // namespace orvane

/*
 * Keeps at most one registered job per site and records how jobs and applies ended. begin_job
 * registers the job in memory and in table `jobs` and returns a JobGuard; completing, failing or
 * dropping the guard leads to finish_job, which updates the row and moves the entry to the
 * finished list. Applies go through ApplyRecord, which lives in memory only and holds no site.
 * Both share the registry in AppState and its one mutex.
 */
#include "app/jobs.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/memory.hpp"
#include "logging/logger.hpp"
#include "storage/db/jobs.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::sites";

std::string running_in_memory(const ActiveJob& job) {
  return fmt::format("A {} job is already running for this site", job_type_word(job.job_type));
}

// Check 2: a 'running' row in table `jobs`. A failed lookup counts as no row.
tl::expected<void, std::string> check_table(AppState& state, std::string_view site_id) {
  auto row = get_running_job(*state.db, site_id);
  // The first test is for a failed query, the second for a query that found no row.
  if (row && row->has_value()) {
    return tl::unexpected(fmt::format("A {} job is already running for this site (from DB)", (*row)->job_type));
  }
  return {};
}

}  // namespace

tl::expected<std::string, std::string> start_job(AppState& state, std::string_view site_id, JobType type) {
  // Held exclusively from the check to the insertion: of two callers for one site, the second
  // waits and then finds the first one's entry. The database is used while it is held, the order
  // JobRegistry allows.
  std::unique_lock lock(state.active_jobs.mutex);
  const std::string key(site_id);
  if (auto it = state.active_jobs.jobs.find(key); it != state.active_jobs.jobs.end()) {
    return tl::unexpected(running_in_memory(it->second));
  }
  if (auto checked = check_table(state, site_id); !checked) return tl::unexpected(checked.error());

  ActiveJob job{new_uuid_v4(), key, utc_now_rfc3339(), type};
  // The row is written before the memory entry, so a failed insert returns with nothing registered
  // and the site still free.
  if (auto inserted = insert_job(*state.db, job.id, job.site_id, job_type_word(type), "running", job.started_at);
      !inserted) {
    return tl::unexpected(fmt::format("Failed to persist job: {}", inserted.error().description()));
  }
  std::string id = job.id;
  state.active_jobs.jobs.emplace(key, std::move(job));
  log::info(kTarget, "Started job {} ({}) for site {}", id, job_type_word(type), site_id);
  return id;
}

tl::expected<void, std::string> ensure_no_running_job(AppState& state, std::string_view site_id) {
  {
    // Released before the table is read, so the answer describes one moment and reserves nothing;
    // start_job makes both checks again under the exclusive lock.
    std::shared_lock lock(state.active_jobs.mutex);
    if (auto it = state.active_jobs.jobs.find(std::string(site_id)); it != state.active_jobs.jobs.end()) {
      return tl::unexpected(running_in_memory(it->second));
    }
  }
  return check_table(state, site_id);
}

std::optional<ActiveJob> find_active_job(const AppState& state, std::string_view site_id) {
  std::shared_lock lock(state.active_jobs.mutex);
  auto it = state.active_jobs.jobs.find(std::string(site_id));
  if (it == state.active_jobs.jobs.end()) return std::nullopt;
  return it->second;
}

std::vector<ActiveJob> list_active_jobs(const AppState& state) {
  std::shared_lock lock(state.active_jobs.mutex);
  std::vector<ActiveJob> jobs;
  jobs.reserve(state.active_jobs.jobs.size() + state.active_jobs.applies.size());
  for (const auto& [site, job] : state.active_jobs.jobs) jobs.push_back(job);
  for (const auto& [id, job] : state.active_jobs.applies) jobs.push_back(job);
  return jobs;
}

std::vector<FinishedJob> list_finished_jobs(const AppState& state) {
  std::shared_lock lock(state.active_jobs.mutex);
  // The deque is oldest first; reverse iterators return the newest job first.
  return {state.active_jobs.finished.rbegin(), state.active_jobs.finished.rend()};
}

void finish_job(AppState& state, std::string_view site_id, std::string_view status,
                const std::optional<std::string>& error, std::optional<nlohmann::ordered_json> result) {
  const std::string key(site_id);
  // Whatever happens to the final write, the site must not stay registered; how the job ended joins the
  // ended jobs in the same step.
  struct RemoveEntry {
    AppState& state;
    const std::string& key;
    std::string_view status;
    const std::optional<std::string>& error;
    std::optional<nlohmann::ordered_json> result;
    std::string completed_at;
    // Runs on every way out of finish_job, exceptions included, and so after the database update:
    // the site stays registered while its row is being written.
    ~RemoveEntry() {
      std::unique_lock lock(state.active_jobs.mutex);
      if (auto it = state.active_jobs.jobs.find(key); it != state.active_jobs.jobs.end()) {
        auto& finished = state.active_jobs.finished;
        try {
          const ActiveJob& job = it->second;
          finished.push_back(FinishedJob{job.id, key, job.job_type, std::string(status), job.started_at, completed_at,
                                         error, std::move(result)});
        } catch (...) {
          // Out of memory: the job is released all the same, only its outcome is not kept.
        }
        while (finished.size() > kFinishedJobsKept) finished.pop_front();
        // Erased only now, because the finished record above is built from the entry this iterator
        // points to.
        state.active_jobs.jobs.erase(it);
      }
      // Released first, so that handing memory back keeps no other thread waiting for the
      // registry.
      lock.unlock();
      // What the job loaded and built is freed by now; without this it stays resident.
      release_free_memory();
    }
  } remove{state, key, status, error, std::move(result), {}};

  // Taken once, so the table row and the finished record carry the same time.
  remove.completed_at = utc_now_rfc3339();
  const std::string& completed_at = remove.completed_at;
  std::optional<std::string> job_id;
  {
    std::shared_lock lock(state.active_jobs.mutex);
    if (auto it = state.active_jobs.jobs.find(key); it != state.active_jobs.jobs.end()) job_id = it->second.id;
  }
  // With nothing registered for the site there is no id to update, so no row is touched.
  if (!job_id) return;
  auto updated = update_job_status(*state.db, status, completed_at, error, *job_id);
  if (updated) {
    log::info(kTarget, "Job {} completed with status: {}", *job_id, status);
  } else {
    log::error(kTarget, "Failed to update job {} in DB: {}", *job_id, updated.error().description());
  }
}

JobGuard::JobGuard(std::string site_id, std::shared_ptr<AppState> state)
    : site_id_(std::move(site_id)), state_(std::move(state)) {}

JobGuard::JobGuard(JobGuard&& other) noexcept
    : site_id_(std::move(other.site_id_)), state_(std::move(other.state_)), completed_(other.completed_) {
  // The moved-from guard counts as completed, or its destructor would fail the job the new guard
  // now owns.
  other.completed_ = true;
}

JobGuard::~JobGuard() {
  if (completed_ || !state_) return;
  // Logging has a try of its own, so that a throw there cannot skip finish_job below.
  try {
    log::warn(kTarget, "JobGuard dropped without completion for site {}", site_id_);
  } catch (...) {
  }
  try {
    finish_job(*state_, site_id_, "failed", std::string("Job interrupted unexpectedly"));
  } catch (...) {
    // Destructors never throw; finish_job's own clean-up has already removed the entry.
  }
}

void JobGuard::complete(std::optional<nlohmann::ordered_json> result) {
  if (completed_ || !state_) return;
  // Set before finish_job: if that throws, the destructor must not finish again, since the site
  // has been released by then and a new job may hold it.
  completed_ = true;
  finish_job(*state_, site_id_, "completed", std::nullopt, std::move(result));
}

void JobGuard::fail(const std::string& error) {
  if (completed_ || !state_) return;
  completed_ = true;
  finish_job(*state_, site_id_, "failed", error);
}

// Makes no check and writes no row. Entries are keyed by their own id, so three applies into one
// site give three entries beside its job. The state is held by reference and must outlive the
// record.
ApplyRecord::ApplyRecord(AppState& state, std::string site_id) : state_(state), id_(new_uuid_v4()) {
  ActiveJob job{id_, std::move(site_id), utc_now_rfc3339(), JobType::Applying};
  std::unique_lock lock(state_.active_jobs.mutex);
  state_.active_jobs.applies.emplace(id_, std::move(job));
}

ApplyRecord::~ApplyRecord() {
  if (finished_) return;
  try {
    finish("failed", std::string("Job interrupted unexpectedly"), std::nullopt);
  } catch (...) {
    // Destructors never throw.
  }
}

void ApplyRecord::complete(nlohmann::ordered_json result) { finish("completed", std::nullopt, std::move(result)); }

void ApplyRecord::fail(const std::string& error) { finish("failed", error, std::nullopt); }

void ApplyRecord::finish(std::string_view status, std::optional<std::string> error,
                         std::optional<nlohmann::ordered_json> result) {
  // The first outcome stands: fail after complete, or the destructor after either, does nothing.
  if (finished_) return;
  finished_ = true;
  std::string completed_at = utc_now_rfc3339();
  std::unique_lock lock(state_.active_jobs.mutex);
  auto it = state_.active_jobs.applies.find(id_);
  if (it == state_.active_jobs.applies.end()) return;
  // Jobs and applies share this list and its limit: with 64 kept, a 65th entry pushes out the
  // oldest, whichever kind it is.
  auto& finished = state_.active_jobs.finished;
  try {
    const ActiveJob& job = it->second;
    finished.push_back(FinishedJob{job.id, job.site_id, job.job_type, std::string(status), job.started_at,
                                   std::move(completed_at), std::move(error), std::move(result)});
  } catch (...) {
    // Out of memory: the run leaves the running ones all the same, only its outcome is not kept.
  }
  while (finished.size() > kFinishedJobsKept) finished.pop_front();
  state_.active_jobs.applies.erase(it);
}

tl::expected<JobGuard, std::string> begin_job(const std::shared_ptr<AppState>& state, std::string_view site_id,
                                              JobType type) {
  auto id = start_job(*state, site_id, type);
  // A refused caller gets no guard. finish_job finds jobs by site, not by id, so such a guard
  // would end the job that already holds the site.
  if (!id) return tl::unexpected(id.error());
  return JobGuard(std::string(site_id), state);
}

}  // namespace orvane

/*
 * Turns job types and job records into the words and JSON used by the job table, messages and
 * replies, and builds the application state at startup. The job table is settled before the state
 * is returned, so new jobs are checked against rows that an earlier process no longer holds.
 */
#include "app/app_state.hpp"

#include "logging/logger.hpp"
#include "storage/db/jobs.hpp"
#include "base/time.hpp"

namespace orvane {

namespace {
constexpr const char* kTarget = "orvane_lib::commands::sites";
constexpr std::int32_t kKeepFinishedJobsDays = 7;
}  // namespace

std::string_view job_type_word(JobType type) {
  switch (type) {
    case JobType::Crawling: return "crawling";
    case JobType::Processing: return "processing";
    case JobType::Embedding: return "embedding";
    case JobType::Analyzing: return "analyzing";
    case JobType::Syncing: return "syncing";
    case JobType::Applying: return "applying";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new JobType has no word.
  return "crawling";
}

std::string_view job_type_label(JobType type) {
  switch (type) {
    case JobType::Crawling: return "Crawling";
    case JobType::Processing: return "Processing";
    case JobType::Embedding: return "Embedding";
    case JobType::Analyzing: return "Analyzing";
    case JobType::Syncing: return "Syncing";
    case JobType::Applying: return "Applying";
  }
  return "Crawling";
}

void to_json(nlohmann::ordered_json& j, const ActiveJob& job) {
  j = nlohmann::ordered_json::object();
  j["id"] = job.id;
  j["site_id"] = job.site_id;
  j["job_type"] = std::string(job_type_label(job.job_type));
  j["started_at"] = job.started_at;
}

void to_json(nlohmann::ordered_json& j, const FinishedJob& job) {
  j = nlohmann::ordered_json::object();
  j["id"] = job.id;
  j["site_id"] = job.site_id;
  j["job_type"] = std::string(job_type_label(job.job_type));
  j["status"] = job.status;
  j["started_at"] = job.started_at;
  j["completed_at"] = job.completed_at;
  j["error"] = job.error ? nlohmann::ordered_json(*job.error) : nlohmann::ordered_json(nullptr);
  j["result"] = job.result ? *job.result : nlohmann::ordered_json(nullptr);
}

std::shared_ptr<AppState> new_app_state(std::shared_ptr<DbConnection> db) {
  // A row still marked as running would make check_table in app/jobs.cpp refuse new jobs for its
  // site. A failure here is logged and startup goes on.
  auto marked = mark_running_jobs_interrupted(*db, utc_now_rfc3339());
  if (marked) {
    log::info(kTarget, "Marked stale jobs as interrupted on startup");
  } else {
    log::warn(kTarget, "Failed to mark stale jobs: {}", marked.error().description());
  }
  auto deleted = delete_old_jobs(*db, kKeepFinishedJobsDays);
  // A failed deletion is passed over: the old rows stay, and the next start tries again.
  if (deleted && *deleted > 0) log::info(kTarget, "Cleaned up {} old job records", *deleted);
  return std::make_shared<AppState>(std::move(db));
}

}  // namespace orvane

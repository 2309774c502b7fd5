#pragma once
// Table `jobs`: one row per long job, kept across restarts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/connection.hpp"

namespace orvane {

class Statement;

struct JobRecord {
  std::string id;
  std::string site_id;
  std::string job_type;
  std::string status;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> error;
};

// Columns in the order id, site_id, job_type, status, started_at, completed_at, error.
DbResult<JobRecord> row_to_job(const Statement& row);

DbResult<void> insert_job(DbConnection& db, std::string_view id, std::string_view site_id,
                          std::string_view job_type, std::string_view status, std::string_view started_at);
DbResult<void> update_job_status(DbConnection& db, std::string_view status, std::string_view completed_at,
                                 const std::optional<std::string>& error, std::string_view id);
// The site's first row with status 'running'.
DbResult<std::optional<JobRecord>> get_running_job(DbConnection& db, std::string_view site_id);
// Every 'running' row becomes 'interrupted' with completed_at = `now`; the number changed.
DbResult<std::int64_t> mark_running_jobs_interrupted(DbConnection& db, std::string_view now);
// Deletes rows not 'running' whose completed_at text sorts before now − days × 86400 s;
// the number deleted. `now` defaults to the current time.
DbResult<std::int64_t> delete_old_jobs(DbConnection& db, std::int32_t days,
                                       std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

}  // namespace orvane

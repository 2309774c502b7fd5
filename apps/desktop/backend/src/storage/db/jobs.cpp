#include "storage/db/jobs.hpp"

#include "storage/db/table_access.hpp"
#include "base/time.hpp"

namespace orvane {

DbResult<JobRecord> row_to_job(const Statement& row) {
  RowReader r(row);
  JobRecord j;
  j.id = r.text(0);
  j.site_id = r.text(1);
  j.job_type = r.text(2);
  j.status = r.text(3);
  j.started_at = r.text(4);
  j.completed_at = r.optional_text(5);
  j.error = r.optional_text(6);
  return r.finish(std::move(j));
}

DbResult<void> insert_job(DbConnection& db, std::string_view id, std::string_view site_id,
                          std::string_view job_type, std::string_view status, std::string_view started_at) {
  return execute_write(db,
                       "INSERT INTO jobs (id, site_id, job_type, status, started_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                       id, site_id, job_type, status, started_at);
}

DbResult<void> update_job_status(DbConnection& db, std::string_view status, std::string_view completed_at,
                                 const std::optional<std::string>& error, std::string_view id) {
  return execute_write(db, "UPDATE jobs SET status = ?1, completed_at = ?2, error = ?3 WHERE id = ?4", status,
                       completed_at, error, id);
}

DbResult<std::optional<JobRecord>> get_running_job(DbConnection& db, std::string_view site_id) {
  return query_row<JobRecord>(db,
                              "SELECT id, site_id, job_type, status, started_at, completed_at, error FROM jobs "
                              "WHERE site_id = ?1 AND status = 'running'",
                              row_to_job, site_id);
}

DbResult<std::int64_t> mark_running_jobs_interrupted(DbConnection& db, std::string_view now) {
  return execute(db, "UPDATE jobs SET status = 'interrupted', completed_at = ?1 WHERE status = 'running'", now);
}

DbResult<std::int64_t> delete_old_jobs(DbConnection& db, std::int32_t days,
                                       std::optional<std::chrono::system_clock::time_point> now) {
  auto t = now.value_or(std::chrono::system_clock::now());
  auto cutoff = format_rfc3339(t - std::chrono::seconds(static_cast<std::int64_t>(days) * 86400));
  return execute(db, "DELETE FROM jobs WHERE status != 'running' AND completed_at < ?1", cutoff);
}

}  // namespace orvane

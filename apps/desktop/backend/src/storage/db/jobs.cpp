#include "storage/db/jobs.hpp"

#include "storage/db/statement.hpp"
#include "utils/time.hpp"

namespace orvane {

DbResult<JobRecord> row_to_job(const Statement& row) {
  JobRecord j;
  auto id = row.text(0);
  if (!id) return tl::unexpected(id.error());
  auto site = row.text(1);
  if (!site) return tl::unexpected(site.error());
  auto type = row.text(2);
  if (!type) return tl::unexpected(type.error());
  auto status = row.text(3);
  if (!status) return tl::unexpected(status.error());
  auto started = row.text(4);
  if (!started) return tl::unexpected(started.error());
  auto completed = row.optional_text(5);
  if (!completed) return tl::unexpected(completed.error());
  auto error = row.optional_text(6);
  if (!error) return tl::unexpected(error.error());
  j.id = std::move(*id);
  j.site_id = std::move(*site);
  j.job_type = std::move(*type);
  j.status = std::move(*status);
  j.started_at = std::move(*started);
  j.completed_at = std::move(*completed);
  j.error = std::move(*error);
  return j;
}

DbResult<void> insert_job(DbConnection& db, std::string_view id, std::string_view site_id,
                          std::string_view job_type, std::string_view status, std::string_view started_at) {
  auto r = execute(db, "INSERT INTO jobs (id, site_id, job_type, status, started_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                   id, site_id, job_type, status, started_at);
  if (!r) return tl::unexpected(r.error());
  return {};
}

DbResult<void> update_job_status(DbConnection& db, std::string_view status, std::string_view completed_at,
                                 const std::optional<std::string>& error, std::string_view id) {
  auto r = execute(db, "UPDATE jobs SET status = ?1, completed_at = ?2, error = ?3 WHERE id = ?4", status,
                   completed_at, error, id);
  if (!r) return tl::unexpected(r.error());
  return {};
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

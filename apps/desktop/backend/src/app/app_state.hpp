#pragma once
// The one managed application state: the shared database connection and the running jobs.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/keyed_locks.hpp"
#include "base/identity.hpp"
#include "storage/db/connection.hpp"

namespace orvane {

// Applying: an apply or a batch of them, recorded beside the site's job (it holds no site to itself).
enum class JobType { Crawling, Processing, Embedding, Analyzing, Syncing, Applying };

// "crawling", "processing", "embedding", "analyzing", "syncing", "applying": table `jobs` and messages.
std::string_view job_type_word(JobType type);
// "Crawling", ...: replies.
std::string_view job_type_label(JobType type);

struct ActiveJob {
  std::string id;          // UUID v4, also the row id in table `jobs`
  std::string site_id;
  std::string started_at;  // RFC 3339
  JobType job_type = JobType::Crawling;
};

// {"id","site_id","job_type" (capitalised word),"started_at"}.
void to_json(nlohmann::ordered_json& j, const ActiveJob& job);

// How one job of this process ended: what a window whose page was lost meanwhile asks for, since the
// job's reply went to that page.
struct FinishedJob {
  std::string id;
  std::string site_id;
  JobType job_type = JobType::Crawling;
  std::string status;  // "completed" or "failed"
  std::string started_at;
  std::string completed_at;
  std::optional<std::string> error;             // the failure's text
  std::optional<nlohmann::ordered_json> result;  // the reply of a completed job's command
};

// {"id","site_id","job_type" (capitalised word),"status","started_at","completed_at","error","result"},
// null for an absent error or result.
void to_json(nlohmann::ordered_json& j, const FinishedJob& job);

// The running jobs by site id, and the newest jobs that ended in this process (oldest first, at most
// kFinishedJobsKept). Use only through the operations of app/jobs.hpp.
// Lock order: `mutex` may be held while the database is locked, never the other way round.
inline constexpr std::size_t kFinishedJobsKept = 64;
struct JobRegistry {
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, ActiveJob> jobs;
  // Running applies by job id: any number per site, beside its job; they end among `finished` as jobs do.
  std::unordered_map<std::string, ActiveJob> applies;
  std::deque<FinishedJob> finished;
};

struct AppState {
  explicit AppState(std::shared_ptr<DbConnection> connection) : db(std::move(connection)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::shared_ptr<DbConnection> db;
  std::string secret_service = kAppIdentifier;  // the credential store's service of every secret
  JobRegistry active_jobs;
  // Applies into one post of a WordPress take turns (keyed by its address and post id, not the site row), so
  // each write starts from the content the previous one left and one opportunity is written at most once.
  KeyedLocks post_apply_locks;
  // What WordPress answered this process's last write into each post with, its `modified_gmt` (keyed as the
  // locks are): a later read of the post older than that is an old copy kept on the way.
  struct LastWrites {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> modified_gmt;
  } last_writes;
};

// Marks jobs an earlier process left 'running' as 'interrupted', deletes finished jobs completed
// more than 7 days ago, and returns the state with an empty registry. Never fails.
std::shared_ptr<AppState> new_app_state(std::shared_ptr<DbConnection> db);

}  // namespace orvane

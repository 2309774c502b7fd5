#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>

#include "app/app_state.hpp"
#include "app/jobs.hpp"
#include "app/site_job.hpp"
#include "logging/log_buffer.hpp"
#include "base/panic.hpp"
#include "storage/db/jobs.hpp"
#include "storage/db/statement.hpp"
#include "support/app_fixture.hpp"
#include "base/time.hpp"

namespace orvane {
namespace {

using testing::AppFixture;

std::vector<JobRecord> all_jobs(DbConnection& db) {
  auto rows = query_rows<JobRecord>(
      db, "SELECT id, site_id, job_type, status, started_at, completed_at, error FROM jobs ORDER BY started_at",
      row_to_job);
  EXPECT_TRUE(rows.has_value());
  return rows ? *rows : std::vector<JobRecord>{};
}

std::size_t log_count(const std::string& needle) {
  std::size_t n = 0;
  for (const auto& e : log_buffer()->all()) {
    if (e.message.find(needle) != std::string::npos) ++n;
  }
  return n;
}

TEST(JobRegistry, StartRegistersInMemoryAndInTable) {
  AppFixture fx;
  const auto site = fx.insert_site();
  auto id = start_job(*fx.state, site, JobType::Syncing);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(id->size(), 36u);

  auto active = find_active_job(*fx.state, site);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->id, *id);
  EXPECT_EQ(active->job_type, JobType::Syncing);
  nlohmann::ordered_json j = *active;
  EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"id", *id},
                                              {"site_id", site},
                                              {"job_type", "Syncing"},
                                              {"started_at", active->started_at}})
                          .dump());

  auto rows = all_jobs(*fx.state->db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].job_type, "syncing");
  EXPECT_EQ(rows[0].status, "running");
  EXPECT_EQ(rows[0].started_at, active->started_at);
  EXPECT_FALSE(rows[0].completed_at.has_value());
}

TEST(JobRegistry, SecondStartForSiteIsRefused) {
  AppFixture fx;
  const auto site = fx.insert_site();
  ASSERT_TRUE(start_job(*fx.state, site, JobType::Crawling).has_value());
  auto second = start_job(*fx.state, site, JobType::Analyzing);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "A crawling job is already running for this site");
  EXPECT_EQ(ensure_no_running_job(*fx.state, site).error(), "A crawling job is already running for this site");
  EXPECT_EQ(all_jobs(*fx.state->db).size(), 1u);
}

TEST(JobRegistry, RunningRowWithoutEntryRefusesFromDb) {
  AppFixture fx;
  const auto site = fx.insert_site();
  ASSERT_TRUE(insert_job(*fx.state->db, "old", site, "processing", "running", utc_now_rfc3339()).has_value());
  auto refused = start_job(*fx.state, site, JobType::Crawling);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "A processing job is already running for this site (from DB)");
  EXPECT_EQ(ensure_no_running_job(*fx.state, site).error(),
            "A processing job is already running for this site (from DB)");
  EXPECT_FALSE(find_active_job(*fx.state, site).has_value());
}

TEST(JobRegistry, UnknownSiteFailsToPersist) {
  AppFixture fx;
  auto r = start_job(*fx.state, "no-such-site", JobType::Crawling);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to persist job: FOREIGN KEY constraint failed");
  EXPECT_TRUE(list_active_jobs(*fx.state).empty());
}

TEST(JobRegistry, ConcurrentStartsForOneSiteLetExactlyOneWin) {
  AppFixture fx;
  const auto site = fx.insert_site();
  constexpr int kThreads = 16;
  std::barrier sync(kThreads);
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      sync.arrive_and_wait();
      auto r = start_job(*fx.state, site, JobType::Crawling);
      if (r) {
        ++won;
      } else if (r.error().rfind("A crawling job is already running for this site", 0) == 0) {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  auto rows = all_jobs(*fx.state->db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "running");
}

TEST(JobRegistry, DifferentSitesRunTogether) {
  AppFixture fx;
  const auto a = fx.insert_site();
  const auto b = fx.insert_site();
  ASSERT_TRUE(start_job(*fx.state, a, JobType::Crawling));
  ASSERT_TRUE(start_job(*fx.state, b, JobType::Processing));
  EXPECT_EQ(list_active_jobs(*fx.state).size(), 2u);
  EXPECT_FALSE(find_active_job(*fx.state, "other").has_value());
}

TEST(JobGuard, CompleteAndFailWriteTheFinalStatus) {
  AppFixture fx;
  const auto a = fx.insert_site();
  const auto b = fx.insert_site();
  {
    auto guard = begin_job(fx.state, a, JobType::Crawling);
    ASSERT_TRUE(guard.has_value());
    guard->complete();
    guard->fail("ignored after completion");
  }
  {
    auto guard = begin_job(fx.state, b, JobType::Analyzing);
    ASSERT_TRUE(guard.has_value());
    guard->fail("WordPress said no");
  }
  EXPECT_TRUE(list_active_jobs(*fx.state).empty());
  for (const auto& row : all_jobs(*fx.state->db)) {
    ASSERT_TRUE(row.completed_at.has_value());
    if (row.site_id == a) {
      EXPECT_EQ(row.status, "completed");
      EXPECT_FALSE(row.error.has_value());
    } else {
      EXPECT_EQ(row.status, "failed");
      EXPECT_EQ(row.error, std::optional<std::string>("WordPress said no"));
    }
  }
  EXPECT_GE(log_count("completed with status: failed"), 1u);
  // Once finished, the site can start again.
  EXPECT_TRUE(start_job(*fx.state, a, JobType::Crawling).has_value());
}

TEST(JobGuard, DroppedUnfinishedOrByPanicFailsTheJob) {
  AppFixture fx;
  const auto quiet = fx.insert_site();
  const auto panicking = fx.insert_site();
  {
    auto guard = begin_job(fx.state, quiet, JobType::Processing);
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_THROW(
      {
        auto guard = begin_job(fx.state, panicking, JobType::Syncing);
        ASSERT_TRUE(guard.has_value());
        panic("broken invariant in a job body");
      },
      Panic);
  EXPECT_TRUE(list_active_jobs(*fx.state).empty());
  auto rows = all_jobs(*fx.state->db);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.error, std::optional<std::string>("Job interrupted unexpectedly"));
  }
  EXPECT_EQ(log_count("JobGuard dropped without completion for site " + quiet), 1u);
  EXPECT_EQ(log_count("JobGuard dropped without completion for site " + panicking), 1u);
}

TEST(JobGuard, FailedFinalWriteStillReleasesTheSite) {
  AppFixture fx;
  const auto site = fx.insert_site();
  auto guard = begin_job(fx.state, site, JobType::Crawling);
  ASSERT_TRUE(guard.has_value());
  // Poison the connection: the final update cannot be written.
  try {
    auto lock = lock_connection(*fx.state->db);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  guard->complete();
  EXPECT_FALSE(find_active_job(*fx.state, site).has_value());
  EXPECT_GE(log_count("Failed to update job "), 1u);
}

TEST(StartupCleanup, StaleJobsInterruptedAndOldOnesDeleted) {
  testing::TempDir dir;
  const auto path = dir.path() / "orvane.db";
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto old_text = format_rfc3339(now - hours(24 * 8));
  const auto recent_text = format_rfc3339(now - hours(24 * 6));
  {
    auto db = open_database(path);
    ASSERT_TRUE(db.has_value());
    auto& c = **db;
    ASSERT_TRUE(execute(c, "INSERT INTO sites (id, name, base_url, username, app_password_encrypted) "
                           "VALUES ('s', 'n', 'u', 'a', '[stored]')"));
    ASSERT_TRUE(insert_job(c, "left-running", "s", "crawling", "running", old_text));
    ASSERT_TRUE(insert_job(c, "old-done", "s", "crawling", "completed", old_text));
    ASSERT_TRUE(update_job_status(c, "completed", old_text, std::nullopt, "old-done"));
    ASSERT_TRUE(insert_job(c, "recent-failed", "s", "crawling", "failed", recent_text));
    ASSERT_TRUE(update_job_status(c, "failed", recent_text, std::string("e"), "recent-failed"));
  }
  log_buffer()->all();
  auto db = open_database(path);
  ASSERT_TRUE(db.has_value());
  auto state = new_app_state(*db);
  EXPECT_TRUE(list_active_jobs(*state).empty());
  auto rows = all_jobs(*state->db);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    if (row.id == "left-running") {
      EXPECT_EQ(row.status, "interrupted");
      ASSERT_TRUE(row.completed_at.has_value());
      EXPECT_GT(*row.completed_at, recent_text);
      EXPECT_FALSE(row.error.has_value());
    } else {
      EXPECT_EQ(row.id, "recent-failed");
    }
  }
  EXPECT_GE(log_count("Cleaned up 1 old job records"), 1u);
  EXPECT_GE(log_count("Marked stale jobs as interrupted on startup"), 1u);
}

TEST(StartupCleanup, CutOffIsStrictAndRunningRowsStay) {
  AppFixture fx;
  auto& db = *fx.state->db;
  const auto site = fx.insert_site();
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto cutoff = format_rfc3339(now - seconds(7 * 86400));
  const auto ancient = format_rfc3339(now - hours(24 * 365));
  ASSERT_TRUE(insert_job(db, "at-cutoff", site, "crawling", "completed", cutoff));
  ASSERT_TRUE(update_job_status(db, "completed", cutoff, std::nullopt, "at-cutoff"));
  ASSERT_TRUE(insert_job(db, "still-running", site, "syncing", "running", ancient));
  ASSERT_TRUE(insert_job(db, "before", site, "crawling", "failed", ancient));
  ASSERT_TRUE(update_job_status(db, "failed", ancient, std::nullopt, "before"));
  auto deleted = delete_old_jobs(db, 7, now);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, 1);
  std::vector<std::string> ids;
  for (const auto& r : all_jobs(db)) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"at-cutoff", "still-running"}));
}

TEST(RunSiteJob, EndsTheJobAsTheBodyDid) {
  AppFixture fx;
  struct Case {
    const char* name;
    tl::expected<int, std::string> outcome;
    const char* status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"completed", 7, "completed", std::nullopt},
      {"failed", tl::unexpected(std::string("Crawl broke")), "failed", std::string("Crawl broke")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto site = fx.insert_site();
    bool registered_while_running = false;
    auto result = run_site_job(fx.state, site, JobType::Analyzing, [&] {
      registered_while_running = find_active_job(*fx.state, site).has_value();
      return c.outcome;
    });
    EXPECT_EQ(result, c.outcome);
    EXPECT_TRUE(registered_while_running);
    EXPECT_FALSE(find_active_job(*fx.state, site).has_value());
    auto rows = query_rows<JobRecord>(*fx.state->db,
                                      "SELECT id, site_id, job_type, status, started_at, completed_at, error FROM jobs "
                                      "WHERE site_id = ?1",
                                      row_to_job, site);
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_EQ((*rows)[0].job_type, "analyzing");
    EXPECT_EQ((*rows)[0].status, c.status);
    EXPECT_EQ((*rows)[0].error, c.error);
  }
}

TEST(RunSiteJob, RefusedStartRunsNoBodyAndAThrowingBodyLeavesTheJobInterrupted) {
  AppFixture fx;
  const auto site = fx.insert_site();
  ASSERT_TRUE(start_job(*fx.state, site, JobType::Crawling));
  bool ran = false;
  auto refused = run_site_job(fx.state, site, JobType::Syncing, [&]() -> tl::expected<int, std::string> {
    ran = true;
    return 1;
  });
  EXPECT_EQ(refused.error(), "A crawling job is already running for this site");
  EXPECT_FALSE(ran);
  finish_job(*fx.state, site, "completed", std::nullopt);

  EXPECT_THROW(run_site_job(fx.state, site, JobType::Processing,
                            [&]() -> tl::expected<int, std::string> { panic("body broke"); }),
               Panic);
  EXPECT_FALSE(find_active_job(*fx.state, site).has_value());
  auto interrupted = query_row<std::string>(
      *fx.state->db, "SELECT status || '|' || error FROM jobs WHERE site_id = ?1 AND job_type = 'processing'",
      [](const Statement& row) { return row.text(0); }, site);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(*interrupted, std::optional<std::string>("failed|Job interrupted unexpectedly"));
}

TEST(RunSiteJob, TheBodyReportsAsTheJobsEvent) {
  AppFixture fx;
  const auto site = fx.insert_site();
  auto result = run_site_job(fx.app(), fx.state, site, JobType::Crawling, ProgressEvent::Crawl,
                             [](ProgressReporter& reporter) -> tl::expected<int, std::string> {
                               reporter.report("crawling", 1, 2, "Fetching");
                               return 0;
                             });
  ASSERT_TRUE(result);
  auto events = fx.events_named("crawl_progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["site_id"], site);
  EXPECT_EQ(events[0].payload["phase"], "crawling");
}

// A record with a reply of its own, as the commands' reply records are.
struct Tally {
  int found = 0;
};
nlohmann::ordered_json to_json(const Tally& t) { return {{"found", t.found}}; }

TEST(FinishedJobs, EachEndIsKeptNewestFirstWithItsReplyOrItsErrorAsItLeavesTheRunningJobs) {
  AppFixture fx;
  const auto a = fx.insert_site();
  const auto b = fx.insert_site();
  EXPECT_TRUE(list_finished_jobs(*fx.state).empty());
  auto synced = run_site_job(fx.state, a, JobType::Syncing, [&]() -> tl::expected<Tally, std::string> {
    // Still running: not among the ended ones.
    EXPECT_TRUE(list_finished_jobs(*fx.state).empty());
    return Tally{7};
  });
  ASSERT_TRUE(synced);
  auto failed = run_site_job(fx.state, b, JobType::Crawling,
                             [&]() -> tl::expected<Tally, std::string> { return tl::unexpected(std::string("WordPress said no")); });
  ASSERT_FALSE(failed);
  // A value without a reply record of its own keeps no result; a dropped guard keeps its text.
  ASSERT_TRUE(run_site_job(fx.state, a, JobType::Analyzing, [] { return tl::expected<int, std::string>(3); }));
  { auto dropped = begin_job(fx.state, b, JobType::Processing); }

  const auto jobs = all_jobs(*fx.state->db);
  ASSERT_EQ(jobs.size(), 4u);
  const auto ended = list_finished_jobs(*fx.state);
  ASSERT_EQ(ended.size(), 4u);
  std::vector<std::string> shown;
  for (const auto& job : ended) {
    nlohmann::ordered_json j;
    to_json(j, job);
    shown.push_back(j.dump());
    // The same times and texts as the job's row.
    auto row = std::find_if(jobs.begin(), jobs.end(), [&](const JobRecord& r) { return r.id == job.id; });
    ASSERT_NE(row, jobs.end());
    EXPECT_EQ(job.started_at, row->started_at);
    EXPECT_EQ(std::optional<std::string>(job.completed_at), row->completed_at);
    EXPECT_EQ(job.status, row->status);
    EXPECT_EQ(job.error, row->error);
  }
  auto line = [](const FinishedJob& job, const char* type, const char* status, const nlohmann::ordered_json& error,
                 const nlohmann::ordered_json& result) {
    return nlohmann::ordered_json({{"id", job.id},
                                   {"site_id", job.site_id},
                                   {"job_type", type},
                                   {"status", status},
                                   {"started_at", job.started_at},
                                   {"completed_at", job.completed_at},
                                   {"error", error},
                                   {"result", result}})
        .dump();
  };
  EXPECT_EQ(shown, (std::vector<std::string>{
                       line(ended[0], "Processing", "failed", "Job interrupted unexpectedly", nullptr),
                       line(ended[1], "Analyzing", "completed", nullptr, nullptr),
                       line(ended[2], "Crawling", "failed", "WordPress said no", nullptr),
                       line(ended[3], "Syncing", "completed", nullptr, {{"found", 7}}),
                   }));
  EXPECT_EQ(ended[3].site_id, a);
  EXPECT_EQ(ended[2].site_id, b);
}

TEST(FinishedJobs, OnlyTheNewestAreKept) {
  AppFixture fx;
  // Every job's row is its own statement; without this each one waits for the disk.
  ASSERT_TRUE(execute(*fx.state->db, "PRAGMA synchronous = OFF"));
  const auto site = fx.insert_site();
  for (std::size_t i = 0; i < kFinishedJobsKept + 3; ++i) {
    ASSERT_TRUE(run_site_job(fx.state, site, JobType::Crawling,
                             [&] { return tl::expected<Tally, std::string>(Tally{static_cast<int>(i)}); }));
  }
  const auto ended = list_finished_jobs(*fx.state);
  ASSERT_EQ(ended.size(), kFinishedJobsKept);
  EXPECT_EQ((*ended.front().result)["found"], kFinishedJobsKept + 2);
  EXPECT_EQ((*ended.back().result)["found"], 3);
}

}  // namespace
}  // namespace orvane

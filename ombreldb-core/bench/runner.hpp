#pragma once
// One library's figures on one dataset, measured in a process of its own (the bench binary executed again), so
// that each library's peak memory and processor time are its own.

#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dataset.hpp"

namespace ombreldb::bench {

// Times are processor time of the measuring process (the machine may be shared with other work), except the
// `_wall` figures.
struct Figures {
  double recall = 0;
  double qps = 0;            // at the ef that matches the target recall (ours: the Balanced level)
  double qps_wall = 0;
  std::uint64_t ef = 0;      // the search ef used for `qps`
  double recall_equal_ef = 0;
  double qps_equal_ef = 0;   // at our Balanced level's ef
  double build_seconds = 0;
  double build_wall_seconds = 0;
  double save_seconds = 0;
  double open_seconds = 0;
  double cpu_seconds = 0;    // the whole process
  std::uint64_t disk_bytes = 0;
  std::uint64_t peak_bytes = 0;  // peak resident memory above the process's size once the data was read
  std::uint64_t build_peak_bytes = 0;     // the same, reached by the end of the build
  std::uint64_t file_resident_bytes = 0;  // growth of the resident pages of mapped files, at the end
  std::uint64_t start_rss_bytes = 0;      // resident size once the data was read
};

// Peak resident memory so far above `f.start_rss_bytes`.
std::uint64_t peak_growth_bytes(const Figures& f);

// What a library's child is asked: the data, its directory, and the search parameters.
struct ChildTask {
  std::uint64_t m = 0;
  std::uint64_t ef_construction = 0;
  std::uint64_t ef = 0;           // our Balanced level's ef at k 10
  double target_recall = 0;       // recall to match (0: none)
  std::uint64_t batch = 0;        // points per upsert (ours)
};

// What a library does in its child: build from the dataset, save into `dir`, drop, reload, answer one query at a
// time from the reloaded index. Each step fills its own figures.
using LibraryRun = std::function<void(const Dataset&, const ChildTask&, const std::filesystem::path& dir, Figures&)>;

// Runs library `name` in a new process of this executable; none when the child failed.
std::optional<Figures> measure_in_child(const std::string& name, const std::filesystem::path& data_file,
                                        const ChildTask& task, const std::filesystem::path& dir);
// The child's side: called by main for "--child"; returns the exit status.
int run_child(int argc, char** argv, const std::function<LibraryRun(const std::string&)>& library_of);

std::uint64_t directory_bytes(const std::filesystem::path& dir);

// Processor time of this process.
struct Clock {
  using time_point = double;
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};
inline double seconds_since(double start) { return Clock::now() - start; }

using WallClock = std::chrono::steady_clock;
inline double wall_seconds_since(WallClock::time_point start) {
  return std::chrono::duration<double>(WallClock::now() - start).count();
}

// Times `passes` rounds of every query one at a time; returns the best round's queries per second (processor
// time, and wall time in `wall`) and keeps the results of the last round.
template <typename Search>
double time_queries(const Dataset& data, Search search, std::vector<std::vector<std::uint64_t>>& found,
                    double* wall = nullptr, int passes = 5) {
  found.assign(data.query_count, {});
  double best = 0;
  for (int p = 0; p < passes; ++p) {
    const double start = Clock::now();
    const auto wall_start = WallClock::now();
    for (std::size_t q = 0; q < data.query_count; ++q) found[q] = search(data.query(q));
    const double n = static_cast<double>(data.query_count);
    best = std::max(best, n / seconds_since(start));
    if (wall) *wall = std::max(*wall, n / wall_seconds_since(wall_start));
  }
  return best;
}

// The ef at which `recall_at(ef)` comes nearest `target` (searched over 10 … 2000), for libraries whose ef is free.
std::uint64_t ef_for_recall(double target, const std::function<double(std::uint64_t)>& recall_at);

}  // namespace ombreldb::bench

#pragma once
// One library's figures on one dataset, measured in a child process so that each library's peak memory is its own.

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
  double qps = 0;
  double qps_wall = 0;
  double build_seconds = 0;
  double build_wall_seconds = 0;
  double save_seconds = 0;
  double open_seconds = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t peak_bytes = 0;  // peak resident memory above the process's size when the run started
};

// What a library does for one run: build from the dataset, save into `dir`, drop, reload, and answer one query at a
// time from the reloaded index. Each step fills its own figures.
struct LibraryRun {
  std::function<void(const Dataset&, const std::filesystem::path& dir, Figures&)> run;
};

// Runs `library` in a forked child; none when the child failed.
std::optional<Figures> measure_in_child(const Dataset& data, const LibraryRun& library,
                                        const std::filesystem::path& dir);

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

// Times `passes` rounds of every query one at a time; fills the best round's queries per second (processor and
// wall time) and keeps the results of the last round.
template <typename Search>
void time_queries(const Dataset& data, Search search, std::vector<std::vector<std::uint64_t>>& found, Figures& f,
                  int passes = 5) {
  found.assign(data.query_count, {});
  for (int p = 0; p < passes; ++p) {
    const double start = Clock::now();
    const auto wall_start = WallClock::now();
    for (std::size_t q = 0; q < data.query_count; ++q) found[q] = search(data.query(q));
    const double n = static_cast<double>(data.query_count);
    f.qps = std::max(f.qps, n / seconds_since(start));
    f.qps_wall = std::max(f.qps_wall, n / wall_seconds_since(wall_start));
  }
}

}  // namespace ombreldb::bench

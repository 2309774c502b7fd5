#pragma once
// One library's figures on one dataset, measured in a child process so that each library's peak memory is its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dataset.hpp"

namespace ombreldb::bench {

struct Figures {
  double recall = 0;
  double qps = 0;
  double build_seconds = 0;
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

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times `passes` rounds of every query one at a time; gives the best round's queries per second, and the
// results of the last round.
template <typename Search>
double time_queries(const Dataset& data, Search search, std::vector<std::vector<std::uint64_t>>& found,
                    int passes = 3) {
  double best = 0;
  found.assign(data.query_count, {});
  for (int p = 0; p < passes; ++p) {
    const auto start = Clock::now();
    for (std::size_t q = 0; q < data.query_count; ++q) found[q] = search(data.query(q));
    const double s = seconds_since(start);
    best = std::max(best, static_cast<double>(data.query_count) / s);
  }
  return best;
}

}  // namespace ombreldb::bench

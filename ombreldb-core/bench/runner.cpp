/*
 * Runs a library in a fresh process and brings its figures back through a pipe. measure_in_child()
 * passes the task as command-line arguments, the pipe's write end last; run_child() parses them in
 * the same order, loads the dataset, notes memory and processor time, runs the library and sends
 * one Figures as raw bytes. That works because both sides are the same executable. ef_for_recall()
 * is separate and searches for the ef that matches a recall.
 */
#include "runner.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombreldb::bench {

namespace {

// Returns 0 when the field is absent. The colon keeps a longer field name from matching, and
// stoull skips the leading blanks and stops before the unit.
std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()));
  }
  return 0;
}

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

std::uint64_t peak_growth_bytes(const Figures& f) {
  const std::uint64_t peak = status_kib("VmHWM") * 1024;
  // The values are unsigned, so a plain difference would wrap if the peak were below the start.
  return peak > f.start_rss_bytes ? peak - f.start_rss_bytes : 0;
}

std::uint64_t directory_bytes(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  // Blocks allocated, not apparent sizes: vectors.dat grows in large sparse steps.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

std::optional<Figures> measure_in_child(const std::string& name, const std::filesystem::path& data_file,
                                        const ChildTask& task, const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    // The descriptor stays open across execv, so its number as text is enough for the new program
    // to write to it.
    std::vector<std::string> args = {"ombreldb_bench", "--child", name, data_file.string(), dir.string(),
                                     std::to_string(task.m), std::to_string(task.ef_construction),
                                     std::to_string(task.ef), std::to_string(task.target_recall),
                                     std::to_string(task.batch), std::to_string(fds[1])};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Figures f;
  // With the parent's copy of the write end closed, a child that dies without writing makes this
  // return 0 instead of blocking forever.
  const ssize_t n = ::read(fds[0], &f, sizeof f);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (n != static_cast<ssize_t>(sizeof f) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("  (%s failed: status %d)\n", name.c_str(), status);
    return std::nullopt;
  }
  return f;
}

int run_child(int argc, char** argv, const std::function<LibraryRun(const std::string&)>& library_of) {
  // The program name, --child and the nine values that measure_in_child() passes.
  if (argc != 11) return 64;
  const std::string name = argv[2];
  const std::filesystem::path data_file = argv[3];
  const std::filesystem::path dir = argv[4];
  ChildTask task;
  task.m = std::stoull(argv[5]);
  task.ef_construction = std::stoull(argv[6]);
  task.ef = std::stoull(argv[7]);
  task.target_recall = std::stod(argv[8]);
  task.batch = std::stoull(argv[9]);
  const int out = std::stoi(argv[10]);
  const LibraryRun run = library_of(name);
  if (!run) return 65;
  auto data = read_dataset(data_file);
  if (!data) return 66;
  std::filesystem::create_directories(dir);
  // The baselines are taken after the dataset is loaded, so that reading it counts neither as
  // processor time nor as memory growth.
  const double cpu_start = process_cpu_seconds();
  const std::uint64_t start_kib = status_kib("VmRSS");
  const std::uint64_t start_file_kib = status_kib("RssFile");
  Figures f;
  f.start_rss_bytes = start_kib * 1024;
  run(*data, task, dir, f);
  const std::uint64_t end_file_kib = status_kib("RssFile");
  f.file_resident_bytes = (end_file_kib > start_file_kib ? end_file_kib - start_file_kib : 0) * 1024;
  f.cpu_seconds = process_cpu_seconds() - cpu_start;
  f.disk_bytes = directory_bytes(dir);
  const std::uint64_t peak_kib = status_kib("VmHWM");
  f.peak_bytes = (peak_kib > start_kib ? peak_kib - start_kib : 0) * 1024;
  const ssize_t n = ::write(out, &f, sizeof f);
  return n == static_cast<ssize_t>(sizeof f) ? 0 : 67;
}

std::uint64_t ef_for_recall(double target, const std::function<double(std::uint64_t)>& recall_at) {
  // Remembers measured recalls, so that the final comparison does not measure the same ef twice.
  std::map<std::uint64_t, double> seen;
  auto at = [&](std::uint64_t ef) {
    auto it = seen.find(ef);
    if (it == seen.end()) it = seen.emplace(ef, recall_at(ef)).first;
    return it->second;
  };
  // Recall grows with ef (up to noise): find the smallest ef reaching the target, then take whichever of it and
  // its predecessor lies nearer.
  std::uint64_t low = 10, high = 2000;
  if (at(high) < target) return high;
  // at(high) reaches the target throughout, while low is either the untested 10 or an ef that
  // falls short. The first mid is 1005; about eleven halvings leave neighbours, and a tie between
  // them goes to high.
  while (high - low > 1) {
    const std::uint64_t mid = (low + high) / 2;
    (at(mid) >= target ? high : low) = mid;
  }
  return std::fabs(at(low) - target) < std::fabs(at(high) - target) ? low : high;
}

}  // namespace ombreldb::bench

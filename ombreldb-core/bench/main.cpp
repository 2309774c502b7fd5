// ombreldb_bench [--large] [--no-faiss] [--quick] [--no-index] [--batch N] [google-benchmark flags]
// Builds, saves, reloads and queries a collection through the engine's public API and the baselines' indexes on
// clustered synthetic data, single-threaded, each library in a process of its own, and prints every figure with
// the ratio ours/theirs. The baselines' search ef is chosen so that their recall matches ours. Checks that the
// index's results on fixed data are still the golden ones. Then runs the registered Google Benchmark cases
// (opening an engine directory).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "dataset.hpp"
#include "distance/distance.hpp"
#include "golden.hpp"
#include "index/hnsw/native/graph.hpp"
#include "index/hnsw/search_quality.hpp"
#include "libraries.hpp"


namespace ombreldb::bench {
namespace {

struct Options {
  bool large = false;
  bool faiss = true;
  bool quick = false;
  bool index_suites = true;
  std::uint64_t batch = 2000;
};

// figures is empty when the library's child failed; the table then shows dashes for it.
struct Column {
  std::string name;
  std::optional<Figures> figures;
};

// Gives 0 for a baseline that is zero or below instead of dividing by it.
double ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

// Column 0 is the reference: each later column prints its own value, then column 0's value divided
// by it. So 3000 queries/s against 1500 shows x2.000, while on a seconds row x2.000 means that
// ours took twice as long. cols must not be empty, and fmt must take one double.
void print_row(const char* label, const std::vector<Column>& cols, double (*get)(const Figures&), const char* fmt) {
  std::printf("  %-18s", label);
  const Figures* ours = cols[0].figures ? &*cols[0].figures : nullptr;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (!cols[i].figures) {
      std::printf(" %14s", "-");
      // Blank padding as wide as a ratio cell (11 characters), so that the columns after a failed
      // one stay aligned.
      if (i > 0) std::printf(" %10s", "");
      continue;
    }
    const double v = get(*cols[i].figures);
    char cell[64];
    std::snprintf(cell, sizeof cell, fmt, v);
    std::printf(" %14s", cell);
    if (i > 0) {
      if (ours) {
        std::printf("  x%-8.3f", ratio(get(*ours), v));
      } else {
        std::printf(" %10s", "");
      }
    }
  }
  std::printf("\n");
}

void print_table(const std::vector<Column>& cols) {
  std::printf("  %-18s", "figure");
  for (std::size_t i = 0; i < cols.size(); ++i) {
    std::printf(" %14s", cols[i].name.c_str());
    // Five characters of the name bring the heading to the ten of its cell: hnswlib becomes
    // ours/hnswl.
    if (i > 0) std::printf(" %10s", ("ours/" + cols[i].name.substr(0, 5)).c_str());
  }
  std::printf("\n");
  print_row("recall@10", cols, [](const Figures& f) { return f.recall; }, "%.4f");
  print_row("search ef", cols, [](const Figures& f) { return static_cast<double>(f.ef); }, "%.0f");
  print_row("queries/s", cols, [](const Figures& f) { return f.qps; }, "%.0f");
  print_row("queries/s (wall)", cols, [](const Figures& f) { return f.qps_wall; }, "%.0f");
  print_row("recall, equal ef", cols, [](const Figures& f) { return f.recall_equal_ef; }, "%.4f");
  print_row("q/s, equal ef", cols, [](const Figures& f) { return f.qps_equal_ef; }, "%.0f");
  print_row("build s", cols, [](const Figures& f) { return f.build_seconds; }, "%.2f");
  print_row("build s (wall)", cols, [](const Figures& f) { return f.build_wall_seconds; }, "%.2f");
  print_row("save s (wall)", cols, [](const Figures& f) { return f.save_seconds; }, "%.3f");
  print_row("open s (wall)", cols, [](const Figures& f) { return f.open_seconds; }, "%.3f");
  print_row("process cpu s", cols, [](const Figures& f) { return f.cpu_seconds; }, "%.2f");
  print_row("disk MiB", cols, [](const Figures& f) { return f.disk_bytes / 1048576.0; }, "%.1f");
  print_row("peak memory MiB", cols, [](const Figures& f) { return f.peak_bytes / 1048576.0; }, "%.1f");
  print_row("  by end of build", cols, [](const Figures& f) { return f.build_peak_bytes / 1048576.0; }, "%.1f");
  print_row("  mapped files, end", cols, [](const Figures& f) { return f.file_resident_bytes / 1048576.0; }, "%.1f");
}

// Cost of one distance at this dimension: our Cosine distance (three sums), our dot product, hnswlib's.
void print_kernel_costs(const Dataset& data) {
  // Fewer rounds for longer vectors, so that each dimension costs about the same work: d=384 gives
  // 5208 * 100 = 520800 rounds, d=1536 gives 130200. The integer division comes first.
  const std::size_t rounds = 2000000 / data.dimension * 100;
  auto time_ns = [&](auto fn) {
    // Writing each result to a volatile keeps the compiler from dropping the calls as unused.
    volatile float sink = 0;
    const double start = Clock::now();
    // Cycles through 64 fixed pairs, (0, 64) to (63, 127), so the dataset must hold at least 128
    // vectors.
    for (std::size_t r = 0; r < rounds; ++r) sink = sink + fn(data.vector(r % 64), data.vector(64 + r % 64));
    return seconds_since(start) * 1e9 / static_cast<double>(rounds);
  };
  const double cosine = time_ns([](auto a, auto b) { return distance(DistanceMetric::Cosine, a, b); });
  const double dot = time_ns([](auto a, auto b) { return dot_product(a, b); });
  std::printf("  distance kernels at d=%zu: our Cosine distance %.1f ns, our dot product %.1f ns", data.dimension,
              cosine, dot);
  if (auto theirs_fn = hnswlib_distance(data.dimension)) {
    const double theirs = time_ns([&](auto a, auto b) { return theirs_fn(a.data(), b.data()); });
    std::printf(", hnswlib inner product %.1f ns", theirs);
  }
  std::printf("\n");
}

// with_faiss is separate from options.faiss because the larger suites leave faiss out whatever the
// flags say.
void run_suite(std::size_t n, std::size_t d, bool with_faiss, const Options& options,
               const std::filesystem::path& scratch) {
  const std::size_t queries = 1000;
  const auto start = WallClock::now();
  const Dataset data = make_clustered_dataset(n, d, queries, 20260101 + d);
  const auto data_file = scratch / "data.bin";
  // The children are separate programs and can reach the data only through this file, so without
  // it there is nothing to measure.
  if (!write_dataset(data, data_file)) {
    std::printf("cannot write the dataset\n");
    return;
  }
  const HnswParams params = HnswGraph::params_for_dimension(d);
  // The 0 is target_recall: no recall to match yet, since it is known only after our own run.
  ChildTask task{params.m, params.ef_construction, SearchQuality::Balanced.ef_for(10), 0, options.batch};
  std::printf("\n== N=%zu d=%zu  M %llu, ef_construction %llu; ours at its Balanced level (ef %llu, k 10), upserts "
              "of %llu points; relative noise %.3f, share of true top-10 in another cluster %.3f (data %.1f s)\n",
              n, d, static_cast<unsigned long long>(task.m), static_cast<unsigned long long>(task.ef_construction),
              static_cast<unsigned long long>(task.ef), static_cast<unsigned long long>(task.batch), data.noise,
              data.cross_cluster, wall_seconds_since(start));
  std::fflush(stdout);

  std::vector<Column> cols;
  // Ours must run first: its measured recall becomes the target handed to the baselines. If our
  // child fails, the target stays 0 and the ratio cells are left blank.
  cols.push_back({"ombreldb", measure_in_child("ombreldb", data_file, task, scratch / "ombreldb")});
  if (cols[0].figures) task.target_recall = cols[0].figures->recall;
  // The call here only tells whether hnswlib is available; the child process looks the library up
  // again by name and runs it.
  if (hnswlib_run()) cols.push_back({"hnswlib", measure_in_child("hnswlib", data_file, task, scratch / "hnswlib")});
  if (with_faiss && faiss_run()) cols.push_back({"faiss", measure_in_child("faiss", data_file, task, scratch / "faiss")});
  // Each measure_in_child() call has waited for its child by now, so nobody still reads the file.
  std::filesystem::remove(data_file);
  print_table(cols);
  print_kernel_costs(data);
  std::fflush(stdout);
}

bool golden_results_hold() {
  const std::uint64_t digest = search_results_digest();
  std::printf("golden search results: digest %#llx, expected %#llx: %s\n", static_cast<unsigned long long>(digest),
              static_cast<unsigned long long>(kGoldenDigest), digest == kGoldenDigest ? "same" : "CHANGED");
  return digest == kGoldenDigest;
}

}  // namespace
}  // namespace ombreldb::bench

int main(int argc, char** argv) {
  using namespace ombreldb::bench;
  // Has to come before everything else: measure_in_child() executes this same binary with --child,
  // and that process must measure one library only, without the golden check or suites of its own.
  // The returned value becomes the exit status that the parent checks.
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return run_child(argc, argv, library_named);
  Options options;
  // Collects the arguments not recognised here for Google Benchmark, behind the program name that
  // it expects first. A --batch with no value after it ends up here too.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      options.large = true;
    } else if (std::strcmp(argv[i], "--no-faiss") == 0) {
      options.faiss = false;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
    } else if (std::strcmp(argv[i], "--no-index") == 0) {
      options.index_suites = false;
    } else if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc) {
      // At least 1, because the upsert loop advances by this number and would never end on 0. The
      // increment steps over the value so that it is not read as a flag.
      options.batch = std::max(1ull, std::stoull(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  // A changed digest does not stop the run; the figures are still printed, and the exit status
  // becomes 1 at the end.
  const bool golden = golden_results_hold();
  std::string pattern = (std::filesystem::temp_directory_path() / "ombreldb-bench-XXXXXX").string();
  // mkdtemp writes the final directory name over the X characters, so it needs the string's own
  // writable buffer.
  const std::filesystem::path scratch = ::mkdtemp(pattern.data());
  std::printf("single-threaded; one query at a time; figures measured on the reloaded index, each library in its own\n"
              "process; times are processor time of the measuring process unless marked (wall); peak memory is\n"
              "the process's peak resident size above its size once the data was read\n");
  // --no-index wins over --quick and --large, and --quick over --large. The golden check above and
  // the registered benchmarks below run in every case.
  if (!options.index_suites) {
  } else if (options.quick) {
    run_suite(3000, 384, options.faiss, options, scratch);
  } else {
    run_suite(20000, 384, options.faiss, options, scratch);
    run_suite(20000, 1536, false, options, scratch);
    if (options.large) run_suite(100000, 384, false, options, scratch);
  }
  std::filesystem::remove_all(scratch);

  int rest_argc = static_cast<int>(rest.size());
  // Initialize removes the flags it handles from the array and lowers the count to match, hence
  // the pointer to a local copy.
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return golden ? 0 : 1;
}

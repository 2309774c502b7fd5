// Opening an engine directory of 10 collections of 5,000 points each (dimension 384, chunk-like payloads, saved
// index present), as every vector operation of the application does. The baseline, measured in the same run, is a
// plain read of every byte of the same files; the figure to watch is the ratio.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ombreldb/database.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kCollections = 10;
constexpr std::uint64_t kPoints = 5000;
constexpr std::uint64_t kDimension = 384;

struct Fixture {
  fs::path dir;
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Chunk-like text of about 500 bytes from a vocabulary of a few thousand words, drawn with a Zipf-like skew as in
// prose: a small vocabulary would make the text index unrealistically cheap to build.
std::string chunk_text(std::mt19937& rng) {
  static const std::vector<std::string> words = [] {
    std::mt19937 make(11);
    std::uniform_int_distribution<int> length(3, 10);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::vector<std::string> out(4000);
    for (auto& w : out) {
      const int n = length(make);
      for (int i = 0; i < n; ++i) w.push_back(static_cast<char>(letter(make)));
    }
    return out;
  }();
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string text;
  while (text.size() < 500) {
    if (!text.empty()) text.push_back(' ');
    // Rank ~ exp(u · ln N): the first words are far more frequent than the last.
    const auto rank = static_cast<std::size_t>(std::exp(unit(rng) * std::log(static_cast<double>(words.size())))) - 1;
    text += words[std::min(rank, words.size() - 1)];
  }
  return text;
}

// Builds one collection and copies its directory, so the set up costs one index build, not ten.
const Fixture& fixture() {
  static Fixture f = [] {
    Fixture made;
    std::string pattern = (fs::temp_directory_path() / "ombreldb-open-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    made.dir = pattern;
    auto db = ombreldb::VectorDatabase::open(made.dir);
    if (!db || !(*db)->create_collection("chunks_0", kDimension, ombreldb::DistanceMetric::Cosine)) std::abort();
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss;
    std::vector<ombreldb::Point> points;
    points.reserve(kPoints);
    for (std::uint64_t id = 0; id < kPoints; ++id) {
      std::vector<float> v(kDimension);
      for (auto& x : v) x = gauss(rng);
      ombreldb::Json payload = {{"chunk_index", id % 7},    {"content", chunk_text(rng)},
                                {"heading", "Heading"},      {"id", "site_" + std::to_string(id)},
                                {"post_id", id / 7},         {"post_title", "A post title"},
                                {"post_url", "https://example.test/post"}, {"site_id", "site"}};
      points.push_back({id, std::move(v), std::move(payload)});
    }
    auto c = (*db)->get_collection("chunks_0");
    if (!c->upsert(points) || !c->flush()) std::abort();
    std::ofstream(made.dir / "chunks_0" / "hnsw.bin") << "marker";
    for (int i = 1; i < kCollections; ++i) {
      fs::copy(made.dir / "chunks_0", made.dir / ("chunks_" + std::to_string(i)), fs::copy_options::recursive);
    }
    return made;
  }();
  return f;
}

double seconds_to_read_every_file(const fs::path& dir) {
  auto start = std::chrono::steady_clock::now();
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      total += static_cast<std::uint64_t>(in.gcount());
    }
  }
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenTenCollectionsOf5000(benchmark::State& state) {
  const auto& f = fixture();
  double baseline = 1e9;
  for (int i = 0; i < 3; ++i) baseline = std::min(baseline, seconds_to_read_every_file(f.dir));
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto db = ombreldb::VectorDatabase::open(f.dir);
    if (!db || !(*db)->load_collections() || (*db)->list_collections().size() != kCollections) {
      state.SkipWithError("opening the directory failed");
      break;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(db);
  }
  if (state.iterations() > 0) {
    state.counters["raw_read_ms"] = baseline * 1e3;
    state.counters["x_raw_read"] = total / static_cast<double>(state.iterations()) / baseline;
  }
}

BENCHMARK(BM_OpenTenCollectionsOf5000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

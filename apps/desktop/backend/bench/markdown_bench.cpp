// Markdown conversion throughput on a generated corpus of posts, beside turndown (run under Node on the same
// corpus in the same run). Run by hand: build/.../bench/orvane_markdown_bench [posts] [rounds]
// The baseline needs `npm ci` once in bench/turndown; without it only our figures are printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pipeline/markdown.hpp"
#include "pipeline/markdown_converter.hpp"
#include "post_corpus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The fastest of `rounds` passes over the corpus, in MB/s.
double throughput(const std::vector<std::string>& docs, int rounds, const std::function<std::size_t(const std::string&)>& convert) {
  // Counts input bytes, in units of 10^6, so converters with outputs of different length remain
  // comparable.
  const double mb = static_cast<double>(orvane::bench::total_bytes(docs)) / 1e6;
  double best = 1e300;
  // Summing the output sizes and testing the sum afterwards keeps the conversions from being
  // optimized away.
  std::size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (const auto& d : docs) sink += convert(d);
    // The fastest pass is the one least disturbed by other work on the machine.
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (sink == 0) std::puts("(empty output)");
  return mb / best;
}

// Hands the same documents to Node through a temporary JSON file and reads one JSON object back
// from its standard output. Without a usable answer it returns nullopt, and main leaves out the
// ratios.
std::optional<double> turndown_throughput(const std::vector<std::string>& docs, int rounds) {
  const std::filesystem::path dir = ORVANE_BENCH_TURNDOWN_DIR;
  if (!std::filesystem::exists(dir / "node_modules" / "turndown")) {
    std::cout << "turndown baseline skipped: run `npm ci` in " << dir.string() << "\n";
    return std::nullopt;
  }
  const auto corpus = std::filesystem::temp_directory_path() / fmt::format("orvane-md-corpus-{}.json", ::getpid());
  // The stream closes with this statement, so the file is complete before Node opens it. dump
  // throws on invalid UTF-8, so the documents must be valid.
  std::ofstream(corpus) << nlohmann::json(docs).dump();
  // The quotes keep paths with spaces whole in the shell that popen starts.
  const std::string command = fmt::format("node '{}' '{}' {}", (dir / "run.mjs").string(), corpus.string(), rounds);
  std::string output;
  // If popen fails, output stays empty and ends in the failure branch below.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  // pclose has waited for Node by now, so the file is no longer being read.
  std::filesystem::remove(corpus);
  // With exceptions off, unreadable output becomes a discarded value, which is_object rejects.
  auto result = nlohmann::json::parse(output, nullptr, false);
  if (!result.is_object() || !result.contains("mb_per_s")) {
    std::cout << "turndown baseline failed: " << output << "\n";
    return std::nullopt;
  }
  return result["mb_per_s"].get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t posts = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The constant first argument asks for the same corpus on each run, and the three measurements
  // share it.
  const auto docs = orvane::bench::generate_corpus(20260101, posts);
  std::cout << fmt::format("corpus: {} posts, {:.1f} MB\n", docs.size(), orvane::bench::total_bytes(docs) / 1e6);

  const double converter = throughput(docs, rounds, [](const std::string& d) {
    return orvane::pipeline::convert_html_fragment(d).size();
  });
  const double whole = throughput(docs, rounds, [](const std::string& d) {
    return orvane::pipeline::html_to_markdown(d).markdown.size();
  });
  std::cout << fmt::format("converter (fragment to Markdown):       {:8.2f} MB/s\n", converter);
  std::cout << fmt::format("html_to_markdown (removal passes, ...): {:8.2f} MB/s\n", whole);
  // A ratio above 1 means faster than turndown: 30 MB/s against 12 prints 2.50x.
  if (auto baseline = turndown_throughput(docs, rounds)) {
    std::cout << fmt::format("turndown under Node:                    {:8.2f} MB/s\n", *baseline);
    std::cout << fmt::format("ratio converter / turndown:             {:8.2f}x\n", converter / *baseline);
    std::cout << fmt::format("ratio html_to_markdown / turndown:      {:8.2f}x\n", whole / *baseline);
  }
  return 0;
}

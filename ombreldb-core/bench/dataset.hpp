#pragma once
// Clustered synthetic data: 64 Gaussian clusters of normalised vectors, with the noise tuned so that about a tenth
// of every query's true top-10 neighbours lie in another cluster; queries come from the same mixture.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace ombreldb::bench {

struct Dataset {
  std::size_t n = 0;
  std::size_t dimension = 0;
  std::size_t query_count = 0;
  std::vector<float> base;     // n × dimension
  std::vector<float> queries;  // query_count × dimension
  std::vector<std::vector<std::uint32_t>> truth;  // exact top-10 base ids per query
  double noise = 0;           // norm of the noise relative to the unit cluster centre
  double cross_cluster = 0;   // share of true top-10 neighbours in another cluster

  std::span<const float> vector(std::size_t i) const { return {base.data() + i * dimension, dimension}; }
  std::span<const float> query(std::size_t i) const { return {queries.data() + i * dimension, dimension}; }
};

Dataset make_clustered_dataset(std::size_t n, std::size_t dimension, std::size_t query_count, std::uint64_t seed);

// The dataset in a file, for the measuring children.
bool write_dataset(const Dataset& data, const std::filesystem::path& path);
std::optional<Dataset> read_dataset(const std::filesystem::path& path);

// recall@10 of `found` (per query, best first) against the dataset's truth.
double recall_at_10(const Dataset& data, const std::vector<std::vector<std::uint64_t>>& found);

}  // namespace ombreldb::bench

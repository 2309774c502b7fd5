/*
 * Generates vectors around random unit centres, finds their exact nearest neighbours by brute
 * force, and scores search results against them. The random draws are made once and then mixed at
 * different noise levels, with a bisection choosing the level from the share of neighbours that
 * fall in a foreign cluster. Only then is the truth computed, since it depends on the final
 * vectors. The finished set can be written to a raw binary file and read back, and both sides must
 * agree on the field order and on ten truth ids per query.
 */
#include "dataset.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <numeric>
#include <random>

#include "distance/distance.hpp"

namespace ombreldb::bench {

namespace {

constexpr std::size_t kClusters = 64;
// Also fixes the length of each truth list in the file, so changing it makes existing files
// unreadable.
constexpr std::size_t kTop = 10;
constexpr double kTargetCrossShare = 0.10;

// The draws before scaling. Keeping them apart from the noise level lets each bisection step reuse
// the same randomness, so the measured share changes with the level alone.
struct Raw {
  std::vector<float> centres;  // kClusters × d, unit length
  std::vector<float> base_noise, query_noise;
  std::vector<std::uint32_t> base_cluster, query_cluster;
};

void fill_gaussian(std::vector<float>& v, std::mt19937_64& rng) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (float& x : v) x = g(rng);
}

void normalise(float* v, std::size_t d) {
  double s = 0;
  for (std::size_t i = 0; i < d; ++i) s += double{v[i]} * v[i];
  const float inv = static_cast<float>(1.0 / std::sqrt(s));
  for (std::size_t i = 0; i < d; ++i) v[i] *= inv;
}

// A vector of d standard normal values has a norm near sqrt(d), so dividing by that makes
// relative_noise the approximate noise length against a unit centre. With d = 384 and a relative
// noise of 2, the scale is 2 / 19.6, about 0.102.
void compose(const Raw& raw, const std::vector<float>& noise, const std::vector<std::uint32_t>& cluster,
             std::size_t d, double relative_noise, std::vector<float>& out) {
  const float scale = static_cast<float>(relative_noise / std::sqrt(static_cast<double>(d)));
  out.resize(noise.size());
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    const float* c = raw.centres.data() + cluster[i] * d;
    float* o = out.data() + i * d;
    for (std::size_t j = 0; j < d; ++j) o[j] = c[j] + scale * noise[i * d + j];
    normalise(o, d);
  }
}

std::vector<std::uint32_t> top10(std::span<const float> q, const std::vector<float>& base, std::size_t n,
                                 std::size_t d) {
  std::vector<std::pair<float, std::uint32_t>> scored(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Negated so that the ascending sort puts the largest dot product first: 0.9 and 0.4 become
    // -0.9 and -0.4. Equal scores fall back to the lower id, which keeps the truth deterministic.
    scored[i] = {-dot_product(q, std::span<const float>(base.data() + i * d, d)), static_cast<std::uint32_t>(i)};
  }
  // Needs at least kTop base vectors, as the middle iterator must lie within the range.
  std::partial_sort(scored.begin(), scored.begin() + kTop, scored.end());
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < kTop; ++i) out.push_back(scored[i].second);
  return out;
}

// Scans the whole base for each of the first `sample` queries, so sample must be at least 1 and no
// more than the number of queries.
double cross_share(const Raw& raw, const std::vector<float>& base, const std::vector<float>& queries, std::size_t n,
                   std::size_t d, std::size_t sample) {
  std::size_t cross = 0;
  for (std::size_t q = 0; q < sample; ++q) {
    for (std::uint32_t id : top10({queries.data() + q * d, d}, base, n, d)) {
      cross += raw.base_cluster[id] != raw.query_cluster[q];
    }
  }
  return static_cast<double>(cross) / static_cast<double>(sample * kTop);
}

}  // namespace

Dataset make_clustered_dataset(std::size_t n, std::size_t d, std::size_t query_count, std::uint64_t seed) {
  // One generator feeds every draw below in a fixed order; reordering or adding draws changes the
  // dataset a given seed produces.
  std::mt19937_64 rng(seed);
  Raw raw;
  raw.centres.resize(kClusters * d);
  fill_gaussian(raw.centres, rng);
  for (std::size_t c = 0; c < kClusters; ++c) normalise(raw.centres.data() + c * d, d);
  std::uniform_int_distribution<std::uint32_t> pick(0, kClusters - 1);
  raw.base_cluster.resize(n);
  raw.query_cluster.resize(query_count);
  for (auto& c : raw.base_cluster) c = pick(rng);
  for (auto& c : raw.query_cluster) c = pick(rng);
  raw.base_noise.resize(n * d);
  raw.query_noise.resize(query_count * d);
  fill_gaussian(raw.base_noise, rng);
  fill_gaussian(raw.query_noise, rng);

  Dataset data;
  data.n = n;
  data.dimension = d;
  data.query_count = query_count;
  // Bisect the relative noise on a sample of queries until the cross-cluster share is near a tenth.
  double low = 0.2, high = 8.0;
  // Each step below costs a full scan per sampled query, hence the cap.
  const std::size_t sample = std::min<std::size_t>(query_count, 150);
  // Relies on the share growing with the noise. The first midpoint is 4.1; if its share is under a
  // tenth, low becomes 4.1 and the next try is 6.05. Nine halvings shrink the 7.8 wide range to
  // about 0.015.
  for (int step = 0; step < 9; ++step) {
    const double mid = 0.5 * (low + high);
    compose(raw, raw.base_noise, raw.base_cluster, d, mid, data.base);
    compose(raw, raw.query_noise, raw.query_cluster, d, mid, data.queries);
    const double share = cross_share(raw, data.base, data.queries, n, d, sample);
    (share < kTargetCrossShare ? low : high) = mid;
  }
  data.noise = 0.5 * (low + high);
  // The arrays still hold the last level tried, not the final midpoint, so both are composed again
  // before the truth is taken.
  compose(raw, raw.base_noise, raw.base_cluster, d, data.noise, data.base);
  compose(raw, raw.query_noise, raw.query_cluster, d, data.noise, data.queries);

  // Covers all queries rather than the sample, so the recorded share can differ a little from the
  // one the bisection saw.
  data.truth.resize(query_count);
  std::size_t cross = 0;
  for (std::size_t q = 0; q < query_count; ++q) {
    data.truth[q] = top10(data.query(q), data.base, n, d);
    for (std::uint32_t id : data.truth[q]) cross += raw.base_cluster[id] != raw.query_cluster[q];
  }
  data.cross_cluster = static_cast<double>(cross) / static_cast<double>(query_count * kTop);
  return data;
}

namespace {

// Written as raw memory in the machine's own byte order; its counts tell the reader how long the
// arrays after it are.
struct Header {
  std::uint64_t n, dimension, query_count;
  double noise, cross_cluster;
};

}  // namespace

bool write_dataset(const Dataset& data, const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const Header h{data.n, data.dimension, data.query_count, data.noise, data.cross_cluster};
  bool ok = std::fwrite(&h, sizeof h, 1, f) == 1;
  // The 4 is the element size, shared by the floats here and the 32-bit truth ids below. After a
  // failed write, ok skips the rest.
  ok = ok && std::fwrite(data.base.data(), 4, data.base.size(), f) == data.base.size();
  ok = ok && std::fwrite(data.queries.data(), 4, data.queries.size(), f) == data.queries.size();
  for (const auto& t : data.truth) ok = ok && std::fwrite(t.data(), 4, kTop, f) == kTop;
  // The file is closed even after a failure, and the close itself counts, because buffered data
  // may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// Reads in exactly the order write_dataset writes; a missing or short file gives nullopt, never a
// partly filled dataset.
std::optional<Dataset> read_dataset(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  Header h{};
  Dataset data;
  bool ok = std::fread(&h, sizeof h, 1, f) == 1;
  if (ok) {
    data.n = h.n;
    data.dimension = h.dimension;
    data.query_count = h.query_count;
    data.noise = h.noise;
    data.cross_cluster = h.cross_cluster;
    data.base.resize(h.n * h.dimension);
    data.queries.resize(h.query_count * h.dimension);
    ok = std::fread(data.base.data(), 4, data.base.size(), f) == data.base.size() &&
         std::fread(data.queries.data(), 4, data.queries.size(), f) == data.queries.size();
    data.truth.assign(h.query_count, std::vector<std::uint32_t>(kTop));
    for (auto& t : data.truth) ok = ok && std::fread(t.data(), 4, kTop, f) == kTop;
  }
  std::fclose(f);
  if (!ok) return std::nullopt;
  return data;
}

// Counts over the truth ids, so a repeated id in a result scores once and a short result simply
// misses. Needs one entry in found per query. Two queries with 9 and 8 hits give 17 / 20 = 0.85.
double recall_at_10(const Dataset& data, const std::vector<std::vector<std::uint64_t>>& found) {
  std::size_t hits = 0;
  for (std::size_t q = 0; q < data.query_count; ++q) {
    for (std::uint32_t id : data.truth[q]) {
      hits += std::count(found[q].begin(), found[q].end(), std::uint64_t{id}) > 0;
    }
  }
  return static_cast<double>(hits) / static_cast<double>(data.query_count * kTop);
}

}  // namespace ombreldb::bench

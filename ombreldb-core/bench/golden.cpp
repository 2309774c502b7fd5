/*
 * Builds indexes over seeded synthetic vectors, runs the same queries at three quality levels and
 * folds the returned ids and score bits into one 64-bit hash. clustered() draws its floats from
 * splitmix(), digest_index() feeds the hits to a Digest, and search_results_digest() carries that
 * one Digest through four configurations. The order of configurations, queries, levels and hits is
 * therefore part of the result.
 */
#include "golden.hpp"

#include <bit>
#include <vector>

#include "index/hnsw/index.hpp"

namespace ombreldb::bench {

namespace {

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t x = (state += 0x9e3779b97f4a7c15ull);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Points around a few centres, so that the graph has near ties to resolve.
std::vector<float> clustered(std::size_t n, std::size_t d, std::uint64_t seed) {
  std::uint64_t state = seed;
  std::vector<float> centres(8 * d);
  // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives [0, 1), so a
  // centre's coordinate lies in [-0.5, 0.5).
  for (float& x : centres) x = static_cast<float>(splitmix(state) >> 40) / 16777216.0f - 0.5f;
  std::vector<float> out(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    const float* c = centres.data() + (splitmix(state) % 8) * d;
    for (std::size_t j = 0; j < d; ++j) {
      out[i * d + j] = c[j] + 0.3f * (static_cast<float>(splitmix(state) >> 40) / 16777216.0f - 0.5f);
    }
  }
  return out;
}

struct Digest {
  std::uint64_t value = 0xcbf29ce484222325ull;
  // Takes x byte by byte, lowest first, by shifting, so the machine's byte order does not matter.
  void add(std::uint64_t x) {
    for (int i = 0; i < 8; ++i) {
      value ^= (x >> (8 * i)) & 0xff;
      value *= 0x100000001b3ull;
    }
  }
};

void digest_index(Digest& digest, std::size_t n, std::size_t d, DistanceMetric metric, std::uint64_t seed) {
  const std::vector<float> base = clustered(n, d, seed);
  const std::vector<float> queries = clustered(50, d, seed + 1);
  HnswIndex index(d, metric);
  // Ids out of order, as a caller's would be.
  for (std::size_t i = 0; i < n; ++i) index.insert(i * 7919 % 1000003, {base.data() + i * d, d});
  for (std::size_t q = 0; q < 50; ++q) {
    for (SearchQuality level : {SearchQuality::Fast, SearchQuality::Balanced, SearchQuality::Exact}) {
      for (const auto& [id, score] : index.search({queries.data() + q * d, d}, 10, level)) {
        digest.add(id);
        // Raw bits, so that even a change in a score's last bit alters the digest.
        digest.add(std::bit_cast<std::uint32_t>(score));
      }
    }
  }
}

}  // namespace

std::uint64_t search_results_digest() {
  Digest digest;
  digest_index(digest, 3000, 128, DistanceMetric::Cosine, 11);
  digest_index(digest, 2000, 384, DistanceMetric::Cosine, 12);
  digest_index(digest, 1500, 40, DistanceMetric::Euclidean, 13);
  digest_index(digest, 90, 384, DistanceMetric::Cosine, 14);  // answered by exact search
  return digest.value;
}

}  // namespace ombreldb::bench

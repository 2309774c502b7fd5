/*
 * Maps 64-bit ids to indexes and back through hash-sharded maps, each shard under its own
 * reader-writer lock, so work on different shards does not contend. Registration draws the index
 * from a shared atomic counter and fills both directions.
 */
#include "index/hnsw/id_mappings.hpp"

#include <mutex>

namespace ombreldb {

std::size_t ShardedU64Map::shard_of(std::uint64_t key) {
  // Point ids are often sequential; mixing spreads them evenly over the shards.
  key ^= key >> 33;
  // Unsigned multiplication wraps modulo 2^64, so the mixing is well defined for large keys; key 0
  // stays 0 and lands in shard 0.
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return key % kShards;
}

std::optional<std::uint64_t> ShardedU64Map::find(std::uint64_t key) const {
  const Shard& shard = shards_[shard_of(key)];
  std::shared_lock lock(shard.lock);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) return std::nullopt;
  return it->second;
}

void ShardedU64Map::insert_or_assign(std::uint64_t key, std::uint64_t value) {
  Shard& shard = shards_[shard_of(key)];
  std::unique_lock lock(shard.lock);
  shard.map.insert_or_assign(key, value);
}

// Locks one shard at a time, so under concurrent inserts the total is not a snapshot of a single
// moment.
std::size_t ShardedU64Map::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.lock);
    total += shard.map.size();
  }
  return total;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ShardedU64Map::entries() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.lock);
    out.insert(out.end(), shard.map.begin(), shard.map.end());
  }
  return out;
}

void ShardedU64Map::reserve(std::size_t count) {
  for (Shard& shard : shards_) {
    std::unique_lock lock(shard.lock);
    // The + 1 makes up for the remainder dropped by the division.
    shard.map.reserve(count / kShards + 1);
  }
}

std::optional<std::uint64_t> IdMappings::register_id(std::uint64_t id) {
  std::uint64_t index;
  {
    ShardedU64Map::Shard& shard = id_to_idx.shards_[ShardedU64Map::shard_of(id)];
    std::unique_lock lock(shard.lock);
    // Check, index draw and insert share one lock hold, so of two threads registering the same id
    // one gets an index and the other nullopt, without using up a number.
    if (shard.map.contains(id)) return std::nullopt;
    index = next_idx.fetch_add(1, std::memory_order_acq_rel);
    shard.map.emplace(id, index);
  }
  idx_to_id.insert_or_assign(index, id);
  return index;
}

}  // namespace ombreldb

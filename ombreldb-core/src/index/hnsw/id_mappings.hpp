#pragma once
// The two-way map between a collection's point ids and the graph's node numbers (internal indexes).
// Each map is sharded, one reader-writer lock per shard.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace ombreldb {

class ShardedU64Map {
 public:
  static constexpr std::size_t kShards = 16;

  std::optional<std::uint64_t> find(std::uint64_t key) const;
  void insert_or_assign(std::uint64_t key, std::uint64_t value);
  // Counted shard by shard, without a lock over the whole map.
  std::size_t size() const;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries() const;
  void reserve(std::size_t count);

 private:
  friend class IdMappings;
  struct Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<std::uint64_t, std::uint64_t> map;
  };
  static std::size_t shard_of(std::uint64_t key);

  std::array<Shard, kShards> shards_;
};

class IdMappings {
 public:
  // Hands out the next internal index to an id seen for the first time; none when the id is mapped already.
  // The id's shard stays locked from the look-up until the id is entered, so one id gets one index.
  std::optional<std::uint64_t> register_id(std::uint64_t id);

  std::optional<std::uint64_t> index_of(std::uint64_t id) const { return id_to_idx.find(id); }
  std::optional<std::uint64_t> id_of(std::uint64_t idx) const { return idx_to_id.find(idx); }
  std::uint64_t next_index() const { return next_idx.load(std::memory_order_acquire); }

  ShardedU64Map id_to_idx;
  ShardedU64Map idx_to_id;
  std::atomic<std::uint64_t> next_idx{0};
};

}  // namespace ombreldb

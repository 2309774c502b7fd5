#pragma once
// Mutual exclusion per key: holders of one key (such as an opportunity id) take turns, other keys go
// their own way. An entry exists only while someone holds or waits for its key, so the map stays as
// small as the work in progress.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane {

class KeyedLocks {
  struct Entry;

 public:
  // Holds its key until destroyed. Move-only.
  class Holder {
   public:
    Holder(Holder&& other) noexcept;
    Holder& operator=(Holder&&) = delete;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder();

   private:
    friend class KeyedLocks;
    Holder(KeyedLocks& owner, std::string key, std::shared_ptr<Entry> entry);
    KeyedLocks* owner_;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  KeyedLocks() = default;
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

  // Waits until no other holder has `key`, then holds it. The KeyedLocks must outlive the holder.
  Holder acquire(std::string_view key);
  // Keys currently held or waited for.
  std::size_t size() const;

 private:
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;  // holders and waiters; guarded by KeyedLocks::mutex_
  };
  void release(const std::string& key, const std::shared_ptr<Entry>& entry);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace orvane

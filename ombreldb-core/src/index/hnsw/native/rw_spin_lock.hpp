#pragma once
// A four-byte reader-writer lock for the graph's neighbour lists, of which there is one per node and layer;
// std::shared_mutex would cost 56 bytes each. Waiters yield; the locks are held only while a short list is copied.

#include <atomic>
#include <cstdint>
#include <thread>

namespace ombreldb {

class RwSpinLock {
 public:
  RwSpinLock() = default;
  RwSpinLock(const RwSpinLock&) = delete;
  RwSpinLock& operator=(const RwSpinLock&) = delete;

  void lock_shared() {
    for (;;) {
      std::int32_t s = state_.load(std::memory_order_relaxed);
      if (s >= 0 && state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) return;
      std::this_thread::yield();
    }
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

  void lock() {
    for (;;) {
      std::int32_t expected = 0;
      if (state_.compare_exchange_weak(expected, -1, std::memory_order_acquire)) return;
      std::this_thread::yield();
    }
  }
  void unlock() { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::int32_t> state_{0};  // readers holding it, or −1 for a writer
};

}  // namespace ombreldb

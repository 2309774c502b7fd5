#include "app/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane::runtime {

// Threads beyond the minimum leave after this long without work.
constexpr auto kIdleLinger = std::chrono::seconds(10);

struct ThreadPool::Impl : std::enable_shared_from_this<ThreadPool::Impl> {
  std::size_t min_threads;
  std::size_t max_threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;  // signalled when the last running task ends with nothing queued
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;

  void start_thread() {
    ++threads;
    try {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } catch (...) {
      --threads;
      throw;
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (queue.empty() && !stopping) {
        ++idle;
        bool timed_out = wake.wait_for(lock, kIdleLinger) == std::cv_status::timeout;
        --idle;
        if (timed_out && queue.empty() && threads > min_threads) {
          --threads;
          return;
        }
      }
      if (queue.empty() && stopping) {
        --threads;
        return;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks carry their outcome in their futures; nothing may escape a worker thread.
      }
      task = nullptr;  // what the task holds goes now, before the pool counts as idle
      lock.lock();
      if (--running == 0 && queue.empty()) drained.notify_all();
    }
  }
};

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads) : impl_(std::make_shared<Impl>()) {
  impl_->min_threads = std::max<std::size_t>(1, min_threads);
  impl_->max_threads = std::max(impl_->min_threads, max_threads);
  std::lock_guard lock(impl_->mutex);
  for (std::size_t i = 0; i < impl_->min_threads; ++i) impl_->start_thread();
}

ThreadPool::~ThreadPool() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopping = true;
  impl_->wake.notify_all();
}

void ThreadPool::post(std::function<void()> task) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(task));
  if (impl_->idle < impl_->queue.size() && impl_->threads < impl_->max_threads) {
    try {
      impl_->start_thread();
    } catch (...) {
      // Without any thread the task would never run: take it back and report the failure.
      if (impl_->threads == 0) {
        impl_->queue.pop_back();
        throw;
      }
      // Otherwise a running thread picks it up once free.
    }
  }
  impl_->wake.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}

bool ThreadPool::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->drained.wait_for(lock, timeout, [this] { return impl_->running == 0 && impl_->queue.empty(); });
}

ThreadPool& worker_pool() {
  // Never destroyed: tasks may still run while the process exits.
  static ThreadPool* pool = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()), 256);
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(1, 512);
  return *pool;
}

ThreadPool& network_pool() {
  static ThreadPool* pool = new ThreadPool(1, 32);
  return *pool;
}

}  // namespace orvane::runtime

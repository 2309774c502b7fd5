#pragma once
// The asynchronous runtime: a worker pool for command tasks and job steps, and a blocking pool
// for long blocking work (the vector engine, attempts under a time limit). Created at first use,
// lives until the process ends.
//
//   auto f = runtime::spawn([&] { return work(); });            // std::future<R>
//   auto g = runtime::spawn_blocking([db] { return heavy(db); });
//   R r = f.get();                                               // rethrows what the task threw
//
// Both pools grow when every thread is busy, so a task may wait for tasks it spawned without
// starving the pool. An exception (a panic) thrown by a task is stored in its future; a task
// whose future is dropped still runs to its end.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <vector>
#include <future>
#include <memory>
#include <algorithm>
#include <type_traits>
#include <utility>

namespace orvane::runtime {

class ThreadPool {
 public:
  // Keeps at least `min_threads` alive; grows to `max_threads` when all are busy.
  ThreadPool(std::size_t min_threads, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void post(std::function<void()> task);
  std::size_t thread_count() const;
  // Waits until no task is queued or running (tasks posted meanwhile count too). False when
  // `timeout` passed first. For tests that must see a task's last effects.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

ThreadPool& worker_pool();
ThreadPool& blocking_pool();
// Commands that wait on remote peers: bounded, so a flood of them queues here instead of taking every worker.
ThreadPool& network_pool();

template <class F>
auto spawn_on(ThreadPool& pool, F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto future = task->get_future();
  pool.post([task]() { (*task)(); });
  return future;
}

template <class F>
auto spawn(F&& f) {
  return spawn_on(worker_pool(), std::forward<F>(f));
}

template <class F>
auto spawn_blocking(F&& f) {
  return spawn_on(blocking_pool(), std::forward<F>(f));
}

// Runs fn(i) for every i in [0, count) on the worker pool with at most `limit` calls in flight,
// and waits for all of them. Results are in index order. When calls throw, the first exception is
// rethrown after every call has ended (calls not yet started then do not start).
template <class F>
auto map_bounded(std::size_t count, std::size_t limit, F fn)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using R = std::invoke_result_t<F&, std::size_t>;
  std::vector<std::optional<R>> slots(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto lane = [&]() {
    for (;;) {
      if (failed.load()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        slots[i].emplace(fn(i));
      } catch (...) {
        failed.store(true);
        throw;
      }
    }
  };
  const std::size_t lanes = std::min(count, limit == 0 ? std::size_t{1} : limit);
  std::vector<std::future<void>> running;
  running.reserve(lanes);
  for (std::size_t l = 0; l < lanes; ++l) running.push_back(spawn(lane));
  std::exception_ptr first;
  for (auto& f : running) {
    try {
      f.get();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
  std::vector<R> out;
  out.reserve(count);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace orvane::runtime

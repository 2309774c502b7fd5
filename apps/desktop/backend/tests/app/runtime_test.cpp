#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "app/runtime.hpp"

namespace orvane {
namespace {

TEST(Runtime, SpawnedTasksReturnAndRethrow) {
  auto f = runtime::spawn([] { return 21 * 2; });
  EXPECT_EQ(f.get(), 42);
  auto g = runtime::spawn_blocking([]() -> int { throw std::runtime_error("in task"); });
  EXPECT_THROW(g.get(), std::runtime_error);
}

TEST(Runtime, TasksWaitingForTheirOwnTasksDoNotStarveThePool) {
  // More waiting parents than the pool's minimum size: the pool grows instead of deadlocking.
  const std::size_t parents = std::thread::hardware_concurrency() * 2 + 4;
  std::vector<std::future<int>> all;
  for (std::size_t i = 0; i < parents; ++i) {
    all.push_back(runtime::spawn([] { return runtime::spawn([] { return 1; }).get(); }));
  }
  int sum = 0;
  for (auto& f : all) sum += f.get();
  EXPECT_EQ(sum, static_cast<int>(parents));
}

TEST(Runtime, MapBoundedKeepsOrderAndLimit) {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  auto out = runtime::map_bounded(20, 5, [&](std::size_t i) {
    int now = ++in_flight;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --in_flight;
    return static_cast<int>(i) * 10;
  });
  ASSERT_EQ(out.size(), 20u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int>(i) * 10);
  EXPECT_LE(peak.load(), 5);
  EXPECT_TRUE(runtime::map_bounded(0, 5, [](std::size_t) { return 1; }).empty());
  EXPECT_THROW(runtime::map_bounded(10, 3,
                                    [](std::size_t i) -> int {
                                      if (i == 4) throw std::runtime_error("item 4");
                                      return 0;
                                    }),
               std::runtime_error);
}

}  // namespace
}  // namespace orvane

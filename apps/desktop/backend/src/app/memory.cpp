#include "app/memory.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane {

namespace {
// The pools run dozens of threads, yet at most five posts and three chat requests are in flight at once.
constexpr int kArenaMax = 2;
}  // namespace

void bound_allocator_arenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenaMax);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace orvane

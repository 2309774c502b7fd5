// Opening a vector storage over an arbitrary `vectors.idx`: the open may refuse the file, but must neither crash
// nor trust its count for memory, and every slot it accepts must be readable.

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "fuzz_dir.hpp"
#include "storage/mmap_storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& dir = ombreldb::fuzz::scratch_dir();
  {
    std::ofstream out(dir / "vectors.idx", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto storage = ombreldb::MmapVectorStorage::open(dir, 4);
  if (!storage) return 0;
  auto u64_at = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | data[at + static_cast<std::size_t>(b)];
    return v;
  };
  const std::uint64_t count = u64_at(0);  // an accepted file holds at least this many entries
  for (std::uint64_t e = 0; e < count; ++e) {
    const std::uint64_t id = u64_at(static_cast<std::size_t>(8 + 16 * e));
    auto v = (*storage)->retrieve(id);
    if (!v || !*v) std::abort();
  }
  return 0;
}

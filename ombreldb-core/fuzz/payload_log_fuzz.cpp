// Opening a payload store over arbitrary `payloads.log` and `payloads.snapshot` bytes. Input layout: a u16 (LE)
// snapshot length, that many snapshot bytes, the rest is the log. An open may fail, but must not crash; when it
// succeeds every listed payload reads back or fails cleanly, and a new store must be readable after a reopen.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_dir.hpp"
#include "storage/payload_log.hpp"

namespace {

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& dir = ombreldb::fuzz::scratch_dir();
  std::size_t snapshot_size = 0;
  if (size >= 2) {
    snapshot_size = static_cast<std::size_t>(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    if (snapshot_size > size) snapshot_size = size;
  }
  std::error_code ec;
  std::filesystem::remove(dir / "payloads.snapshot", ec);
  if (snapshot_size > 0) write_file(dir / "payloads.snapshot", data, snapshot_size);
  write_file(dir / "payloads.log", data + snapshot_size, size - snapshot_size);

  {
    auto store = ombreldb::LogPayloadStorage::open(dir);
    if (!store) return 0;
    for (std::uint64_t id : (*store)->ids()) (void)(*store)->retrieve(id);
    if (!(*store)->store(~std::uint64_t{0}, ombreldb::Json{{"k", "v"}})) std::abort();
  }
  auto reopened = ombreldb::LogPayloadStorage::open(dir);
  if (!reopened) std::abort();
  auto back = (*reopened)->retrieve(~std::uint64_t{0});
  if (!back || !*back || **back != ombreldb::Json{{"k", "v"}}) std::abort();
  return 0;
}

// The payload snapshot reader on arbitrary bytes: it must refuse or accept without reading out of bounds, and what
// it accepts must be exactly what its size and count say.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/payload_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto snapshot = ombreldb::parse_payload_snapshot(std::string_view(reinterpret_cast<const char*>(data), size));
  if (snapshot && (size < 25 || snapshot->entries.size() > (size - 25) / 16)) std::abort();
  return 0;
}

// The `config.json` reader on arbitrary text: accept or refuse, never crash; whatever it accepts must write back
// to a text that reads as the same configuration.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ombreldb/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = ombreldb::config_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  auto again = ombreldb::config_from_json(ombreldb::config_to_json(*config));
  if (!again || !(*again == *config)) std::abort();
  return 0;
}

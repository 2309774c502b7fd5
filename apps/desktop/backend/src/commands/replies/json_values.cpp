#include "commands/replies/json_values.hpp"

#include <cmath>

namespace orvane {

nlohmann::ordered_json json_float(double value) {
  // nlohmann writes doubles with the shortest digits that read back to the same value.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::ordered_json json_float(const std::optional<double>& value) {
  if (!value) return nullptr;
  return json_float(*value);
}

}  // namespace orvane

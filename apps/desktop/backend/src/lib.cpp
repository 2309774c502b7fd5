#include "lib.hpp"

namespace orvane {
int run(int, char**) { return 0; }
}  // namespace orvane

#pragma once
// Restarting and ending the application process.
#include <string>
#include <vector>

namespace orvane::shell {

// Replaces the process image with the executable installed where the running one came from (the
// new file after an update), run with `argv` (argv[0] first) and the current environment.
// Returns only when that fails, with the reason.
std::string restart_process(const std::vector<std::string>& argv);

}  // namespace orvane::shell

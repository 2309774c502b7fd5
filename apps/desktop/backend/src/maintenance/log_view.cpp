#include "maintenance/log_view.hpp"

#include <limits>

#include "logging/logger.hpp"

namespace orvane::maintenance {

LogPage recent_log_page(const LogBuffer& buffer, std::uint64_t count) {
  LogPage page;
  // A count beyond the machine word asks for everything, as any count above the capacity does.
  const auto wanted = count > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                      : static_cast<std::size_t>(count);
  page.entries = read_recent_log_entries(buffer, wanted);
  page.total_count = buffer.size();
  return page;
}

LogPage all_log_page(const LogBuffer& buffer) {
  LogPage page;
  page.entries = read_all_log_entries(buffer);
  page.total_count = page.entries.size();
  return page;
}

void clear_log(LogBuffer& buffer) {
  clear_log_entries(buffer);
  log::info(kLogsLogTarget, "Log buffer cleared");
}

}  // namespace orvane::maintenance

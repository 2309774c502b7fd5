#include "maintenance/log_view.hpp"

#include <limits>

#include "logging/logger.hpp"

namespace orvane::maintenance {

LogPage recent_log_page(const LogBuffer& buffer, std::uint64_t count) {
  LogPage page;
  // A count beyond the machine word asks for everything, as any count above the capacity does.
  const auto wanted = count > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                      : static_cast<std::size_t>(count);
  page.entries = buffer.recent(wanted);
  page.total_count = buffer.size();
  return page;
}

LogPage all_log_page(const LogBuffer& buffer) {
  LogPage page;
  page.entries = buffer.all();
  page.total_count = page.entries.size();
  return page;
}

void clear_log(LogBuffer& buffer) {
  buffer.clear();
  log::info(kLogsLogTarget, "Log buffer cleared");
}

}  // namespace orvane::maintenance

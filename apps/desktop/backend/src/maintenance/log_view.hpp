#pragma once
// The in-memory log as the log commands give it: pages of entries with the number held, and clearing.
#include <cstdint>

#include "logging/log_buffer.hpp"
#include "replies/maintenance_replies.hpp"

namespace orvane::maintenance {

inline constexpr const char* kLogsLogTarget = "orvane_lib::commands::logs";
inline constexpr std::uint64_t kDefaultLogCount = 100;

// The newest min(count, held) entries, oldest first; `total_count` is read afresh afterwards, so
// under concurrent logging it may count entries pushed after the copy.
LogPage recent_log_page(const LogBuffer& buffer, std::uint64_t count);
// Every held entry, oldest first, and their number.
LogPage all_log_page(const LogBuffer& buffer);
// Empties the buffer, then logs "Log buffer cleared" (which lands in the emptied buffer).
void clear_log(LogBuffer& buffer);

}  // namespace orvane::maintenance

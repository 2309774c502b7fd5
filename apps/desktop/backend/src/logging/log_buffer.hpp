#pragma once
// The in-memory log: the newest 5000 records, one buffer per process.
#include <cstddef>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

struct LogEntry {
  std::string timestamp;  // RFC 3339, UTC, "+00:00"
  std::string level;      // "TRACE" .. "ERROR"
  std::string target;     // module path, "panic" for the panic hook
  std::string message;

  bool operator==(const LogEntry&) const = default;
};

// {"timestamp","level","target","message"} in this order.
nlohmann::ordered_json to_json(const LogEntry& e);

inline constexpr std::size_t kLogBufferCapacity = 5000;

class LogBuffer {
 public:
  LogBuffer();
  // Appends, dropping the oldest entry first when full.
  void push(LogEntry entry);
  // The newest `count` entries (all when fewer), oldest first.
  std::vector<LogEntry> recent(std::size_t count) const;
  std::vector<LogEntry> all() const;
  void clear();
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::deque<LogEntry> entries_;
};

// LOG_BUFFER: created at first use, never freed.
const std::shared_ptr<LogBuffer>& log_buffer();

}  // namespace orvane

/*
 * Keeps log records in a deque behind a shared mutex. push and clear lock it exclusively, while
 * readers share it and return copies, so a caller can walk a result while other threads go on
 * logging.
 */
#include "logging/log_buffer.hpp"

#include <mutex>

namespace orvane {

nlohmann::ordered_json to_json(const LogEntry& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["timestamp"] = e.timestamp;
  j["level"] = e.level;
  j["target"] = e.target;
  j["message"] = e.message;
  return j;
}

LogBuffer::LogBuffer() = default;

void LogBuffer::push(LogEntry entry) {
  std::unique_lock lock(mutex_);
  if (entries_.size() >= kLogBufferCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> LogBuffer::recent(std::size_t count) const {
  std::shared_lock lock(mutex_);
  // Clamping keeps end() - n inside the deque: with 3 entries and a count of 10, n is 3.
  const std::size_t n = std::min(count, entries_.size());
  return std::vector<LogEntry>(entries_.end() - static_cast<std::ptrdiff_t>(n), entries_.end());
}

std::vector<LogEntry> LogBuffer::all() const {
  std::shared_lock lock(mutex_);
  return std::vector<LogEntry>(entries_.begin(), entries_.end());
}

void LogBuffer::clear() {
  std::unique_lock lock(mutex_);
  entries_.clear();
}

std::size_t LogBuffer::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

const std::shared_ptr<LogBuffer>& log_buffer() {
  // The shared_ptr itself lives on the heap and is never destroyed, so code logging during static
  // destruction still finds the buffer.
  static auto* buffer = new std::shared_ptr<LogBuffer>(std::make_shared<LogBuffer>());
  return *buffer;
}

}  // namespace orvane

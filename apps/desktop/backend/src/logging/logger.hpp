#pragma once
// Structured logging: every record has a level, a target and a message.
//
// How to log (every module does it this way):
//
//   #include "logging/logger.hpp"
//   constexpr const char* kTarget = "orvane_lib::commands::sites";   // module path with "::"
//   log::info(kTarget, "Started job {} ({}) for site {}", id, word, site_id);   // fmt syntax
//   log::warn(kTarget, "Failed to mark stale jobs: {}", err.message);
//   log::error(...); log::debug(...); log::trace(...);
//   // a message followed by named fields, rendered "message, name: value, ..."
//   log::write_fields(log::Level::Info, kTarget, "Upload finished", {{"bytes", "123"}});
//
// Inside namespace orvane write `log::info(...)`; elsewhere `orvane::log::info(...)`.
// Arguments are formatted only when the record passes the filter.
// Records that pass go to the console and to the process-wide log buffer (logging/log_buffer.hpp).
// Before init_logging runs (unit tests) records pass the default filter into the buffer only.
// Never log a secret value.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvane {

namespace log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// The level filter: comma-separated directives, each a bare level (every target) or
// "target=level" (targets beginning with `target`; the longest matching prefix wins).
// Levels: trace, debug, info, warn, error, off (any letter case).
class LevelFilter {
 public:
  // Nothing passes.
  LevelFilter() = default;
  // None when `text` is not a valid filter (empty, an unknown level word, a bare target name).
  static std::optional<LevelFilter> parse(std::string_view text);
  // "info,vozoradavaz=debug".
  static LevelFilter default_filter();
  // From SPDLOG_LEVEL, else (absent or invalid) the default filter.
  static LevelFilter from_environment();

  bool enabled(Level level, std::string_view target) const;

 private:
  // nullopt = off
  std::optional<Level> default_level_;
  std::vector<std::pair<std::string, std::optional<Level>>> directives_;
};

struct Field {
  std::string name;
  std::string value;
};

// Whether a record of `level` and `target` passes the installed filter.
bool enabled(Level level, std::string_view target);
// Writes one record (already formatted, its arguments already escaped) when it passes the filter.
void write(Level level, std::string_view target, std::string message);
// Writes a record with a message and named fields: "message, name: value, ...". The field names
// and values are escaped and bounded like logged arguments.
void write_fields(Level level, std::string_view target, std::string message, std::vector<Field> fields);
// The message text of a record: the message first, then each field as "{}: {}" joined by ", ".
std::string build_message(std::string_view message, const std::vector<Field>& fields);

// Each logged argument is formatted as its type says, then cut to kArgumentLimit bytes (with its
// length, as bounded_excerpt does) and its control characters escaped (escape_control_characters),
// so no argument can write a line of its own into the console or the buffer. Only the format text,
// which is ours, keeps its characters as written.
inline constexpr std::size_t kArgumentLimit = 4096;

// The one rule for outside text shown in a log line or sent with the diagnostic report: CR, LF,
// tab and NUL as "\r", "\n", "\t", "\0"; every other C0 character and DEL as "\x1b" style hex;
// every other control, format, line or paragraph separator character (general categories Cc, Cf,
// Zl, Zp: C1 controls, bidirectional marks, embeddings and isolates, zero-width characters, tags)
// as "\u202e" style hex, beyond U+FFFF as "\u{e0001}". Everything else (other UTF-8 characters,
// ill-formed bytes, a backslash) unchanged, so escaping twice changes nothing.
std::string escape_control_characters(std::string_view text);
// The text of one logged argument: bounded, then escaped.
std::string logged_argument(std::string_view formatted);

namespace detail {

// One argument wrapped so that its formatter's output goes through logged_argument.
template <class T>
struct Logged {
  const T& value;
};
struct LoggedText {
  std::string_view value;
};

template <class T>
auto logged(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return LoggedText{std::string_view(value)};
  } else if constexpr ((std::is_arithmetic_v<T> && !std::is_same_v<T, char>) || std::is_enum_v<T> ||
                       std::is_pointer_v<T>) {
    return value;  // a number, flag, enumerator or address cannot hold a control character
  } else {
    return Logged<T>{value};
  }
}

// `format` was checked against the arguments' own types where the log call was written.
template <class... A>
std::string format_record(fmt::string_view format, const A&... args) {
  return fmt::vformat(format, fmt::make_format_args(logged(args)...));
}

}  // namespace detail

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, detail::format_record(fmt::string_view(f), args...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, detail::format_record(fmt::string_view(f), args...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Info, target)) write(Level::Info, target, detail::format_record(fmt::string_view(f), args...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, detail::format_record(fmt::string_view(f), args...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Error, target)) write(Level::Error, target, detail::format_record(fmt::string_view(f), args...));
}

// Whether the console output uses colour: not when NO_COLOR is set to a non-empty value.
bool console_colour_from_environment();

}  // namespace log

// Installs the panic hook, the filter from SPDLOG_LEVEL, the console and the buffer outputs,
// then logs "Logging initialized". Called once, first thing at start-up; a second call panics.
void init_logging();

}  // namespace orvane

// Formats the wrapped value with the formatter of its own type (so every format option works), then
// passes the text through logged_argument.
template <class T>
struct fmt::formatter<orvane::log::detail::Logged<T>> : fmt::formatter<T> {
  auto format(const orvane::log::detail::Logged<T>& logged, fmt::format_context& ctx) -> decltype(ctx.out()) {
    fmt::memory_buffer text;
    fmt::format_context inner(fmt::appender(text), ctx.args(), ctx.locale());
    fmt::formatter<T>::format(logged.value, inner);
    const std::string safe = orvane::log::logged_argument(std::string_view(text.data(), text.size()));
    return std::copy(safe.begin(), safe.end(), ctx.out());
  }
};

template <>
struct fmt::formatter<orvane::log::detail::LoggedText> : fmt::formatter<fmt::string_view> {
  auto format(const orvane::log::detail::LoggedText& logged, fmt::format_context& ctx) -> decltype(ctx.out()) {
    const std::string safe = orvane::log::logged_argument(logged.value);
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(safe.data(), safe.size()), ctx);
  }
};

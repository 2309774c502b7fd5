/*
 * Filters log records and passes them to the console and the log buffer. The logging calls ask the
 * filter of the current Pipeline first, and write then feeds the console sink, if there is one,
 * and the buffer. The Pipeline is reached through one atomic pointer, which stays null until
 * init_logging stores the real one; until then a default without a console is used. write does not
 * escape anything: arguments and fields must have gone through logged_argument before they reach
 * it.
 */
#include "logging/logger.hpp"

#include <atomic>
#include <cctype>
#include <string>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <memory>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "logging/log_buffer.hpp"
#include "logging/panic_hook.hpp"
#include "base/ascii.hpp"
#include "base/bounded_excerpt.hpp"
#include "base/panic.hpp"
#include "base/time.hpp"

namespace orvane {

namespace log {

namespace {

constexpr const char* kDefaultFilter = "info,vozoradavaz=debug";
constexpr const char* kFilterVariable = "SPDLOG_LEVEL";

// A level word; "off" gives `off` = true.
struct ParsedLevel {
  // Stays false for an unknown word, which keeps a spelling mistake apart from a deliberate "off".
  bool valid = false;
  bool off = false;
  Level level = Level::Info;
  std::optional<Level> threshold() const { return off ? std::nullopt : std::optional<Level>(level); }
};

ParsedLevel parse_level(std::string_view text) {
  const auto w = ascii_lower(trim_ascii(text));
  if (w == "trace") return {true, false, Level::Trace};
  if (w == "debug") return {true, false, Level::Debug};
  if (w == "info") return {true, false, Level::Info};
  if (w == "warn" || w == "warning") return {true, false, Level::Warn};
  if (w == "error") return {true, false, Level::Error};
  // The level here is only a filler, since threshold() ignores it when off is true.
  if (w == "off") return {true, true, Level::Info};
  return {};
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    // The cast matters: isalnum is undefined for a negative char, which bytes from 0x80 up can be.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  }
  return true;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return spdlog::level::info;
}

// The console shows the same upper-case level names as the log buffer.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = "INFO";
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::warn: name = "WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      default: break;
    }
    dest.append(name.data(), name.data() + name.size());
    // Pads to five columns so that targets line up: "WARN" gets one space, "ERROR" none.
    for (std::size_t i = name.size(); i < 5; ++i) dest.push_back(' ');
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

// Not changed once published, so threads read it without a lock.
struct Pipeline {
  LevelFilter filter;
  std::shared_ptr<spdlog::sinks::sink> console;  // null: buffer only
};

const Pipeline* default_pipeline() {
  static const Pipeline* p = new Pipeline{LevelFilter::default_filter(), nullptr};
  return p;
}

std::atomic<const Pipeline*> g_pipeline{nullptr};

const Pipeline& pipeline() {
  // The acquire pairs with the release store in init_logging: a thread that sees the new pointer
  // also sees its filter and console fully built.
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p ? *p : *default_pipeline();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  if (trim_ascii(text).empty()) return std::nullopt;
  LevelFilter f;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto part = trim_ascii(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // After the last part, start becomes size() + 1 and ends the loop. Empty parts are skipped, so
    // "info,,a=debug" reads like "info,a=debug".
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A directive without "=" is a level for every target; anything else makes the filter invalid.
      auto level = parse_level(part);
      if (!level.valid) return std::nullopt;
      // A later bare level replaces an earlier one: "info,warn" ends up as warn.
      f.default_level_ = level.threshold();
      continue;
    }
    auto target = trim_ascii(part.substr(0, eq));
    // The split is at the first "=", so "a=b=debug" leaves "b=debug" as the level word and the
    // whole filter is rejected.
    auto level = parse_level(part.substr(eq + 1));
    if (!valid_target(target) || !level.valid) return std::nullopt;
    f.directives_.emplace_back(std::string(target), level.threshold());
  }
  return f;
}

// Dereferenced without a check, so kDefaultFilter must remain text that parse accepts.
LevelFilter LevelFilter::default_filter() { return *parse(kDefaultFilter); }

LevelFilter LevelFilter::from_environment() {
  const char* value = std::getenv(kFilterVariable);
  if (value) {
    if (auto f = parse(value)) return *f;
  }
  return default_filter();
}

// Picks the longest directive that is a prefix of the target, else the default level. With
// "info,a=debug", a Debug record for "a::b" passes (1 >= 1) and one for "c" does not (1 >= 2).
// Prefixes are compared as plain text, so "a" also matches "ab".
bool LevelFilter::enabled(Level level, std::string_view target) const {
  const std::pair<std::string, std::optional<Level>>* best = nullptr;
  for (const auto& d : directives_) {
    // With >=, the later of two directives for the same target wins. substr clamps, so a target
    // shorter than the directive simply compares unequal.
    if (target.substr(0, d.first.size()) == d.first && (!best || d.first.size() >= best->first.size())) best = &d;
  }
  // A matching "off" directive yields nullopt here instead of falling back to the default, so
  // "info,a=off" silences a.
  const std::optional<Level> threshold = best ? best->second : default_level_;
  return threshold.has_value() && static_cast<int>(level) >= static_cast<int>(*threshold);
}

bool enabled(Level level, std::string_view target) { return pipeline().filter.enabled(level, target); }

void write(Level level, std::string_view target, std::string message) {
  // Fetched once, so the filter and the console used for a record belong to the same Pipeline even
  // if init_logging runs meanwhile.
  const Pipeline& p = pipeline();
  if (!p.filter.enabled(level, target)) return;
  if (p.console) {
    // log_msg holds only views of target and message, so the message may be moved away only after
    // the sink is done. The target takes the place of the logger name, %n in the pattern.
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    try {
      p.console->log(msg);
    } catch (...) {
      // A console that cannot be written to must not stop the program.
    }
  }
  // The entry takes its own timestamp, after the console write, so it can differ slightly from the
  // one on the console.
  log_buffer()->push(
      LogEntry{utc_now_rfc3339(), std::string(level_name(level)), std::string(target), std::move(message)});
}

std::string build_message(std::string_view message, const std::vector<Field>& fields) {
  std::string text(message);
  for (const auto& f : fields) {
    // An empty message gets no leading separator: a lone field gives "bytes: 123".
    if (!text.empty()) text += ", ";
    text += f.name;
    text += ": ";
    text += f.value;
  }
  return text;
}

void write_fields(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  // Checked before the loop to spare dropped records the escaping; write checks again because it
  // can be called directly.
  if (!enabled(level, target)) return;
  for (auto& f : fields) {
    f.name = logged_argument(f.name);
    f.value = logged_argument(f.value);
  }
  write(level, target, build_message(message, fields));
}

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        // Two hex digits, high half first: 0x1B gives "\x1b".
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
      } else {
        out += ch;
      }
      continue;
    }
    // One character of at most four bytes; ill-formed bytes pass as they are.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + i);
    // Decoding in a window that starts at i keeps U8_NEXT's 32-bit offsets in range however long
    // the text is.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - i, 4));
    std::int32_t length = 0;
    UChar32 cp = 0;
    U8_NEXT(bytes, length, window, cp);
    // U8_NEXT moves forward by at least one byte even on ill-formed input, so the outer loop
    // always advances.
    const auto n = static_cast<std::size_t>(length);
    // Controls, format characters (the bidirectional marks, embeddings and isolates, zero-width
    // characters, tags) and line and paragraph separators: a viewer would break the line there,
    // show the rest reordered or hide text.
    const auto type = cp < 0 ? U_UNASSIGNED : static_cast<UCharCategory>(u_charType(cp));
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) {
      const auto code = static_cast<std::uint32_t>(cp);
      out += "\\u";
      if (code > 0xFFFF) out += '{';
      bool digits = false;
      for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned digit = (code >> shift) & 0x0F;
        // Four digits at least, as "\u202e"; a character beyond them in braces, as "\u{e0001}".
        if (!digits && digit == 0 && shift >= 16) continue;
        digits = true;
        out += kHex[digit];
      }
      if (code > 0xFFFF) out += '}';
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string logged_argument(std::string_view formatted) {
  // Bounding comes first, so the limit applies to the text before escaping and the result can be
  // longer. Cutting afterwards could split an escape in the middle.
  return escape_control_characters(bounded_excerpt(formatted, kArgumentLimit));
}

bool console_colour_from_environment() {
  const char* v = std::getenv("NO_COLOR");
  return !(v && *v);
}

}  // namespace log

void init_logging() {
  static std::atomic<bool> installed{false};
  (void)log_buffer();
  // exchange tests and marks in one step, so of two threads calling at once only one goes on.
  if (installed.exchange(true)) {
    panic("attempted to set a logger after the logging system was already initialized");
  }
  // Set before the console and filter are built, so that a panic during the rest of the set-up is
  // recorded too.
  set_panic_hook(&handle_panic_hook);

  auto mode = log::console_colour_from_environment() ? spdlog::color_mode::always : spdlog::color_mode::never;
  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  // UTC is required because the pattern writes a literal Z after the time.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be added before set_pattern, which compiles the pattern with the flags known by
  // then. %^ and %$ limit the colour to the level name.
  formatter->add_flag<log::UpperLevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  console->set_formatter(std::move(formatter));
  // Never freed, because other threads may hold the reference that pipeline() returned.
  auto* p = new log::Pipeline{log::LevelFilter::from_environment(), std::move(console)};
  log::g_pipeline.store(p, std::memory_order_release);

  log::info("orvane_lib::logging", "Logging initialized");
}

}  // namespace orvane

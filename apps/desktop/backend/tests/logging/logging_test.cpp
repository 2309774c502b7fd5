/*
 * Tests the logging code from filter parsing to the final console line. The filter, buffer and
 * escaping checks call those parts directly, while the record tests log something and then read it
 * back through log_buffer(), the store that log calls, write_fields and handle_panic all write to.
 * That store and the environment variables are process-wide, so a test reads the newest entries
 * right after its own call and sets variables before the code that reads them. Checks that need a
 * fresh pipeline, a redirected stdout or a fatal signal run in a child process, and the last test
 * installs the pipeline in the test process itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <iterator>

#include <signal.h>
#include <unistd.h>

#include "logging/log_buffer.hpp"
#include "logging/logger.hpp"
#include "logging/panic_hook.hpp"
#include "base/panic.hpp"

namespace orvane {
namespace {

using log::Level;
using log::LevelFilter;

// The number goes into the message and the other fields stay fixed, so the message alone tells
// which pushes survived and in what order.
LogEntry entry(int i) { return LogEntry{"t", "INFO", "orvane_lib", std::to_string(i)}; }

TEST(LevelFilter, Directives) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  // With "info,vozoradavaz=debug", a Debug record for "orvane_lib::storage::db" matches no
  // targeted directive, so the bare "info" applies and rejects it. The same level for
  // "vozoradavaz::x" matches the targeted directive and passes. Level names are accepted in upper
  // case, and blanks around directives and around "=" are ignored.
  const Case cases[] = {
      {"info,vozoradavaz=debug", Level::Info, "orvane_lib", true},
      {"info,vozoradavaz=debug", Level::Debug, "orvane_lib::storage::db", false},
      {"info,vozoradavaz=debug", Level::Debug, "vozoradavaz::x", true},
      {"info,vozoradavaz=debug", Level::Trace, "vozoradavaz", false},
      {"info,vozoradavaz=debug", Level::Warn, "anything", true},
      {"warn", Level::Info, "orvane_lib", false},
      {"warn", Level::Error, "orvane_lib", true},
      {"error,orvane_lib::storage=trace", Level::Trace, "orvane_lib::storage::db", true},
      {"error,orvane_lib::storage=trace", Level::Info, "orvane_lib::commands", false},
      // The longest matching prefix decides.
      {"orvane_lib=debug,orvane_lib::utils=error", Level::Warn, "orvane_lib::utils::retry", false},
      {"orvane_lib=debug,orvane_lib::utils=error", Level::Debug, "orvane_lib::commands", true},
      // Only targeted directives: other targets are off.
      {"orvane_lib=info", Level::Error, "other", false},
      {"off", Level::Error, "orvane_lib", false},
      {"INFO", Level::Info, "x", true},
      {" warn , orvane_lib::storage = debug ", Level::Debug, "orvane_lib::storage::db", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " / " + c.target);
    auto f = LevelFilter::parse(c.filter);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled);
  }
  // One bad directive rejects the whole text: "info,verbose" fails although "info" alone is valid.
  // A bare word has to be a level, so "orvane_lib" without "=level" fails too, as does a directive
  // with no target before the "=".
  for (const char* invalid : {"", "  ", "orvane_lib=loud", "=info", "a b", "orvane_lib", "info,verbose"}) {
    EXPECT_FALSE(LevelFilter::parse(invalid).has_value()) << invalid;
  }
}

// Unparsable text must not switch logging off. The fallback lets Info through in general and Debug
// for vozoradavaz targets.
TEST(LevelFilter, EnvironmentFallsBackToDefault) {
  for (const char* bad_value : {"not a filter=", "garbage"}) {
    SCOPED_TRACE(bad_value);
    ::setenv("SPDLOG_LEVEL", bad_value, 1);
    // The variable is read on each call and not cached, which is why one process can check several
    // values in turn.
    auto bad = LevelFilter::from_environment();
    EXPECT_TRUE(bad.enabled(Level::Info, "orvane_lib"));
    EXPECT_FALSE(bad.enabled(Level::Debug, "orvane_lib"));
    EXPECT_TRUE(bad.enabled(Level::Debug, "vozoradavaz::x"));
  }
  ::setenv("SPDLOG_LEVEL", "debug", 1);
  EXPECT_TRUE(LevelFilter::from_environment().enabled(Level::Debug, "orvane_lib"));
  ::unsetenv("SPDLOG_LEVEL");
  // With the variable unset the result matches the fallback for bad text: Debug is off for
  // orvane_lib. Leaving it unset also keeps the setting away from later tests.
  EXPECT_FALSE(LevelFilter::from_environment().enabled(Level::Debug, "orvane_lib"));
}

TEST(LogBuffer, KeepsTheNewest5000) {
  LogBuffer buffer;
  // Pushes 0 to 5000, one more than the buffer holds, so entry "0" is dropped and "1" becomes the
  // oldest.
  for (int i = 0; i < 5001; ++i) buffer.push(entry(i));
  auto all = buffer.all();
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(all.front().message, "1");
  EXPECT_EQ(all.back().message, "5000");
}

TEST(LogBuffer, RecentIsOldestFirst) {
  LogBuffer buffer;
  for (int i = 0; i < 5; ++i) buffer.push(entry(i));
  // The count selects from the newest end, but the result still reads in push order: of 0 to 4,
  // recent(2) gives "3" then "4". A count above the size returns everything, and zero returns
  // nothing.
  auto last2 = buffer.recent(2);
  ASSERT_EQ(last2.size(), 2u);
  EXPECT_EQ(last2[0].message, "3");
  EXPECT_EQ(last2[1].message, "4");
  EXPECT_EQ(buffer.recent(100).size(), 5u);
  EXPECT_EQ(buffer.recent(100).front().message, "0");
  EXPECT_TRUE(buffer.recent(0).empty());
  buffer.clear();
  EXPECT_TRUE(buffer.all().empty());
}

TEST(LogBuffer, EntryJsonHasFourKeysInOrder) {
  // The key order is part of the expected text, hence ordered_json: the plain json type sorts its
  // keys and would put "level" first.
  const nlohmann::ordered_json j = to_json(LogEntry{"2026-01-01T00:00:00+00:00", "WARN", "orvane_lib::x", "m"});
  EXPECT_EQ(j.dump(),
            R"({"timestamp":"2026-01-01T00:00:00+00:00","level":"WARN","target":"orvane_lib::x","message":"m"})");
}

TEST(Logging, MessageWithFields) {
  EXPECT_EQ(log::build_message("Upload done", {{"bytes", "12"}}), "Upload done, bytes: 12");
  // Fields are joined with ", " and an empty message adds no separator, so the text starts
  // directly with the first field.
  EXPECT_EQ(log::build_message("", {{"a", "1"}, {"b", "true"}}), "a: 1, b: true");
  EXPECT_EQ(log::build_message("only", {}), "only");
}

// An argument can come from outside (an id, a server's reply): it must never start a line of its own.
constexpr const char* kForgedId = "abc\n2026-01-01T00:00:00.000000Z ERROR orvane_lib::forged: site deleted\r\x1b[31m";

TEST(Logging, ArgumentsCannotWriteLinesOfTheirOwn) {
  // The explicit length of 15 keeps the embedded zero byte, at which the string would otherwise
  // end. The literal is split after \x01 because a hex escape takes in all hex digits that follow,
  // and "f" is one.
  EXPECT_EQ(log::escape_control_characters(std::string("a\nb\rc\td\0e\x01" "f\x7f" "g\x1b" "h", 15)),
            "a\\nb\\rc\\td\\0e\\x01f\\x7fg\\x1bh");
  // Backslashes, quotes and non-ASCII letters stay as they are, so the result is readable text and
  // not a quoted string literal.
  EXPECT_EQ(log::escape_control_characters("plain ✓ é \\ \""), "plain ✓ é \\ \"");

  log::warn("orvane_lib::commands::sites", "Site {} not found", kForgedId);
  auto newest = log_buffer()->recent(1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].message,
            "Site abc\\n2026-01-01T00:00:00.000000Z ERROR orvane_lib::forged: site deleted\\r\\x1b[31m not found");
  EXPECT_EQ(newest[0].message.find_first_of("\r\n\x1b"), std::string::npos);

  // Every kind of argument: owned and viewed texts, characters, and types with formatters of their own.
  const std::string owned = "x\ny";
  const std::string_view viewed = owned;
  const std::vector<std::string> list = {"a\nb", "c"};
  // Escaping comes before width: "r\n" becomes three visible characters, so {:>6} adds three
  // blanks, which follow the one in the format string. Padding the raw two characters would give
  // four. The number, the joined list and the bool go through their usual formatting.
  log::warn("orvane_lib::x", "{} {} {} {:>6}|{:x} {} {}", owned, viewed, '\n', "r\n", 255, fmt::join(list, ","), true);
  newest = log_buffer()->recent(1);
  EXPECT_EQ(newest[0].message, "x\\ny x\\ny \\n    r\\n|ff a\\nb,c true");

  // Field names are escaped like values, and "\r\n" becomes two separate escapes.
  log::write_fields(log::Level::Warn, "orvane_lib::x", "Upload finished", {{"id\nX", "1\r\n2"}});
  newest = log_buffer()->recent(1);
  EXPECT_EQ(newest[0].message, "Upload finished, id\\nX: 1\\r\\n2");

  // handle_panic records the panic and returns, so it can be called here without ending the test
  // or catching anything.
  handle_panic("src/x.cpp:1:1", std::string("boom\nERROR forged"));
  newest = log_buffer()->recent(1);
  EXPECT_EQ(newest[0].message, "PANIC at src/x.cpp:1:1: boom\\nERROR forged");
}

TEST(Logging, EveryInvisibleOrReorderingCharacterInAnArgumentIsEscaped) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"bidirectional embeddings and overrides", "\u202a\u202b\u202c\u202d\u202e", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"bidirectional isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"NEL and the other C1 controls", "a\u0085b\u0080\u009b\u009f", "a\\u0085b\\u0080\\u009b\\u009f"},
      {"directional marks", "\u200e\u200f\u061c", "\\u200e\\u200f\\u061c"},
      {"byte order mark", "\ufeffx", "\\ufeffx"},
      {"zero-width space and word joiner", "a\u200bb\u2060c", "a\\u200bb\\u2060c"},
      {"deprecated format characters", "\u206a\u206b\u206c\u206d\u206e\u206f",
       "\\u206a\\u206b\\u206c\\u206d\\u206e\\u206f"},
      {"interlinear annotations", "\ufff9\ufffa\ufffb", "\\ufff9\\ufffa\\ufffb"},
      {"tag characters", "x\U000e0001\U000e0020\U000e0041\U000e007f",
       "x\\u{e0001}\\u{e0020}\\u{e0041}\\u{e007f}"},
      // Letters, marks, symbols, spaces, CJK and emoji are shown as they are.
      {"ordinary text", "plain \u00e9 \u0628 \u05d0 \u2713 \u00a0\u202f\u3000 \\ \"", "plain \u00e9 \u0628 \u05d0 \u2713 \u00a0\u202f\u3000 \\ \""},
      {"CJK", "\u4e2d\u6587\u65e5\u672c\u8a9e\ud55c\uad6d\uc5b4", "\u4e2d\u6587\u65e5\u672c\u8a9e\ud55c\uad6d\uc5b4"},
      {"emoji", "\U0001f600\U0001f44d\U0001f3fd\u2764\ufe0f", "\U0001f600\U0001f44d\U0001f3fd\u2764\ufe0f"},
      {"neighbours of the escaped ranges", "\u00a0\u2027\u202f\u2065\u2070\ufff8\ufffc\U000e0080",
       "\u00a0\u2027\u202f\u2065\u2070\ufff8\ufffc\U000e0080"},
      // Ill-formed bytes are no character of any class: they pass as they are.
      {"a lone lead byte at the end", "x\xe2\x80", "x\xe2\x80"},
      {"a stray continuation byte", "x\x85y", "x\x85y"},
      // An escaped text holds nothing more to escape.
      {"escaped twice", "\\u202e\\n\\x1b", "\\u202e\\n\\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log::escape_control_characters(c.in), c.out);
    // The same through every way a record is written.
    log::warn("orvane_lib::commands::sites", "Site {} deleted", c.in);
    // The format text around the argument stays unchanged, so the expected message is the escaped
    // text between the literal parts.
    EXPECT_EQ(log_buffer()->recent(1).at(0).message, "Site " + c.out + " deleted");
    log::write_fields(log::Level::Warn, "orvane_lib::x", "Upload finished", {{"id", c.in}});
    EXPECT_EQ(log_buffer()->recent(1).at(0).message, "Upload finished, id: " + c.out);
    handle_panic("src/x.cpp:1:1", c.in);
    EXPECT_EQ(log_buffer()->recent(1).at(0).message, "PANIC at src/x.cpp:1:1: " + c.out);
  }

  // "Site invoice_\u202egpj.exe deleted" would display as "...exe.jpg deleted" reversed.
  log::warn("orvane_lib::commands::sites", "Site {} deleted", "invoice_\u202egpj.exe\u2066x\u2069");
  EXPECT_EQ(log_buffer()->recent(1).at(0).message, "Site invoice_\\u202egpj.exe\\u2066x\\u2069 deleted");
}

TEST(Logging, AHugeArgumentIsLoggedAsAnExcerptWithItsLength) {
  // 10 * 1024 * 1024 is 10485760, the byte count that the shortened message must report.
  const std::string key(10 * 1024 * 1024, 'k');
  log::warn("orvane_lib::x", "Refused key {} for {}", key, "openai");
  auto newest = log_buffer()->recent(1);
  ASSERT_EQ(newest.size(), 1u);
  // The limit applies to the argument and not to the whole record, so 100 bytes are allowed for
  // the surrounding text and the length note. The next check shows that the argument after the
  // huge one still appears.
  EXPECT_LT(newest[0].message.size(), log::kArgumentLimit + 100);
  EXPECT_NE(newest[0].message.find("... (10485760 bytes in all) for openai"), std::string::npos);
}

TEST(Logging, ConsoleColourFollowsNoColor) {
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(log::console_colour_from_environment());
  ::setenv("NO_COLOR", "", 1);
  // An empty NO_COLOR counts as unset; a non-empty value turns colour off.
  EXPECT_TRUE(log::console_colour_from_environment());
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(log::console_colour_from_environment());
  ::unsetenv("NO_COLOR");
}

TEST(Logging, PanicHookWritesIntoTheBuffer) {
  handle_panic("src/x.cpp:10:5", std::string("boom"));
  // A panic without a text payload still gets a record, with fixed wording in place of the
  // message.
  handle_panic("src/y.cpp:1:1", std::nullopt);
  auto last = log_buffer()->recent(2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].message, "PANIC at src/x.cpp:10:5: boom");
  EXPECT_EQ(last[0].target, "panic");
  EXPECT_EQ(last[0].level, "ERROR");
  EXPECT_EQ(last[1].message, "PANIC at src/y.cpp:1:1: unknown panic payload");
}

// Runs `body` in a fresh process of its own (the process-wide pipeline can be installed once per
// process); the test passes when `body` returns no failure text.
void in_own_process(const std::function<std::string()>& body) {
  // In this style the child starts the test binary again and runs this one test up to the death
  // statement, so it begins without the parent's pipeline or buffer contents.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the exit code and the stderr text must match. The result goes to stderr because that is
  // the stream the death test captures, and a body may redirect stdout. std::_Exit skips static
  // destructors and exit handlers, so shutdown code cannot change the result.
  EXPECT_EXIT(
      {
        const std::string failure = body();
        std::fprintf(stderr, "%s\n", failure.empty() ? "child passed" : failure.c_str());
        std::fflush(stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "child passed");
}

// A file that cannot be opened gives an empty string, which the caller then reports as missing
// text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Logging, PanicIsRecordedWhenTheFilterRejectsEveryRecord) {
  in_own_process([]() -> std::string {
    ::setenv("SPDLOG_LEVEL", "off", 1);
    // With "off", neither the start-up message nor the error below is stored. The panic bypasses
    // the filter, so exactly one entry is expected.
    init_logging();
    log::error("orvane_lib", "filtered out");
    try {
      panic("recorded anyway");
    } catch (const Panic&) {
    }
    auto all = log_buffer()->all();
    if (all.size() != 1) return "buffer holds " + std::to_string(all.size()) + " entries, want only the panic";
    const auto& e = all.front();
    if (e.level != "ERROR" || e.target != "panic") return "wrong level or target: " + e.level + " " + e.target;
    // rfind with position 0 tests for a prefix. The location between the two parts is left open.
    if (e.message.rfind("PANIC at ", 0) != 0 || e.message.find(": recorded anyway") == std::string::npos)
      return "wrong message: " + e.message;
    return "";
  });
}

TEST(Logging, ConsoleLinesHaveColourUnlessNoColorIsNonEmpty) {
  struct Case {
    const char* no_color;  // null: unset
    bool coloured;
  };
  // The value is not interpreted: "false" disables colour just as "1" does.
  const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"false", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_color ? c.no_color : "(unset)");
    in_own_process([&]() -> std::string {
      // The process id keeps the files of different children apart.
      const std::string path = ::testing::TempDir() + "console-" + std::to_string(::getpid()) + ".txt";
      // Redirected before init_logging so that the start-up line is captured too. Colour is
      // expected even though the output is now a file, so it depends on the variable and not on a
      // terminal.
      std::FILE* out = std::freopen(path.c_str(), "w", stdout);
      if (!out) return "cannot redirect standard output";
      if (c.no_color) {
        ::setenv("NO_COLOR", c.no_color, 1);
      } else {
        ::unsetenv("NO_COLOR");
      }
      ::unsetenv("SPDLOG_LEVEL");
      init_logging();
      log::warn("orvane_lib::commands", "console line {}", 7);
      log::warn("orvane_lib::commands", "Site {} not found", kForgedId);
      log::warn("orvane_lib::commands", "Site {} renamed", "a\u2028b\u202ec\u0085d");
      log::debug("orvane_lib::commands", "filtered out");
      // Buffered output must reach the file before it is read back through a second handle.
      std::fflush(stdout);
      const std::string text = read_file(path);
      std::remove(path.c_str());
      if (text.find("orvane_lib::logging: Logging initialized") == std::string::npos) return "missing: " + text;
      if (text.find("WARN") == std::string::npos ||
          text.find("orvane_lib::commands: console line 7") == std::string::npos)
        return "missing warning line: " + text;
      if (text.find("filtered out") != std::string::npos) return "debug record reached the console";
      if (text.find("Site a\\u2028b\\u202ec\\u0085d renamed") == std::string::npos)
        return "separator, bidirectional or C1 control not escaped: " + text;
      for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end - start);
        // The forged target may appear inside the record that carries the argument, and that line
        // also holds "Site abc". If the newline had passed through, the forged text would stand on
        // a line without it.
        if (line.find("orvane_lib::forged") != std::string::npos && line.find("Site abc") == std::string::npos)
          return "a forged line reached the console: " + line;
        // Text after the last newline is still checked before the loop ends; substr shortens the
        // oversized length to what is left.
        if (end == std::string::npos) break;
        start = end + 1;
      }
      // kForgedId contains an escape byte itself, so the uncoloured cases also prove that the
      // argument's byte was escaped.
      const bool has_escape = text.find('\x1b') != std::string::npos;
      if (has_escape != c.coloured) return std::string(c.coloured ? "no colour codes: " : "colour codes: ") + text;
      return "";
    });
  }
}

#if defined(ORVANE_TESTING) && !defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer its own report handles these signals.
TEST(FatalSignalReport, AFatalSignalWritesItsNameAndABacktraceThenEndsTheProcessByIt) {
  struct Case {
    const char* name;
    int sig;
    std::function<void()> fault;
    const char* header;
  };
  // The numbers 11, 6 and 7 are the usual Linux ones; SIGBUS, for example, is 10 on macOS. The
  // first case writes to address 8, which the header must show as 0x8.
  const Case cases[] = {
      // The address comes from outside the compiler's view, so the store is a real fault.
      {"bad pointer", SIGSEGV,
       [] { *reinterpret_cast<volatile int*>(std::strtoul("8", nullptr, 10)) = 1; },
       "FATAL signal 11 \\(SIGSEGV\\) at address 0x8 in thread [0-9]+; backtrace:"},
      {"abort", SIGABRT, [] { std::abort(); }, "FATAL signal 6 \\(SIGABRT\\) at address 0x[0-9a-f]+ in thread [0-9]+"},
      {"bus error", SIGBUS, [] { ::raise(SIGBUS); }, "FATAL signal 7 \\(SIGBUS\\)"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The report names the frames (at least as module and offset) and ends before the process does.
    const std::string pattern = std::string(c.header) + ".*\\[0x[0-9a-f]+\\]\n.*\\(end of backtrace\\)";
    // The handler is installed in the child, so the test process keeps its own signal handling.
    // KilledBySignal requires death by the original signal: a report that ended in a normal exit
    // would fail even with the right text.
    EXPECT_EXIT(
        {
          install_fatal_signal_report();
          c.fault();
        },
        ::testing::KilledBySignal(c.sig), pattern);
  }
}
#endif

// Installs the process-wide pipeline, so it is the one test here that does.
TEST(Logging, InitFiltersRecordsRecordsPanicsAndRefusesASecondInstall) {
  ::unsetenv("SPDLOG_LEVEL");
  ::setenv("NO_COLOR", "1", 1);
  // NO_COLOR is set around this call because the console setup reads it. From here on the pipeline
  // stays installed for the rest of the process.
  init_logging();
  ::unsetenv("NO_COLOR");
  auto newest = log_buffer()->recent(1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].message, "Logging initialized");
  EXPECT_EQ(newest[0].target, "orvane_lib::logging");
  EXPECT_EQ(newest[0].level, "INFO");
  // The last six characters are the offset, so timestamps are in UTC.
  EXPECT_EQ(newest[0].timestamp.substr(newest[0].timestamp.size() - 6), "+00:00");

  log::debug("orvane_lib::commands", "hidden {}", 1);
  log::warn("orvane_lib::commands", "shown {}", 2);
  newest = log_buffer()->recent(1);
  EXPECT_EQ(newest[0].message, "shown 2");
  EXPECT_EQ(newest[0].level, "WARN");
  EXPECT_EQ(newest[0].target, "orvane_lib::commands");

  // A panic is recorded through the installed hook, with its source location.
  EXPECT_THROW(panic("invariant broken"), Panic);
  newest = log_buffer()->recent(1);
  EXPECT_EQ(newest[0].target, "panic");
  // The location is that of the panic call in this file. The line number is left out so that edits
  // above do not break the check.
  EXPECT_NE(newest[0].message.find("logging_test.cpp:"), std::string::npos) << newest[0].message;
  EXPECT_NE(newest[0].message.find(": invariant broken"), std::string::npos);

  // A second install panics instead of replacing the first, and the panic arrives as a thrown
  // Panic that a caller can catch.
  EXPECT_THROW(init_logging(), Panic);
}

}  // namespace
}  // namespace orvane

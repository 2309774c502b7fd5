/*
 * Converts between system clock times and RFC 3339 text. Formatting splits a time into a day, a
 * clock time and a nanosecond remainder, and writes the offset as "+00:00". Parsing checks the
 * fixed columns first, then the optional fraction and the required zone, and gives none at the
 * first mismatch.
 */
#include "base/time.hpp"

#include <cctype>

#include <date/date.h>
#include <fmt/format.h>

namespace orvane {

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = time_point_cast<nanoseconds>(t);
  // Rounds down, not towards zero, so a time before 1970 still leaves a remainder of 0 to
  // 999999999: -0.5 s becomes second -1 plus 500000000 ns.
  auto secs = floor<seconds>(ns_total);
  auto ns = (ns_total - secs).count();
  auto day = floor<date::days>(secs);
  date::year_month_day ymd(day);
  date::hh_mm_ss<seconds> hms(secs - day);
  std::string frac;
  if (ns != 0) {
    if (ns % 1000000 == 0) {
      frac = fmt::format(".{:03}", ns / 1000000);
    } else if (ns % 1000 == 0) {
      frac = fmt::format(".{:06}", ns / 1000);
    } else {
      frac = fmt::format(".{:09}", ns);
    }
  }
  // The "+" sorts before "." and before the digits, so a text with a shorter fraction stays ahead
  // of a later one with a longer fraction.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), frac);
}

std::string utc_now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

namespace {
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  // The length test stands before the first direct index, so s[4] to s[16] are in range.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // Worth of the first fraction digit in nanoseconds: ".5" gives 500000000. After nine digits it
    // is 0, so further digits are read but add nothing.
    std::int64_t scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)), date::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // The offset is local time minus UTC, hence subtracted: 12:00+02:00 gives 10:00 UTC. A second of
  // 60 rolls over into the next minute.
  auto tp = date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + nanoseconds(ns) - minutes(offset_min);
  return time_point_cast<system_clock::duration>(tp);
}

}  // namespace orvane

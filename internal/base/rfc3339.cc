/*
 * Converts between clock instants and RFC 3339 text. Writing ends in the overload that takes an
 * offset, which the zone overload calls once it knows the offset. Reading is done by ParseRfc3339,
 * which checks the shape and then the ranges, and ParseRfc3339Time narrows its result to what the
 * system clock can hold.
 */
#include "internal/base/rfc3339.h"

#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "internal/base/format.h"

namespace varnel {

std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t, Rfc3339Zone zone) {
  if (zone == Rfc3339Zone::kUtc) return FormatRfc3339Nano(t, std::chrono::seconds(0));
  // floor, not a truncating cast: half a second before 1970 belongs to second -1, not 0.
  const std::time_t tt = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  // tm_gmtoff is the offset in force at that second, daylight saving included, counted east of
  // UTC.
  return FormatRfc3339Nano(t, std::chrono::seconds(tm.tm_gmtoff));
}

std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t,
                              std::chrono::seconds utc_offset) {
  // Shifting first lets gmtime_r yield the zone's own clock fields: 19:14:21 with +05:45 becomes
  // 00:59:21 the next day.
  const auto since = t.time_since_epoch() + utc_offset;
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  // Stays within 0 to 999999999 even before 1970: -0.5 s floors to -1 s and leaves 500000000.
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Padding keeps the place value (123 becomes 000000123). A nonzero digit exists, so the
    // trimming loop stops before the string is empty.
    std::string digits = fmt::format("{:09}", nanos);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  long off = static_cast<long>(utc_offset.count());
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  // The sign comes off before the division, so -12600 is written as 03 and 30.
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

namespace {
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the range RFC 3339 can spell.
constexpr int64_t kMinRfc3339Seconds = -62135596800;
constexpr int64_t kMaxRfc3339Seconds = 253402300799;
}  // namespace

// Reads exactly `width` decimal digits at text[pos].
static std::optional<int> Digits(std::string_view text, size_t pos, size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM).
Result<Rfc3339Instant> ParseRfc3339(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Fail(Errorf("invalid RFC 3339 time {}: {}", Quote(s), why));
  };
  auto year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  auto hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  // A found second proves that 19 characters exist, so the separator lookups after it stay in
  // range.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return bad("not of the form YYYY-MM-DDTHH:MM:SSZ");
  }
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                     std::chrono::day{unsigned(*day)}};
  if (!ymd.ok()) return bad("no such date");
  // A leap second written as :60 is refused as well.
  if (*hour > 23 || *minute > 59 || *second > 59) return bad("no such time of day");
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0) return bad("empty fraction");
    if (n > 9) return bad("more than nine fraction digits");
    nanos = *Digits(s, start, n);
    // Scales to nanoseconds: ".5" reads as 5 with n = 1, and eight multiplications give 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    // Finding om first proves that s[pos + 3] exists.
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return bad("invalid offset");
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad("missing time zone");
  }
  if (pos != s.size()) return bad("trailing characters");
  // Subtracting the offset gives UTC: 14:14:21-05:00 adds 18000 seconds and lands on 19:14:21Z.
  int64_t seconds = int64_t{sys_days{ymd}.time_since_epoch().count()} * 86400 + *hour * 3600 +
                    *minute * 60 + *second - offset;
  if (seconds < kMinRfc3339Seconds || seconds > kMaxRfc3339Seconds) {
    return bad("outside years 1 to 9999");
  }
  return Rfc3339Instant{seconds, nanos};
}

Result<std::chrono::system_clock::time_point> ParseRfc3339Time(std::string_view text) {
  auto t = ParseRfc3339(text);
  if (!t) return Fail(t.error());
  using Clock = std::chrono::system_clock;
  // One second below the clock's maximum, so adding the nanoseconds cannot overflow.
  constexpr int64_t kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (t->seconds > kLimit || t->seconds < -kLimit) {
    return Fail(Errorf("invalid RFC 3339 time {}: outside the clock's range", Quote(text)));
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(t->seconds) + std::chrono::nanoseconds(t->nanos)));
}

}  // namespace varnel

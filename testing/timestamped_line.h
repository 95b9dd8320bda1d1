// Log lines of programs that put the date and time in front of each line
// ("YYYY/MM/DD hh:mm:ss text"), taken apart by hand so that a test can check
// both the layout and the time written. Test-only code.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

struct TimestampedLine {
  // The written date and time read as if it were UTC: compare it with the
  // current time shifted by the writer's offset from UTC.
  std::time_t stamp_as_utc = 0;
  std::string text;  // after the space that ends the prefix
};

// `line` without its line end; nullopt unless it opens with the prefix
// exactly: four-digit year, two-digit month, day, hour, minute and second,
// the separators "/", "/", " ", ":", ":" and one space.
inline std::optional<TimestampedLine> ParseTimestampedLine(std::string_view line) {
  constexpr std::string_view kLayout = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kLayout.size()) return std::nullopt;
  for (size_t i = 0; i < kLayout.size(); ++i) {
    const char c = line[i];
    if (kLayout[i] == 'd' ? (c < '0' || c > '9') : c != kLayout[i]) return std::nullopt;
  }
  const auto number = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (line[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  return TimestampedLine{timegm(&tm), std::string(line.substr(kLayout.size()))};
}

}  // namespace varnel

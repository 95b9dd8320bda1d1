#include "internal/base/rfc3339.h"

#include <ctime>

#include <fmt/format.h>

namespace varnel {

std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t, Rfc3339Zone zone) {
  const auto since = t.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  if (zone == Rfc3339Zone::kLocal) {
    localtime_r(&tt, &tm);
  } else {
    gmtime_r(&tt, &tm);
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string digits = fmt::format("{:09}", nanos);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  long off = zone == Rfc3339Zone::kLocal ? tm.tm_gmtoff : 0;
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

}  // namespace varnel

#include "internal/base/rfc3339.h"

#include <ctime>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace varnel {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(Rfc3339Test, FormatsUtcWithTrimmedFraction) {
  const system_clock::time_point t{seconds(1781637261)};  // 2026-06-16T19:14:21Z
  const struct {
    nanoseconds extra;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "2026-06-16T19:14:21Z"},
      {nanoseconds(500'000'000), "2026-06-16T19:14:21.5Z"},
      {nanoseconds(123), "2026-06-16T19:14:21.000000123Z"},
      {nanoseconds(123'456'789), "2026-06-16T19:14:21.123456789Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRfc3339Nano(t + c.extra), c.want);
  }
  // Before 1970 the fraction still counts forward from the second below.
  EXPECT_EQ(FormatRfc3339Nano(system_clock::time_point{} - nanoseconds(500'000'000)),
            "1969-12-31T23:59:59.5Z");
}

TEST(Rfc3339Test, LocalZoneWritesTheOffset) {
  const system_clock::time_point t{seconds(1781637261)};
  {
    ScopedEnv tz("TZ", "EST5");
    tzset();
    EXPECT_EQ(FormatRfc3339Nano(t, Rfc3339Zone::kLocal), "2026-06-16T14:14:21-05:00");
  }
  {
    ScopedEnv tz("TZ", "UTC0");
    tzset();
    EXPECT_EQ(FormatRfc3339Nano(t, Rfc3339Zone::kLocal), "2026-06-16T19:14:21Z");
  }
  tzset();
}

}  // namespace
}  // namespace varnel

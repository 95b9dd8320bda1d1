/*
 * Checks the writer with UTC, the process's zone and explicit offsets, and the reader with
 * accepted and refused texts. The tests share the instant 1781637261, so their expected texts can
 * be compared with each other. The local zone test changes TZ, which is state of the whole
 * process.
 */
#include "internal/base/rfc3339.h"

#include <ctime>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace varnel {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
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
    // POSIX TZ strings count hours west of UTC, so EST5 is written as -05:00.
    ScopedEnv tz("TZ", "EST5");
    // localtime_r need not look at TZ again by itself, so tzset applies the new value.
    tzset();
    EXPECT_EQ(FormatRfc3339Nano(t, Rfc3339Zone::kLocal), "2026-06-16T14:14:21-05:00");
  }
  {
    ScopedEnv tz("TZ", "UTC0");
    tzset();
    EXPECT_EQ(FormatRfc3339Nano(t, Rfc3339Zone::kLocal), "2026-06-16T19:14:21Z");
  }
  // Both ScopedEnv objects have ended here, so the C library must read TZ once more or it would
  // keep UTC0 for later tests.
  tzset();
}

TEST(Rfc3339Test, GivenOffsetShiftsTheClockFieldsAndIsWritten) {
  const system_clock::time_point t{seconds(1781637261)};  // 2026-06-16T19:14:21Z
  EXPECT_EQ(FormatRfc3339Nano(t, seconds(0)), "2026-06-16T19:14:21Z");
  // The offset carries the clock past midnight, so the date must move to the 17th too.
  EXPECT_EQ(FormatRfc3339Nano(t, hours(5) + minutes(45)), "2026-06-17T00:59:21+05:45");
  EXPECT_EQ(FormatRfc3339Nano(t, -(hours(3) + minutes(30))), "2026-06-16T15:44:21-03:30");
  // Going back 20 hours changes the date the other way, and the fraction is not affected by the
  // shift.
  EXPECT_EQ(FormatRfc3339Nano(t + milliseconds(250), -hours(20)), "2026-06-15T23:14:21.25-20:00");
}

TEST(Rfc3339Test, ParsesWhatEveryWriterWritesAndRefusesTheRest) {
  const struct {
    const char* text;
    int64_t seconds;
    int32_t nanos;
  } good[] = {
      {"2026-06-16T19:14:21Z", 1781637261, 0},
      {"2026-06-16t19:14:21z", 1781637261, 0},
      {"2026-06-16T19:14:21.5Z", 1781637261, 500'000'000},
      {"2026-06-16T19:14:21.000000123Z", 1781637261, 123},
      {"2026-06-16T14:14:21-05:00", 1781637261, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999'999'999},
  };
  for (const auto& c : good) {
    auto t = ParseRfc3339(c.text);
    // ASSERT stops here on failure, because the next lines read through t.
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
  // The last text is well formed but falls an hour before year 1 once its offset is applied.
  for (const char* bad : {"", "2026-06-16", "2026-06-16T19:14:21", "2026-02-30T00:00:00Z",
                          "2026-06-16T24:00:00Z", "2026-06-16T19:14:21.Z",
                          "2026-06-16T19:14:21.1234567890Z", "2026-06-16T19:14:21+5:00",
                          "2026-06-16T19:14:21Zjunk", "0001-01-01T00:00:00+01:00"}) {
    auto t = ParseRfc3339(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_NE(t.error().message().find("invalid RFC 3339 time"), std::string::npos);
  }
  // The clock form round-trips with the writer, and refuses what it cannot hold.
  const system_clock::time_point t{seconds(1781637261) + nanoseconds(42)};
  // The 42 ns are written as .000000042, so equality shows that the leading zeros survive.
  EXPECT_EQ(ParseRfc3339Time(FormatRfc3339Nano(t)).value(), t);
  // ParseRfc3339 accepts this year, but a clock counting nanoseconds in 64 bits ends in 2262.
  EXPECT_FALSE(ParseRfc3339Time("9999-12-31T23:59:59Z"));
}

}  // namespace
}  // namespace varnel

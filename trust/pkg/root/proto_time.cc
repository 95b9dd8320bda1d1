/*
 * Converts between a Timestamp's pair of seconds and nanoseconds and a single clock value, taking
 * care of overflow and of times before 1970.
 */
#include "trust/pkg/root/proto_time.h"

#include <limits>

namespace varnel::root {
namespace {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr int64_t kZeroTimeSeconds = -62135596800;

}  // namespace

OptionalTime FromProtoTime(const google::protobuf::Timestamp& ts) {
  // Must come before the clamping, which would otherwise turn this value into TimePoint::min().
  if (ts.seconds() == kZeroTimeSeconds && ts.nanos() == 0) return std::nullopt;
  using std::chrono::nanoseconds;
  // The division gives 9223372036; one less leaves room to add a fraction of a second without
  // overflowing 64-bit nanoseconds.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (ts.seconds() > kMaxSeconds) return TimePoint::max();
  if (ts.seconds() < -kMaxSeconds) return TimePoint::min();
  auto d = std::chrono::seconds(ts.seconds()) + nanoseconds(ts.nanos());
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(d));
}

google::protobuf::Timestamp ToProtoTime(const OptionalTime& t) {
  google::protobuf::Timestamp out;
  if (!t) {
    out.set_seconds(kZeroTimeSeconds);
    return out;
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t nanos = ns % 1000000000;
  // Division truncates towards zero, but a Timestamp's nanos must not be negative: -1 ns gives 0
  // and -1, corrected to -1 seconds and 999999999 nanos.
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= 1;
  }
  out.set_seconds(secs);
  out.set_nanos(static_cast<int32_t>(nanos));
  return out;
}

}  // namespace varnel::root

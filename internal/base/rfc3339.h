// RFC 3339 text of an instant, the form the tool's JSON documents, plug-in
// wire and cache files carry: seconds always, a fraction only when there is
// one (up to nine digits, trailing zeros dropped), then "Z" or the offset.
// One reader serves every document and peer, so they all accept the same
// texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel {

enum class Rfc3339Zone {
  kUtc,    // always "Z"
  kLocal,  // the process's local zone: "+hh:mm"/"-hh:mm", "Z" for a zero offset
};

// Instants before 1970 are written correctly (the fraction counts forward
// from the whole second below).
std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t,
                              Rfc3339Zone zone = Rfc3339Zone::kUtc);
// The same in a zone given by its UTC offset (a time carrying its own zone);
// the offset's seconds beyond whole minutes are not written.
std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t,
                              std::chrono::seconds utc_offset);

// Seconds since 1970 (negative before) and the nanoseconds within that
// second: wide enough for every year RFC 3339 can spell, which a
// system_clock::time_point is not.
struct Rfc3339Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// Reads YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm): "T" and "Z" in either
// case, one to nine fraction digits, instants in years 1 to 9999 once the
// offset is applied. Fails with "invalid RFC 3339 time "<text>": <why>".
Result<Rfc3339Instant> ParseRfc3339(std::string_view text);

// The same, as a clock instant; an instant the clock cannot hold (beyond
// about 292 years from 1970) fails.
Result<std::chrono::system_clock::time_point> ParseRfc3339Time(std::string_view text);

}  // namespace varnel

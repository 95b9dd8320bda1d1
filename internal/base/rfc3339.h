// RFC 3339 text of an instant, the form the tool's JSON documents, plug-in
// wire and cache files carry: seconds always, a fraction only when there is
// one (up to nine digits, trailing zeros dropped), then "Z" or the offset.
#pragma once

#include <chrono>
#include <string>

namespace varnel {

enum class Rfc3339Zone {
  kUtc,    // always "Z"
  kLocal,  // the process's local zone: "+hh:mm"/"-hh:mm", "Z" for a zero offset
};

// Instants before 1970 are written correctly (the fraction counts forward
// from the whole second below).
std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t,
                              Rfc3339Zone zone = Rfc3339Zone::kUtc);

}  // namespace varnel

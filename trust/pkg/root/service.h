// The services a signing configuration names (certificate authorities, OIDC
// providers, logs, timestamp authorities) as plain records, and the rule by
// which a signer picks one of them for the API versions it speaks at a
// given time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "internal/base/error.h"

namespace varnel::root {

using TimePoint = std::chrono::system_clock::time_point;

struct Service {
  std::string URL;
  uint32_t MajorAPIVersion = 0;
  // Unset ends do not limit the window.
  std::optional<TimePoint> ValidityPeriodStart;
  std::optional<TimePoint> ValidityPeriodEnd;
  std::string Operator;

  // True unless `t` lies before a set start or after a set end (both ends
  // inclusive).
  bool ValidAtTime(TimePoint t) const;
};

// The one service to use: the supported versions are tried from the highest
// down and, for each, the services from the newest validity start to the
// oldest (a later-listed service first among equal starts; an unset start is
// the oldest); the first whose major version is the one tried and which is
// valid at `now` wins. The given lists are not changed.
// Fails with "no supported API versions" for an empty version list, and
// "no matching service found for API versions [..] and current time .."
// when nothing qualifies.
Result<Service> SelectService(std::span<const Service> services,
                              std::span<const uint32_t> supported_api_versions, TimePoint now);

}  // namespace varnel::root

// The services a signing configuration names (certificate authorities, OIDC
// providers, logs, timestamp authorities) as plain records, and the rules by
// which a signer picks one of them, or a set of them, for the API versions
// it speaks at a given time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "trust/protos/trustroot.pb.h"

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

  // The message form: the start is always written (unset as the zero time),
  // the end only when set.
  dev::bramwick::trustroot::v1::Service ToServiceProtobuf() const;
  // "{URL VERSION START END OPERATOR}", times as "2006-01-02 15:04:05 +0000
  // UTC" (an unset one as the zero time).
  std::string String() const;
};

// The record of a service message; an absent window or end (or the zero
// time) is unset.
Service NewService(const dev::bramwick::trustroot::v1::Service& message);

using ServiceSelector = dev::bramwick::trustroot::v1::ServiceSelector;

// How many of the qualifying services a signer uses: ALL, ANY (one at
// random) or EXACT (Count distinct ones at random).
struct ServiceConfiguration {
  ServiceSelector Selector = dev::bramwick::trustroot::v1::SERVICE_SELECTOR_UNDEFINED;
  uint32_t Count = 0;

  dev::bramwick::trustroot::v1::ServiceConfiguration ToConfigProtobuf() const;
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

// The services to use, walked in the same order as SelectService: the
// first version (highest first) with a qualifying service gives the
// candidates, at most one per operator (the first met). Then the selector
// decides: ALL keeps every candidate, ANY one drawn at random, EXACT
// `Count` distinct ones drawn at random (in draw order). Errors: "no
// supported API versions", "no matching services found for API versions
// [..] and current time ..", then "invalid service selector", "service
// selector count must be greater than 0" and "service selector count N
// must be less than or equal to the slice length M".
Result<std::vector<Service>> SelectServices(std::span<const Service> services,
                                            const ServiceConfiguration& config,
                                            std::span<const uint32_t> supported_api_versions,
                                            TimePoint now);

}  // namespace varnel::root

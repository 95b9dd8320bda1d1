#include "trust/pkg/root/service.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "internal/base/format.h"

namespace varnel::root {
namespace {

// The time as the message prints it: UTC, with fractional seconds only when
// present.
std::string FormatTime(TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string out = fmt::format("{:%Y-%m-%d %H:%M:%S}", secs);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +0000 UTC";
}

}  // namespace

bool Service::ValidAtTime(TimePoint t) const {
  if (ValidityPeriodStart && t < *ValidityPeriodStart) return false;
  if (ValidityPeriodEnd && t > *ValidityPeriodEnd) return false;
  return true;
}

Result<Service> SelectService(std::span<const Service> services,
                              std::span<const uint32_t> supported_api_versions, TimePoint now) {
  if (supported_api_versions.empty()) return Fail(Error::New("no supported API versions"));

  std::vector<uint32_t> versions(supported_api_versions.begin(), supported_api_versions.end());
  std::sort(versions.begin(), versions.end(), std::greater<>());

  // Sorted from oldest start to newest (equal starts keep their order), then
  // reversed: the newest comes first and, among equal starts, the one listed
  // later.
  std::vector<size_t> index(services.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = i;
  std::sort(index.begin(), index.end(), [&](size_t a, size_t b) {
    TimePoint sa = services[a].ValidityPeriodStart.value_or(TimePoint::min());
    TimePoint sb = services[b].ValidityPeriodStart.value_or(TimePoint::min());
    return sa != sb ? sa < sb : a < b;
  });
  std::vector<Service> ordered;
  ordered.reserve(index.size());
  for (size_t i : index) ordered.push_back(services[i]);
  std::reverse(ordered.begin(), ordered.end());

  for (uint32_t version : versions) {
    for (const Service& s : ordered) {
      if (s.MajorAPIVersion == version && s.ValidAtTime(now)) return s;
    }
  }
  return Fail(Errorf("no matching service found for API versions {} and current time {}",
                     FormatList(supported_api_versions), FormatTime(now)));
}

}  // namespace varnel::root

/*
 * Picks services by API version, validity and operator, and converts them to and from protobuf and
 * text. Both selections try the highest version first and, within it, the service with the newest
 * start. SelectService stops at the first match, while SelectServices gathers one service per
 * operator and then applies the configured selector. The time is passed in by the caller, so
 * chance enters only through RandomIndex.
 */
#include "trust/pkg/root/service.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "internal/base/format.h"
#include "trust/pkg/root/proto_time.h"

namespace varnel::root {
namespace {

// The time as the message prints it: UTC, with fractional seconds only when
// present.
std::string FormatTime(TimePoint t) {
  // Floor, unlike truncation, keeps the remainder non-negative before 1970: half a second before
  // the epoch becomes second -1 plus 500000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string out = fmt::format("{:%Y-%m-%d %H:%M:%S}", secs);
  if (nanos != 0) {
    // Padding to nine digits keeps leading zeros before trailing ones are cut: 5000000 ns becomes
    // "005000000" and prints as ".005".
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +0000 UTC";
}

std::string FormatOptionalTime(const std::optional<TimePoint>& t) {
  return t ? FormatTime(*t) : "0001-01-01 00:00:00 +0000 UTC";
}

// The process-wide generator of random selections, seeded once from the
// system's entropy.
size_t RandomIndex(size_t n) {
  // Each draw changes the generator's state, so callers on different threads take turns. n must be
  // at least 1, since n - 1 would wrap around at zero.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<size_t>(0, n - 1)(gen);
}

// The services newest validity start first; among equal starts the one
// listed later comes first. An unset start is the oldest.
std::vector<Service> NewestFirst(std::span<const Service> services) {
  std::vector<size_t> index(services.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = i;
  // Sorts ascending with the list position as tie-breaker; the reversal below then puts later
  // entries first among equals. Starts 2020, 2024, 2024 at positions 0, 1, 2 come out as 2, 1, 0.
  std::sort(index.begin(), index.end(), [&](size_t a, size_t b) {
    TimePoint sa = services[a].ValidityPeriodStart.value_or(TimePoint::min());
    TimePoint sb = services[b].ValidityPeriodStart.value_or(TimePoint::min());
    return sa != sb ? sa < sb : a < b;
  });
  std::vector<Service> ordered;
  ordered.reserve(index.size());
  for (size_t i : index) ordered.push_back(services[i]);
  std::reverse(ordered.begin(), ordered.end());
  return ordered;
}

// Duplicates are kept and do no harm: a repeated version is searched again only if its first pass
// found nothing.
std::vector<uint32_t> HighestFirst(std::span<const uint32_t> versions) {
  std::vector<uint32_t> out(versions.begin(), versions.end());
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

}  // namespace

Service NewService(const dev::bramwick::trustroot::v1::Service& message) {
  Service s;
  s.URL = message.url();
  s.MajorAPIVersion = message.major_api_version();
  if (message.has_valid_for()) {
    // An absent bound stays unset, and so does a present one that holds the documents' zero time.
    if (message.valid_for().has_start())
      s.ValidityPeriodStart = FromProtoTime(message.valid_for().start());
    if (message.valid_for().has_end())
      s.ValidityPeriodEnd = FromProtoTime(message.valid_for().end());
  }
  s.Operator = message.operator_();
  return s;
}

dev::bramwick::trustroot::v1::Service Service::ToServiceProtobuf() const {
  dev::bramwick::trustroot::v1::Service out;
  out.set_url(URL);
  out.set_major_api_version(MajorAPIVersion);
  *out.mutable_valid_for()->mutable_start() = ToProtoTime(ValidityPeriodStart);
  // An unset end is left out, while an unset start is written as the zero time; NewService reads
  // both back as unset.
  if (ValidityPeriodEnd) *out.mutable_valid_for()->mutable_end() = ToProtoTime(ValidityPeriodEnd);
  out.set_operator_(Operator);
  return out;
}

std::string Service::String() const {
  // Doubled braces print as single ones, so the fields stand separated by spaces inside one pair.
  return fmt::format("{{{} {} {} {} {}}}", URL, MajorAPIVersion,
                     FormatOptionalTime(ValidityPeriodStart), FormatOptionalTime(ValidityPeriodEnd),
                     Operator);
}

dev::bramwick::trustroot::v1::ServiceConfiguration ServiceConfiguration::ToConfigProtobuf() const {
  dev::bramwick::trustroot::v1::ServiceConfiguration out;
  out.set_selector(Selector);
  out.set_count(Count);
  return out;
}

// Both bounds are inclusive, and an unset one does not limit its side.
bool Service::ValidAtTime(TimePoint t) const {
  if (ValidityPeriodStart && t < *ValidityPeriodStart) return false;
  if (ValidityPeriodEnd && t > *ValidityPeriodEnd) return false;
  return true;
}

Result<Service> SelectService(std::span<const Service> services,
                              std::span<const uint32_t> supported_api_versions, TimePoint now) {
  if (supported_api_versions.empty()) return Fail(Error::New("no supported API versions"));

  const std::vector<uint32_t> versions = HighestFirst(supported_api_versions);
  const std::vector<Service> ordered = NewestFirst(services);
  // Version outranks age: with versions 1 and 2 supported, a valid version 2 service from 2020
  // wins over a version 1 service from 2025.
  for (uint32_t version : versions) {
    for (const Service& s : ordered) {
      if (s.MajorAPIVersion == version && s.ValidAtTime(now)) return s;
    }
  }
  // The message lists the versions in the caller's order, not the sorted one.
  return Fail(Errorf("no matching service found for API versions {} and current time {}",
                     FormatList(supported_api_versions), FormatTime(now)));
}

Result<std::vector<Service>> SelectServices(std::span<const Service> services,
                                            const ServiceConfiguration& config,
                                            std::span<const uint32_t> supported_api_versions,
                                            TimePoint now) {
  if (supported_api_versions.empty()) return Fail(Error::New("no supported API versions"));
  const std::vector<uint32_t> versions = HighestFirst(supported_api_versions);
  const std::vector<Service> ordered = NewestFirst(services);

  std::vector<Service> candidates;
  for (uint32_t version : versions) {
    std::vector<std::string> operators;
    for (const Service& s : ordered) {
      if (s.MajorAPIVersion != version || !s.ValidAtTime(now)) continue;
      // Because the list runs newest first, the first service met for an operator is its newest
      // valid one, and the rest are skipped.
      if (std::find(operators.begin(), operators.end(), s.Operator) != operators.end()) continue;
      operators.push_back(s.Operator);
      candidates.push_back(s);
    }
    // Versions are not mixed. If version 2 yields two operators and the configuration asks for
    // exactly three, the call fails below even when version 1 could supply more.
    if (!candidates.empty()) break;
  }
  if (candidates.empty()) {
    return Fail(Errorf("no matching services found for API versions {} and current time {}",
                       FormatList(supported_api_versions), FormatTime(now)));
  }

  namespace pb = dev::bramwick::trustroot::v1;
  switch (config.Selector) {
    case pb::ALL:
      return candidates;
    case pb::ANY:
      return std::vector<Service>{candidates[RandomIndex(candidates.size())]};
    case pb::EXACT: {
      if (config.Count == 0) {
        return Fail(Error::New("service selector count must be greater than 0"));
      }
      if (config.Count > candidates.size()) {
        return Fail(
            Errorf("service selector count {} must be less than or equal to the slice length {}",
                   config.Count, candidates.size()));
      }
      std::vector<Service> drawn;
      // Draws without replacement: each pick is erased, so the next index covers what remains. Two
      // out of three draws from 0 to 2, then from 0 to 1. The check above keeps the range from
      // running empty, and the result stands in the order drawn, not by age.
      for (uint32_t i = 0; i < config.Count; ++i) {
        size_t pick = RandomIndex(candidates.size());
        drawn.push_back(std::move(candidates[pick]));
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(pick));
      }
      return drawn;
    }
    // Reached only once candidates exist, so with no matching service the caller gets that error
    // even if the selector is invalid.
    default:
      return Fail(Error::New("invalid service selector"));
  }
}

}  // namespace varnel::root

/*
 * Checks which services come out of given API versions, validity windows, operators and selectors,
 * and how a service record converts to its protobuf message and back. The time of choice is an
 * argument, so a fixed instant and short hand-built lists give results that can be written out
 * exactly. Only the random selectors differ from run to run, and those are checked by size,
 * distinctness and coverage. The tests share constants but no mutable state.
 */
#include "trust/pkg/root/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace varnel::root {
namespace {

using std::chrono::hours;

const TimePoint kNow = TimePoint(std::chrono::seconds(1'700'000'000));

// The versions are passed in ascending order, so the caller need not sort them. Version 2 is tried
// first, but one of its services ended 24 hours ago and the other starts in an hour. Version 1
// then decides, and a start 1 hour ago beats one 48 hours ago.
TEST(SelectService, PrefersHighestVersionThenNewestStart) {
  std::vector<Service> services = {
      {"https://old-v1", 1, kNow - hours(48), std::nullopt, "a"},
      {"https://new-v1", 1, kNow - hours(1), std::nullopt, "b"},
      {"https://v2-expired", 2, kNow - hours(48), kNow - hours(24), "c"},
      {"https://v2-future", 2, kNow + hours(1), std::nullopt, "d"},
  };
  const std::vector<uint32_t> versions = {1, 2};
  auto got = SelectService(services, versions, kNow);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->URL, "https://new-v1");

  // An unset start ranks as the oldest, yet this service wins: the version is settled before
  // starts are compared across versions, and it is the one version-2 service valid now.
  services.push_back({"https://v2-open", 2, std::nullopt, std::nullopt, "e"});
  got = SelectService(services, versions, kNow);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->URL, "https://v2-open");
  EXPECT_EQ(services.size(), 5u);
  EXPECT_EQ(services[0].URL, "https://old-v1");  // input left in its order
}

TEST(SelectService, EqualStartsPickTheLaterListed) {
  std::vector<Service> services = {
      {"https://first", 1, kNow - hours(1), std::nullopt, ""},
      {"https://second", 1, kNow - hours(1), std::nullopt, ""},
  };
  const std::vector<uint32_t> versions = {1};
  auto got = SelectService(services, versions, kNow);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->URL, "https://second");
}

// Start and end are the same instant, so the window holds a single tick. The 1 ns steps convert to
// TimePoint without a cast only where the system clock counts in nanoseconds or finer, as with
// libstdc++.
TEST(SelectService, WindowEndsAreInclusive) {
  Service s{"u", 1, kNow, kNow, ""};
  EXPECT_TRUE(s.ValidAtTime(kNow));
  EXPECT_FALSE(s.ValidAtTime(kNow + std::chrono::nanoseconds(1)));
  EXPECT_FALSE(s.ValidAtTime(kNow - std::chrono::nanoseconds(1)));
}

TEST(SelectService, Errors) {
  std::vector<Service> services = {{"https://x", 1, std::nullopt, std::nullopt, ""}};
  auto none = SelectService(services, {}, kNow);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no supported API versions");

  // The service has an open window, so the version alone rules it out. The list is already
  // descending, so the expected [3 2] does not tell the caller's order from a sorted one.
  const std::vector<uint32_t> versions = {3, 2};
  auto miss = SelectService(services, versions, kNow);
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().message(),
            "no matching service found for API versions [3 2] and current time "
            "2023-11-14 22:13:20 +0000 UTC");
}

}  // namespace
}  // namespace varnel::root

namespace varnel::root {
namespace {

namespace pb = dev::bramwick::trustroot::v1;
using std::chrono::hours;

// The same instant as kNow. The unnamed namespaces of one source file are a single namespace, so
// this constant needs its own name.
const TimePoint kAt = TimePoint(std::chrono::seconds(1'700'000'000));

std::vector<std::string> Urls(const std::vector<Service>& services) {
  std::vector<std::string> out;
  for (const auto& s : services) out.push_back(s.URL);
  return out;
}

// ALL over logs of several operators, versions and windows.
TEST(SelectServices, AllSelectionTable) {
  // c-ends-now and e-expired share a start, so the later-listed e is met first. At kAt, e has
  // ended and only c counts; at kAt - 3h both are valid and e precedes c. The two op-a logs
  // compete: at kAt the newer a-new hides a-old, but at kAt - 3h a-new has not started and a-old
  // takes its place.
  const std::vector<Service> logs = {
      {"a-old", 1, kAt - hours(48), std::nullopt, "op-a"},
      {"a-new", 1, kAt - hours(2), std::nullopt, "op-a"},
      {"b-open", 1, std::nullopt, std::nullopt, "op-b"},
      {"c-ends-now", 1, kAt - hours(10), kAt, "op-c"},
      {"d-starts-now", 1, kAt, std::nullopt, "op-d"},
      {"e-expired", 1, kAt - hours(10), kAt - hours(1), "op-e"},
      {"f-v2-future", 2, kAt + hours(1), std::nullopt, "op-f"},
  };
  const ServiceConfiguration all{pb::ALL, 0};
  struct Case {
    const char* name;
    std::vector<uint32_t> versions;
    TimePoint at;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // One per operator (the newest start wins), newest start first, both
      // window ends inclusive, no window sorts last.
      {"v1 now", {1}, kAt, {"d-starts-now", "a-new", "c-ends-now", "b-open"}},
      // The version-2 log is not valid yet: version 1 is used instead.
      {"v2 not yet valid", {1, 2}, kAt, {"d-starts-now", "a-new", "c-ends-now", "b-open"}},
      // Once it is, only version 2 is considered.
      {"v2 valid", {2, 1}, kAt + hours(2), {"f-v2-future"}},
      {"earlier", {1}, kAt - hours(3), {"e-expired", "c-ends-now", "a-old", "b-open"}},
  };
  for (const auto& c : cases) {
    auto got = SelectServices(logs, all, c.versions, c.at);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(Urls(*got), c.want) << c.name;
  }
}

TEST(SelectServices, RandomSelectorsDrawDistinctCandidates) {
  const std::vector<Service> tsas = {
      {"t1", 1, kAt - hours(3), std::nullopt, "o1"},
      {"t2", 1, kAt - hours(2), std::nullopt, "o2"},
      {"t3", 1, kAt - hours(1), std::nullopt, "o3"},
  };
  const std::vector<uint32_t> v1 = {1};
  std::set<std::string> seen;
  // One draw proves little about coverage. If draws are even, the chance that 200 of them miss one
  // of the three services is about 3 x (2/3)^200, or 2 in 10^35, so the check of the full set does
  // not fail by bad luck.
  for (int i = 0; i < 200; ++i) {
    auto any = SelectServices(tsas, {pb::ANY, 0}, v1, kAt);
    ASSERT_TRUE(any.has_value());
    ASSERT_EQ(any->size(), 1u);
    seen.insert(any->front().URL);
    auto two = SelectServices(tsas, {pb::EXACT, 2}, v1, kAt);
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_NE(two->at(0).URL, two->at(1).URL);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"t1", "t2", "t3"}));
  auto three = SelectServices(tsas, {pb::EXACT, 3}, v1, kAt);
  ASSERT_TRUE(three.has_value());
  std::vector<std::string> urls = Urls(*three);
  // EXACT returns services in draw order, so only the sorted list is predictable.
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"t1", "t2", "t3"}));
}

TEST(SelectServices, Errors) {
  // Three different operators give three candidates, hence the slice length 3 in the expected
  // text. If two services shared an operator, it would be 2.
  const std::vector<Service> tsas = {
      {"t1", 1, std::nullopt, std::nullopt, "o1"},
      {"t2", 1, std::nullopt, std::nullopt, "o2"},
      {"t3", 1, std::nullopt, std::nullopt, "o3"},
  };
  struct Case {
    ServiceConfiguration config;
    std::vector<uint32_t> versions;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{pb::ALL, 0}, {}, "no supported API versions"},
      {{pb::EXACT, 4},
       {1},
       "service selector count 4 must be less than or equal to the slice length 3"},
      {{pb::EXACT, 0}, {1}, "service selector count must be greater than 0"},
      {{pb::SERVICE_SELECTOR_UNDEFINED, 0}, {1}, "invalid service selector"},
      {{static_cast<ServiceSelector>(7), 0}, {1}, "invalid service selector"},
      // Nothing qualifies: that comes before the selector's own checks.
      {{pb::SERVICE_SELECTOR_UNDEFINED, 0},
       {3, 2},
       "no matching services found for API versions [3 2] and current time "
       "2023-11-14 22:13:20 +0000 UTC"},
  };
  for (const auto& c : cases) {
    auto got = SelectServices(tsas, c.config, c.versions, kAt);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Service, MessageConversions) {
  const Service open{"https://ca", 1, std::nullopt, std::nullopt, "op"};
  pb::Service m = open.ToServiceProtobuf();
  // An unset start is written as the zero time; an unset end is left out.
  EXPECT_TRUE(m.valid_for().has_start());
  // This is 0001-01-01T00:00:00Z in seconds from 1970. NewService turns that value back into an
  // unset start, so the round trip below ends where it began.
  EXPECT_EQ(m.valid_for().start().seconds(), -62135596800);
  EXPECT_FALSE(m.valid_for().has_end());
  Service back = NewService(m);
  EXPECT_FALSE(back.ValidityPeriodStart.has_value());
  EXPECT_FALSE(back.ValidityPeriodEnd.has_value());
  EXPECT_EQ(back.URL, "https://ca");
  EXPECT_EQ(back.Operator, "op");

  const Service window{"https://log", 2, kAt, kAt + hours(1), ""};
  back = NewService(window.ToServiceProtobuf());
  EXPECT_EQ(back.ValidityPeriodStart, kAt);
  EXPECT_EQ(back.ValidityPeriodEnd, kAt + hours(1));
  EXPECT_EQ(back.MajorAPIVersion, 2u);
  EXPECT_EQ(NewService(pb::Service()).ValidityPeriodStart, std::nullopt);
}

}  // namespace
}  // namespace varnel::root

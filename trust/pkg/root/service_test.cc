#include "trust/pkg/root/service.h"

#include <gtest/gtest.h>

namespace varnel::root {
namespace {

using std::chrono::hours;

const TimePoint kNow = TimePoint(std::chrono::seconds(1'700'000'000));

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

  const std::vector<uint32_t> versions = {3, 2};
  auto miss = SelectService(services, versions, kNow);
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().message(),
            "no matching service found for API versions [3 2] and current time "
            "2023-11-14 22:13:20 +0000 UTC");
}

}  // namespace
}  // namespace varnel::root

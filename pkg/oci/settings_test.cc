/*
 * Pins the parsing rules and fallbacks of the settings, including the exact edges of each limit.
 * Tests that depend on the environment set their variable through a ScopedEnv in a block or loop
 * body of its own, with nullopt meaning unset, so that one case does not lean on another.
 */
#include "pkg/oci/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "testing/scoped_env.h"

namespace varnel::oci {
namespace {

TEST(ParseHumanSize, UnitsAndFailures) {
  struct Case {
    std::string text;
    std::optional<uint64_t> want;
  };
  // "16EiB" and "15EiB" bracket the upper bound: 16 * 2^60 is exactly 2^64 and is refused, while
  // 15 * 2^60 still fits. A space is accepted before the unit, as in "2 GIB", but not before the
  // number.
  const Case cases[] = {
      {"10MB", 10000000},
      {"10MiB", 10485760},
      {"1.5k", 1500},
      {"1,000", 1000},
      {"2 GIB", 2147483648ull},
      {"5120", 5120},
      {"0", 0},
      {"1b", 1},
      {"16EiB", std::nullopt},
      {"15EiB", 17293822569102704640ull},
      {"ten", std::nullopt},
      {"10XB", std::nullopt},
      {" 10", std::nullopt},
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHumanSize(c.text), c.want) << c.text;
}

TEST(CheckSize, DefaultAndOverriddenLimits) {
  {
    // Unsetting the variable makes the default apply whatever environment the test runs in. The
    // limit is inclusive: 134217728 passes and one byte more fails.
    ScopedEnv env("VARNEL_MAX_ATTACHMENT_SIZE", std::nullopt);
    EXPECT_TRUE(CheckSize(134217728).has_value());
    auto err = CheckSize(134217729);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().message(), "size of layer (134217729) exceeded the limit (134217728)");
    auto* d = err.error().As<MaxLayerSizeExceeded>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->value, 134217729u);
    EXPECT_EQ(d->maximum, 134217728u);
  }
  struct Case {
    std::string limit;
    uint64_t size;
    bool ok;
  };
  // "ten", "10XB" and the empty string do not parse, so the default limit decides those rows; "0"
  // does parse and refuses even one byte.
  const Case cases[] = {
      {"10MB", 10000000, true}, {"10MB", 10000001, false},
      {"ten", 134217728, true}, {"10XB", 134217729, false},
      {"0", 0, true},           {"0", 1, false},
      {"", 134217728, true},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VARNEL_MAX_ATTACHMENT_SIZE", c.limit);
    EXPECT_EQ(CheckSize(c.size).has_value(), c.ok) << c.limit << " " << c.size;
  }
}

TEST(MaxLayersExceeded, KeepsFields) {
  Error e = NewMaxLayersExceeded(1001, 1000);
  EXPECT_EQ(e.message(), "number of layers (1001) exceeded the limit (1000)");
  ASSERT_NE(e.As<MaxLayersExceeded>(), nullptr);
  EXPECT_EQ(e.As<MaxLayersExceeded>()->value, 1001);
}

TEST(DockerMediaTypes, ReadsBooleans) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  // "yes" is not an accepted boolean, and it reads as false rather than as an error.
  const Case cases[] = {{std::nullopt, false}, {"true", true}, {"1", true},    {"TRUE", true},
                        {"false", false},      {"0", false},   {"yes", false}, {"", false}};
  for (const auto& c : cases) {
    ScopedEnv env("VARNEL_DOCKER_MEDIA_TYPES", c.value);
    EXPECT_EQ(DockerMediaTypes(), c.want) << c.value.value_or("(unset)");
  }
}

TEST(Now, SourceDateEpoch) {
  {
    ScopedEnv env("SOURCE_DATE_EPOCH", "0");
    EXPECT_EQ(Now().value(), std::chrono::system_clock::time_point());
  }
  {
    // The text starts with a valid integer, so this case fails only because trailing characters
    // are refused.
    ScopedEnv env("SOURCE_DATE_EPOCH", "1.5");
    auto t = Now();
    ASSERT_FALSE(t.has_value());
    // rfind limited to position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(t.error().message().rfind("SOURCE_DATE_EPOCH should be the number of seconds since "
                                        "January 1st 1970, 00:00 UTC, got: ",
                                        0),
              0u);
    EXPECT_EQ(t.error().causes().size(), 1u);
  }
  {
    ScopedEnv env("SOURCE_DATE_EPOCH", std::nullopt);
    // Taken before the call, so it is a lower bound; equality is allowed because both readings may
    // fall on the same tick.
    auto before = std::chrono::system_clock::now();
    EXPECT_GE(Now().value(), before);
  }
}

}  // namespace
}  // namespace varnel::oci

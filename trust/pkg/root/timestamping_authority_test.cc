/*
 * Runs BramwickTimestampingAuthority against a stored response and its data file, first for
 * success and then for the root and window errors. Expected messages are compared in full, so
 * rewording an error in the implementation breaks these tests.
 */
#include "trust/pkg/root/timestamping_authority.h"

#include <gtest/gtest.h>

#include "trust/pkg/root/test_util.h"

namespace varnel::root {
namespace {

using testutil::Cert;
using testutil::Day;

std::string Tsr(const std::string& name) {
  return testfiles::ReadFile(testutil::kTestdata + "tsa/" + name);
}
std::string Data() { return Tsr("data.txt"); }

TEST(BramwickTimestampingAuthority, VerifiesAndStatesItsUri) {
  BramwickTimestampingAuthority tsa(Cert("tsa/root.pem"), {Cert("tsa/intermediate.pem")},
                                    Cert("tsa/leaf.pem"), std::nullopt, std::nullopt,
                                    "https://tsa.example.dev");
  auto ts = tsa.Verify(Tsr("good.tsr"), Data());
  ASSERT_TRUE(ts.has_value()) << ts.error().message();
  EXPECT_EQ(ts->URI, "https://tsa.example.dev");
  EXPECT_GT(ts->Time, Day(2024, 1, 1));
  // The same response over other bytes must fail, and the response check's message must come
  // through unchanged.
  EXPECT_EQ(tsa.Verify(Tsr("good.tsr"), "another signature").error().message(),
            "hashed messages don't match");
}

TEST(BramwickTimestampingAuthority, Failures) {
  // The window cases need the exact time inside the fixture, so this lambda runs at once and reads
  // it with no bounds set. Its leaf is empty, which also covers an authority whose leaf is not
  // named. The fallback value keeps the outer dereference valid when verification fails.
  const TimePoint issued = *[] {
    BramwickTimestampingAuthority tsa(Cert("tsa/root.pem"), {Cert("tsa/intermediate.pem")},
                                      Certificate(), std::nullopt, std::nullopt, "");
    auto ts = tsa.Verify(Tsr("good.tsr"), Data());
    EXPECT_TRUE(ts.has_value());
    return ts ? std::optional<TimePoint>(ts->Time) : std::optional<TimePoint>(TimePoint());
  }();
  struct Case {
    const char* name;
    BramwickTimestampingAuthority tsa;
    std::string want;
  };
  auto with = [](Certificate root, OptionalTime start, OptionalTime end, std::string uri) {
    return BramwickTimestampingAuthority(std::move(root), {Cert("tsa/intermediate.pem")},
                                         Cert("tsa/leaf.pem"), start, end, std::move(uri));
  };
  const std::chrono::seconds s(1);
  // The window cases put a bound one second on the wrong side of the issue time: a start at issued
  // + 1s or an end at issued - 1s. The root cases fail before the response is looked at.
  const Case cases[] = {
      {"no root", with(Certificate(), std::nullopt, std::nullopt, ""),
       "timestamping authority root certificate is nil"},
      {"no root, with URI",
       with(Certificate(), std::nullopt, std::nullopt, "https://tsa.example.dev"),
       "timestamping authority https://tsa.example.dev root certificate is nil"},
      {"before start", with(Cert("tsa/root.pem"), issued + s, std::nullopt, ""),
       "timestamp is before the validity period start"},
      {"after end", with(Cert("tsa/root.pem"), std::nullopt, issued - s, ""),
       "timestamp is after the validity period end"},
  };
  for (const auto& c : cases) {
    auto r = c.tsa.Verify(Tsr("good.tsr"), Data());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  // Both bounds inclusive.
  EXPECT_TRUE(
      with(Cert("tsa/root.pem"), issued, issued, "").Verify(Tsr("good.tsr"), Data()).has_value());
}

}  // namespace
}  // namespace varnel::root

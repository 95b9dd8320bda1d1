/*
 * Verifies certificates from the test data at fixed observer times and compares chains and exact
 * error texts. Most tests start from Authority, which joins the test root to its intermediate;
 * those on anchoring and name constraints build authorities from other certificates. The last test
 * shares one authority among threads.
 */
#include "trust/pkg/root/certificate_authority.h"

#include <gtest/gtest.h>

#include <thread>

#include "trust/pkg/root/test_util.h"

namespace varnel::root {
namespace {

using testutil::Cert;
using testutil::Day;

// The default bounds leave the authority's window open, so a date error can then come only from
// the certificates themselves.
DravinCertificateAuthority Authority(OptionalTime start = std::nullopt,
                                     OptionalTime end = std::nullopt) {
  return DravinCertificateAuthority(Cert("ca/root.pem"), {Cert("ca/intermediate.pem")}, start, end,
                                    "https://ca.example.dev");
}

TEST(DravinCertificateAuthority, PathValidationOfOpensslLeaves) {
  struct Case {
    const char* leaf;
    TimePoint at;
    std::string want;  // empty: verifies
  };
  // Two leaves appear at two times each, so the date is the one thing that differs:
  // leaf-expired.pem verifies in June 2021 and fails in 2030, while leaf-email.pem fails in June
  // 2024 and verifies in 2030.
  const Case cases[] = {
      {"ca/leaf-email.pem", Day(2030, 1, 1), ""},
      {"ca/leaf-othername.pem", Day(2030, 1, 1), ""},
      {"ca/leaf-no-eku.pem", Day(2030, 1, 1), ""},  // no usage list: any usage
      {"ca/leaf-expired.pem", Day(2021, 6, 1), ""},
      {"ca/leaf-expired.pem", Day(2030, 1, 1), "x509: certificate has expired"},
      {"ca/leaf-email.pem", Day(2024, 6, 1), "x509: certificate is not yet valid"},
      {"ca/leaf-server-eku.pem", Day(2030, 1, 1),
       "x509: certificate specifies an incompatible key usage"},
      {"ca/leaf-unknown-critical.pem", Day(2030, 1, 1), "x509: unhandled critical extension"},
      {"ca/intermediate.pem", Day(2030, 1, 1), ""},  // an issuing CA is a chain of its own
      {"tsa/leaf.pem", Day(2030, 1, 1), "x509: unable to get local issuer certificate"},
  };
  auto ca = Authority();
  for (const auto& c : cases) {
    auto chains = ca.Verify(Cert(c.leaf), c.at);
    if (c.want.empty()) {
      ASSERT_TRUE(chains.has_value()) << c.leaf << ": " << chains.error().message();
      ASSERT_EQ(chains->size(), 1u);
      // Raw bytes are compared at both ends, which pins the order of the chain: the verified
      // certificate in front, the root at the back.
      EXPECT_EQ(chains->front().front().Raw(), Cert(c.leaf).Raw());
      EXPECT_EQ(chains->front().back().Raw(), Cert("ca/root.pem").Raw());
    } else {
      ASSERT_FALSE(chains.has_value()) << c.leaf;
      EXPECT_EQ(chains.error().message(), c.want) << c.leaf;
    }
  }
  auto chains = ca.Verify(Cert("ca/leaf-email.pem"), Day(2030, 1, 1));
  ASSERT_TRUE(chains.has_value());
  // Leaf, intermediate and root make three.
  EXPECT_EQ(chains->front().size(), 3u);
}

TEST(DravinCertificateAuthority, AnchorsAtTheNamedRootOnly) {
  // The intermediate alone as the root: a partial chain is accepted.
  DravinCertificateAuthority partial(Cert("ca/intermediate.pem"), {}, std::nullopt, std::nullopt,
                                     "");
  auto chains = partial.Verify(Cert("ca/leaf-email.pem"), Day(2030, 1, 1));
  ASSERT_TRUE(chains.has_value()) << chains.error().message();
  // Leaf and anchoring intermediate make two, against three when the path goes on to ca/root.pem.
  EXPECT_EQ(chains->front().size(), 2u);

  // The intermediate is supplied here too, but as a link and not as an anchor, so it cannot
  // complete a path to a different root.
  DravinCertificateAuthority other(Cert("ca/other-root.pem"), {Cert("ca/intermediate.pem")},
                                   std::nullopt, std::nullopt, "");
  auto err = other.Verify(Cert("ca/leaf-email.pem"), Day(2030, 1, 1));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "x509: unable to get local issuer certificate");
}

// Where OpenSSL's path validation could differ from what a verifier of
// signing certificates expects, the choice is pinned here.
TEST(DravinCertificateAuthority, PolicyAndNameConstraints) {
  // Certificate policies are not required, also when marked critical.
  auto policy = Authority().Verify(Cert("ca/leaf-policy.pem"), Day(2030, 1, 1));
  EXPECT_TRUE(policy.has_value()) << policy.error().message();
  // Name constraints of an intermediate hold.
  DravinCertificateAuthority constrained(Cert("ca/root.pem"),
                                         {Cert("ca/intermediate-constrained.pem")}, std::nullopt,
                                         std::nullopt, "");
  // The error must name the constraint; a bare failure could also come from a missing issuer or a
  // date.
  auto nc = constrained.Verify(Cert("ca/leaf-constrained.pem"), Day(2030, 1, 1));
  ASSERT_FALSE(nc.has_value());
  EXPECT_EQ(nc.error().message(), "x509: permitted subtree violation");
}

TEST(DravinCertificateAuthority, ValidityWindow) {
  auto ca = Authority(Day(2026, 1, 1), Day(2027, 1, 1));
  Certificate leaf = Cert("ca/leaf-email.pem");
  // Observer times equal to the start and to the end are both accepted.
  EXPECT_TRUE(ca.Verify(leaf, Day(2026, 1, 1)).has_value());
  EXPECT_TRUE(ca.Verify(leaf, Day(2027, 1, 1)).has_value());
  // One day outside either bound fails. These messages lack the "x509: " prefix because the window
  // is checked before path validation begins.
  EXPECT_EQ(ca.Verify(leaf, Day(2025, 12, 31)).error().message(), "certificate is not valid yet");
  EXPECT_EQ(ca.Verify(leaf, Day(2027, 1, 2)).error().message(), "certificate is no longer valid");
}

// Eight threads each run 50 rounds of one leaf that must verify and one that must not, 800 calls
// on a single authority. Mixing the two outcomes would show an error of one call leaking into
// another.
TEST(DravinCertificateAuthority, SharedAcrossThreads) {
  auto ca = std::make_shared<const DravinCertificateAuthority>(Authority());
  Certificate good = Cert("ca/leaf-email.pem");
  Certificate bad = Cert("ca/leaf-server-eku.pem");
  std::vector<std::thread> threads;
  // Threads count wrong outcomes in an atomic, and the single expectation is made after they have
  // ended.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!ca->Verify(good, Day(2030, 1, 1)).has_value()) ++failures;
        if (ca->Verify(bad, Day(2030, 1, 1)).has_value()) ++failures;
      }
    });
  }
  // The lambdas refer to ca, good, bad and failures by reference, so every thread must end before
  // these locals go. Destroying a std::thread that is still joinable would also terminate the
  // process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace varnel::root

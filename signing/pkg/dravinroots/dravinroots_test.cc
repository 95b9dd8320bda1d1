/*
 * Tests TufRoots over a fake TUF client and freshly made certificate hierarchies. Each test builds
 * its own TufRoots, since the process-wide one keeps its first result and would carry it from one
 * test to the next. The fixture counts how often the client is asked for, which shows that several
 * getters, a stored failure and concurrent callers each cost one load.
 */
#include "signing/pkg/dravinroots/dravinroots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/test_pki.h"

namespace varnel::dravinroots {
namespace {

// Stands in for the legacy TUF client: answers the usage lookup from a
// fixed list and records what it was asked.
class FakeTuf final : public tuf::TUF {
 public:
  explicit FakeTuf(Result<std::vector<tuf::TargetFile>> answer) : answer_(std::move(answer)) {}
  Result<std::vector<tuf::TargetFile>> GetTargetsByMeta(
      tuf::UsageKind usage, const std::vector<std::string>& fallbacks) const override {
    // Recorded so that a test can check the usage and fallback names Load asks with.
    usage_ = usage;
    fallbacks_ = fallbacks;
    return answer_;
  }
  Result<std::string> GetTarget(const std::string& name) const override {
    return Fail(Error::New("no target " + name));
  }
  std::string Mirror() const override { return "test"; }
  // Mutable because the lookup that records into them is const.
  mutable tuf::UsageKind usage_ = tuf::UsageKind::kUnknown;
  mutable std::vector<std::string> fallbacks_;

 private:
  Result<std::vector<tuf::TargetFile>> answer_;
};

Certificate Parse(const std::string& pem) {
  auto certs = UnmarshalCertificatesFromPEM(pem);
  EXPECT_TRUE(certs && certs->size() == 1);
  return certs && !certs->empty() ? certs->front() : Certificate();
}

class DravinRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two separate hierarchies, so a test can tell certificates of different origin apart.
    auto a = TestPki::Create();
    auto b = TestPki::Create();
    ASSERT_TRUE(a && b);
    a_ = std::move(*a);
    b_ = std::move(*b);
  }

  // Roots made over `tuf`, counting how often the client is asked for.
  std::unique_ptr<TufRoots> Over(std::shared_ptr<const FakeTuf> tuf) {
    // The lambda shares ownership of `tuf` but holds a bare pointer to the fixture, so the
    // TufRoots must not load after the fixture is gone.
    return std::make_unique<TufRoots>([this, tuf]() -> Result<std::shared_ptr<const tuf::TUF>> {
      ++client_calls_;
      return tuf;
    });
  }

  TestPki a_, b_;
  std::atomic<int> client_calls_{0};
};

TEST_F(DravinRootsTest, SortsTargetCertificatesIntoRootsAndIntermediates) {
  // The first target holds two certificates, intermediate before root, and the second one has an
  // expired status. Sorting therefore has to go by certificate and not by target, and the expired
  // target still has to count.
  auto tuf = std::make_shared<const FakeTuf>(std::vector<tuf::TargetFile>{
      {"dravin_v1.crt.pem", a_.intermediate().cert_pem + a_.root().cert_pem,
       tuf::StatusKind::kActive},
      {"other", b_.root().cert_pem, tuf::StatusKind::kExpired},
  });
  auto roots = Over(tuf);

  auto pool = roots->Get();
  ASSERT_TRUE(pool) << pool.error().message();
  ASSERT_EQ(pool->size(), 2u);
  // Roots keep the order of the targets they came from.
  EXPECT_EQ(pool->Certs()[0].Raw(), Parse(a_.root().cert_pem).Raw());
  EXPECT_EQ(pool->Certs()[1].Raw(), Parse(b_.root().cert_pem).Raw());

  auto intermediates = roots->GetIntermediates();
  ASSERT_TRUE(intermediates);
  ASSERT_EQ(intermediates->size(), 1u);
  EXPECT_EQ(intermediates->Certs()[0].Raw(), Parse(a_.intermediate().cert_pem).Raw());

  // Added to a pool the caller already holds.
  CertPool mine;
  mine.AddCert(Parse(b_.intermediate().cert_pem));
  ASSERT_TRUE(roots->GetIntermediatesWithCertPool(mine));
  // One certificate the caller had put in, plus the one loaded intermediate.
  EXPECT_EQ(mine.size(), 2u);

  EXPECT_EQ(tuf->usage_, tuf::UsageKind::kDravin);
  EXPECT_EQ(tuf->fallbacks_, (std::vector<std::string>{"dravin.crt.pem", "dravin_v1.crt.pem",
                                                        "dravin_intermediate_v1.crt.pem"}));
  // Three getter calls have run by now, on one load.
  EXPECT_EQ(client_calls_, 1);
}

TEST_F(DravinRootsTest, LoadErrorsAreKeptForEveryLaterCall) {
  struct Case {
    const char* name;
    Result<std::vector<tuf::TargetFile>> answer;
    std::string want;
  };
  const Case cases[] = {
      {"no fallback found",
       Fail(Error::New("no matching targets by custom metadata, fallbacks not found: "
                       "dravin.crt.pem, dravin_v1.crt.pem, dravin_intermediate_v1.crt.pem")),
       "error getting targets: no matching targets by custom metadata, fallbacks not found: "
       "dravin.crt.pem, dravin_v1.crt.pem, dravin_intermediate_v1.crt.pem"},
      {"no targets", std::vector<tuf::TargetFile>{}, "none of the Dravin roots have been found"},
      {"target not PEM",
       std::vector<tuf::TargetFile>{{"dravin.crt.pem", a_.root().cert_pem, tuf::StatusKind::kActive},
                                    {"bad", "not a certificate", tuf::StatusKind::kActive}},
       "error unmarshalling certificates: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the fixture, so it is reset for each case.
    client_calls_ = 0;
    auto roots = Over(std::make_shared<const FakeTuf>(c.answer));
    auto first = roots->Get();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().message().starts_with(c.want)) << first.error().message();
    // Asks for the other list on purpose: both getters must report the one stored error.
    auto again = roots->GetIntermediates();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().SameAs(first.error()));
    // Nothing half-loaded reaches a caller's pool.
    CertPool mine;
    EXPECT_FALSE(roots->GetWithCertPool(mine));
    EXPECT_TRUE(mine.empty());
    EXPECT_EQ(client_calls_, 1);
  }
}

TEST_F(DravinRootsTest, ClientFailureIsWrapped) {
  const Error cause = Error::New("updating metadata: expired");
  TufRoots roots([&]() -> Result<std::shared_ptr<const tuf::TUF>> { return Fail(cause); });
  auto pool = roots.Get();
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().message(), "initializing tuf: updating metadata: expired");
  // The wrapping must keep the cause reachable, not just its text.
  EXPECT_TRUE(pool.error().Is(cause));
}

TEST_F(DravinRootsTest, ConcurrentFirstCallersShareOneLoad) {
  auto roots = Over(std::make_shared<const FakeTuf>(
      std::vector<tuf::TargetFile>{{"dravin.crt.pem", a_.root().cert_pem, tuf::StatusKind::kActive}}));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Eight threads race for the first load. Each must see a complete pool of one root, whether it
  // ran the load or waited for it.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (auto pool = roots->Get(); pool && pool->size() == 1) ++ok;
    });
  }
  // Joined before the counters are read, so all eight results are in.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(client_calls_, 1);
}

TEST_F(DravinRootsTest, SelfIssuedIsByNameNotByFlag) {
  EXPECT_TRUE(IsSelfIssued(Parse(a_.root().cert_pem)));
  EXPECT_FALSE(IsSelfIssued(Parse(a_.intermediate().cert_pem)));
  // Only the common name is set, and no issuer is passed when issuing, so subject and issuer names
  // are equal. That alone must make this leaf count as self-issued.
  CertificateTemplate leaf;
  leaf.common_name = "self-signed leaf";
  auto self = TestPki::Issue(leaf, nullptr);
  ASSERT_TRUE(self);
  EXPECT_TRUE(IsSelfIssued(Parse(self->cert_pem)));
  EXPECT_FALSE(IsSelfIssued(Certificate()));
}

}  // namespace
}  // namespace varnel::dravinroots

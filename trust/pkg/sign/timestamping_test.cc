#include "trust/pkg/sign/timestamping.h"

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "testing/openssl_tsa.h"
#include "trust/tsa/verification.h"

namespace varnel::sign {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class TimestampAuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    tsa_ = std::move(*tsa);
  }

  TimestampAuthority Client(unsigned retries) {
    auto opts = std::make_shared<TimestampAuthorityOptions>();
    opts->URL = tsa_->url();
    opts->Retries = retries;
    return TimestampAuthority(opts);
  }

  // The answer checked as the verifier checks it: signed by the authority's
  // leaf under its root, over the SHA-256 of `signature`.
  Status Check(const std::string& answer, const std::string& signature) {
    tsa::TimestampResponseOptions o;
    o.TSACertificate = UnmarshalCertificatesFromPEM(tsa_->leaf_pem())->front();
    o.Roots = {UnmarshalCertificatesFromPEM(tsa_->root_pem())->front()};
    StringReader data(signature);
    auto ts = tsa::VerifyTimestampResponse(answer, data, o);
    if (!ts) return Fail(ts.error());
    return {};
  }

  std::unique_ptr<OpensslTsa> tsa_;
};

TEST_F(TimestampAuthorityTest, OpensslAnswersAreReturnedAsTheyCame) {
  auto client = Client(0);
  auto answer = client.GetTimestamp(Context::Background(), "signature bytes");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(Check(*answer, "signature bytes"));
  EXPECT_FALSE(Check(*answer, "other bytes"));
  const auto requests = tsa_->server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/timestamp");  // the URL itself, nothing added
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/timestamp-query");
  EXPECT_FALSE(requests[0].headers.find("User-Agent")->second.empty());
  EXPECT_EQ(client.options().Timeout, milliseconds(30000));

  // 201 is as good as 200.
  tsa_->SetFaults({.script = {}, .success_status = 201});
  auto created = client.GetTimestamp(Context::Background(), "signature bytes");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(Check(*created, "signature bytes"));
}

TEST_F(TimestampAuthorityTest, RetriesOverloadButNotRefusal) {
  // One 503, then the answer, after a one-second wait.
  tsa_->SetFaults({.script = {503}});
  auto start = Clock::now();
  auto answer = Client(1).GetTimestamp(Context::Background(), "sig");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_GE(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(tsa_->server().request_count(), 2u);

  // Three 503 answers with two retries: waits of 1 and 2 seconds, none
  // after the last attempt, whose answer is the error.
  tsa_->SetFaults({.script = {503, 503, 503}});
  start = Clock::now();
  auto failed = Client(2).GetTimestamp(Context::Background(), "sig");
  const auto took = Clock::now() - start;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "timestamp authority returned 503: scripted answer 503");
  EXPECT_EQ(tsa_->server().request_count(), 5u);
  EXPECT_GE(took, milliseconds(3000));
  EXPECT_LT(took, milliseconds(6500));  // a wait after the last attempt would add 4 s

  // A 400 is final.
  tsa_->SetFaults({.script = {400}});
  auto refused = Client(3).GetTimestamp(Context::Background(), "sig");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "timestamp authority returned 400: scripted answer 400");
  EXPECT_EQ(tsa_->server().request_count(), 6u);
  EXPECT_EQ(tsa_->answered(), 1);
}

TEST_F(TimestampAuthorityTest, CallersDeadlineEndsTheRun) {
  tsa_->SetFaults({.script = {503, 503, 503, 503}});
  const auto start = Clock::now();
  auto ctx = Context::Background().WithTimeout(milliseconds(300));
  auto r = Client(3).GetTimestamp(ctx, "sig");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDeadlineExceeded())) << r.error().message();
  EXPECT_LT(Clock::now() - start, milliseconds(2500));

  // A slow authority is cut off by the deadline too, not only a wait.
  tsa_->SetFaults({.script = {}, .success_status = 200, .delay = milliseconds(3000)});
  auto slow = Client(0).GetTimestamp(Context::Background().WithTimeout(milliseconds(300)), "sig");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(ErrDeadlineExceeded())) << slow.error().message();
}

TEST_F(TimestampAuthorityTest, AnswerForOtherDataIsRefused) {
  tsa_->SetFaults({.script = {}, .success_status = 200, .answer_other_data = true});
  auto r = Client(0).GetTimestamp(Context::Background(), "sig");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timestamp authority answered for other data");
  EXPECT_EQ(tsa_->answered(), 1);
}

TEST(TimestampRequest, IsTheDerOpensslReads) {
  auto der = TimestampRequest(std::string(32, '\x01'));
  ASSERT_TRUE(der) << der.error().message();
  // Fixed shape: SEQUENCE { 1, imprint { sha256, digest } } with nothing else.
  EXPECT_EQ(der->size(), 2u + 3u + 2u + 15u + 34u);
}

}  // namespace
}  // namespace varnel::sign

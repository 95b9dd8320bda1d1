/*
 * Runs the device, client-credentials and static-token logins through OIDConnect against a local
 * fake issuer, and checks subjects, messages, pauses and error texts. The fixture starts an issuer
 * for each test and offers a getter that records its lines and sleeps instead of printing and
 * waiting. One test uses the real waiting callback to see a deadline take effect, and one calls
 * CodeURL directly.
 */
#include "signing/pkg/oauthflow/device_flow.h"

#include <gtest/gtest.h>

#include "signing/pkg/oauthflow/client_credentials.h"
#include "signing/pkg/oauthflow/oidconnect.h"
#include "signing/pkg/oauthflow/static_token.h"
#include "testing/fake_oidc_issuer.h"

namespace varnel::oauthflow {
namespace {

class DeviceFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = FakeOidcIssuer::Start();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    issuer_ = std::move(*f);
  }
  // The callbacks capture this, so the getter must not outlive the fixture. The Sleeper returns at
  // once, so the recorded numbers are seconds asked for, not spent.
  DeviceFlowTokenGetter Getter() {
    DeviceFlowTokenGetter g;
    g.Issuer = issuer_->issuer();
    g.MessagePrinter = [this](const std::string& line) { lines_.push_back(line); };
    g.Sleeper = [this](const Context&, std::chrono::seconds d) {
      sleeps_.push_back(d.count());
      return true;
    };
    return g;
  }
  std::unique_ptr<FakeOidcIssuer> issuer_;
  std::vector<std::string> lines_;
  std::vector<int64_t> sleeps_;
};

TEST_F(DeviceFlowTest, PollsAtTheServersPace) {
  struct Case {
    const char* name;
    bool slow_down;
    int pending;
    int64_t interval;
    std::vector<int64_t> sleeps;
  };
  // One sleep is expected for each poll that brings no token. With "slow down" and interval 5 that
  // is 5 + 10 = 15, then 5 for the pending poll; the huge interval becomes 300, hence 310 and then
  // 300.
  const Case cases[] = {
      {"slow down then pending", true, 1, 5, {15, 5}},
      {"no interval given", false, 2, 0, {5, 5}},
      {"at once", false, 0, 3, {}},
      // A server-chosen interval is cut down to the longest wait the client
      // accepts (five minutes) instead of overflowing the clock.
      {"huge interval clamped", true, 1, 99999999999, {310, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets all three pacing fields, so no row depends on what the one before it left
    // behind.
    issuer_->Configure([&](FakeOidcSettings& s) {
      s.slow_down_first = c.slow_down;
      s.pending_polls = c.pending;
      s.interval = c.interval;
      s.alg = "ES384";
    });
    // Both vectors belong to the fixture: without clearing, the second row would see six lines
    // instead of three.
    lines_.clear();
    sleeps_.clear();
    // Getter() builds a new object for each row, so its endpoint cache starts empty.
    auto got = OIDConnect(Context::Background(), issuer_->issuer(), "bramwick", "", "", Getter());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Subject, "user@example.com");
    EXPECT_EQ(sleeps_, c.sleeps);
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0], "Enter the verification code \"ABCD-EFGH\" in your browser at: \"" +
                             issuer_->issuer() + "/activate?user_code=ABCD-EFGH\"");
    EXPECT_EQ(lines_[1], "Code will be valid for 300 seconds");
    EXPECT_EQ(lines_[2], "Token received!");
  }
}

TEST_F(DeviceFlowTest, ErrorAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"access_denied", "error obtaining token: \"access_denied\""},
      {"expired_token", "error obtaining token: \"expired_token\""},
      {"server_error", "unexpected error in device flow: \"server_error\""},
      // The server's text never reaches the terminal raw.
      {"bad\x1b[2J\nline", "unexpected error in device flow: \"bad\\x1b[2J\\nline\""},
  };
  for (const auto& [code, want] : cases) {
    issuer_->Configure([&](FakeOidcSettings& s) { s.device_error = code; });
    auto got = OIDConnect(Context::Background(), issuer_->issuer(), "bramwick", "", "", Getter());
    ASSERT_FALSE(got.has_value());
    // The whole message is compared, so the escape byte and the newline must show up as backslash
    // sequences.
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST_F(DeviceFlowTest, StopsAtTheRunsDeadline) {
  issuer_->Configure([](FakeOidcSettings& s) {
    s.pending_polls = 1000;
    s.interval = 1;
  });
  // The real Sleeper is used, so this test takes real time. With a one-second interval, the
  // 1.5-second limit falls in about the second wait, while 1000 pending polls would take over 16
  // minutes.
  DeviceFlowTokenGetter g = NewDeviceFlowTokenGetterForIssuer(issuer_->issuer());
  auto start = Clock::now();
  auto got = OIDConnect(Context::Background().WithTimeout(std::chrono::milliseconds(1500)),
                        issuer_->issuer(), "bramwick", "", "", g);
  ASSERT_FALSE(got.has_value());
  // GetIDToken puts "device flow:" in front of the context's error, so the cause is tested rather
  // than the text.
  EXPECT_TRUE(got.error().Is(ErrDeadlineExceeded())) << got.error().message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(DeviceFlowTest, CodeURLChecksTheIssuerExactly) {
  DeviceFlowTokenGetter g = Getter();
  // One trailing slash is enough to make it a different issuer.
  g.Issuer = issuer_->issuer() + "/";
  auto got = g.CodeURL(Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "oidc: issuer did not match the issuer returned by provider, expected \"" +
                issuer_->issuer() + "/\" got \"" + issuer_->issuer() + "\"");
}

TEST_F(DeviceFlowTest, ClientCredentials) {
  DefaultFlowClientCredentials cc;
  cc.Issuer = issuer_->issuer();
  auto got = OIDConnect(Context::Background(), issuer_->issuer(), "bramwick", "client-secret", "",
                        cc);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Subject, "user@example.com");

  // A new object has an empty endpoint cache, so this login runs discovery again.
  DefaultFlowClientCredentials fresh;
  fresh.Issuer = issuer_->issuer();
  got = OIDConnect(Context::Background(), issuer_->issuer(), "bramwick", "wrong", "", fresh);
  ASSERT_FALSE(got.has_value());
  // The JSON body appears quoted, which is why its own quotes are escaped.
  EXPECT_EQ(got.error().message(),
            "401 Unauthorized: \"{\\\"error\\\":\\\"invalid_client\\\"}\"");
}

TEST_F(DeviceFlowTest, StaticTokenNeedsNoNetwork) {
  for (const char* alg : {"HS256", "RS256", "ES512", "EdDSA"}) {
    auto token = issuer_->Mint(R"({"sub":"robot"})", alg);
    ASSERT_TRUE(token.has_value());
    // The issuer URL differs from the fake's address, and the fake's request count must still be
    // zero at the end; issuer_ serves only to mint the tokens.
    auto got = OIDConnect(Context::Background(), "http://127.0.0.1:1", "", "", "",
                          StaticTokenGetter(*token));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Subject, "robot");
    EXPECT_EQ(got->RawString, *token);
  }
  EXPECT_EQ(issuer_->server().request_count(), 0u);
  // A string that is not a token has to be refused, not passed on as one.
  EXPECT_FALSE(OIDConnect(Context::Background(), "", "", "", "", StaticTokenGetter("secret"))
                   .has_value());
}

}  // namespace
}  // namespace varnel::oauthflow

/*
 * Checks the choice of a login flow and the running of flows against a fake OIDC issuer. The
 * choice tests pass the terminal flag directly and capture standard error to see which notices
 * appear. The public-service statement is guarded once per process, so the tests share that state
 * and their order matters. The browser login is chosen here but not run.
 */
#include "internal/auth/flow.h"

#include <gtest/gtest.h>

#include "internal/privacy/statement_once.h"
#include "testing/fake_oidc_issuer.h"

namespace varnel::auth {
namespace {

const Context kCtx = Context::Background();

// The calls with a terminal also give a flow or a token, so the statement is not shown here and is
// left for the next test to see.
TEST(ChooseOAuthFlow, Choices) {
  EXPECT_EQ(*ChooseOAuthFlow(kCtx, "browser", "tok", false, true), "browser");
  EXPECT_EQ(*ChooseOAuthFlow(kCtx, "", "tok", false, true), "token");

  testing::internal::CaptureStderr();
  auto got = ChooseOAuthFlow(kCtx, "", "", false, false);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "device");
  EXPECT_EQ(err, "Non-interactive mode detected, using device flow.\n");
}

// Needs a process in which the statement has not run yet: any earlier use of the guard would leave
// the first capture empty and fail the text checks.
TEST(ChooseOAuthFlow, StatementShownOncePerProcess) {
  testing::internal::CaptureStderr();
  auto first = ChooseOAuthFlow(kCtx, "", "", /*skip_confirmation=*/true, true);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "normal");
  EXPECT_NE(err.find("https://bramwick.dev/terms-of-use"), std::string::npos);
  EXPECT_NE(err.find("By typing 'y', you attest that (1) you are not submitting the personal "
                     "data of any other person; and (2) you understand and agree to the "
                     "statement and the Agreement terms at the URLs listed above.\n"),
            std::string::npos);

  // Later logins, and the log upload's statement, run nothing more.
  testing::internal::CaptureStderr();
  // Confirmation is not skipped this time, so a statement that ran again would print its text and
  // break the check for empty output below.
  auto second = ChooseOAuthFlow(kCtx, "", "", /*skip_confirmation=*/false, true);
  bool upload_statement_ran = false;
  privacy::StatementOnce().Do([&] { upload_statement_ran = true; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "normal");
  EXPECT_FALSE(upload_statement_ran);
}

// The unknown flow comes first because the request count must still be zero; the later logins use
// the same issuer.
TEST(AuthenticateCaller, Flows) {
  auto f = FakeOidcIssuer::Start();
  ASSERT_TRUE(f.has_value());
  auto& issuer = **f;

  auto unknown = AuthenticateCaller(kCtx, "browser", "", issuer.issuer(), "bramwick", "", "");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unsupported oauth flow: browser");
  EXPECT_EQ(issuer.server().request_count(), 0u);

  // The subject must come out of the token's own "sub" claim, here "ci-robot", and the raw token
  // must come back unchanged.
  auto minted = issuer.Mint(R"({"sub":"ci-robot"})", "ES256");
  ASSERT_TRUE(minted.has_value());
  auto token = AuthenticateCaller(kCtx, "token", *minted, issuer.issuer(), "", "", "");
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->Subject, "ci-robot");
  EXPECT_EQ(token->Token, *minted);

  // No token is given, so the subject expected here is one the fake issuer supplies.
  auto cc = AuthenticateCaller(kCtx, "client_credentials", "", issuer.issuer(), "bramwick",
                               "client-secret", "");
  ASSERT_TRUE(cc.has_value()) << cc.error().message();
  EXPECT_EQ(cc->Subject, "user@example.com");

  // The device flow prints its code and address to standard error, which is captured so that the
  // prompt can be checked after the login ends.
  testing::internal::CaptureStderr();
  auto device = AuthenticateCaller(kCtx, "device", "", issuer.issuer(), "bramwick", "", "");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(device.has_value()) << device.error().message();
  EXPECT_NE(err.find("Enter the verification code \"ABCD-EFGH\" in your browser at: \""),
            std::string::npos);
}

}  // namespace
}  // namespace varnel::auth

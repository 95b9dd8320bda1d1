/*
 * Runs RetrieveIDToken against a local fake issuer, once down the login path and once with a given
 * token. The login test reuses one options object and changes it step by step, so each block
 * depends on what the earlier ones left there. Error prefixes show which step failed.
 */
#include "internal/auth/retrieve.h"

#include <gtest/gtest.h>

#include "testing/fake_oidc_issuer.h"

namespace varnel::auth {
namespace {

TEST(RetrieveIDToken, LoginAtTheSelectedIssuer) {
  auto f = FakeOidcIssuer::Start();
  ASSERT_TRUE(f.has_value());
  auto& issuer = **f;
  const auto now = std::chrono::system_clock::now();
  providers::Registry none;

  RetrieveIDTokenOpts opts;
  opts.AuthFlow = "client_credentials";
  opts.OIDCClientID = "bramwick";
  opts.OIDCClientSecret = "client-secret";
  // Only the middle entry fits: the first ended 24 hours ago and the last speaks API version 2,
  // while the program speaks 1. Port 1 addresses would make a wrong choice fail at login.
  opts.OIDCServices = {
      {"http://127.0.0.1:1/expired", 1, now - std::chrono::hours(48), now - std::chrono::hours(24),
       "old"},
      {issuer.issuer(), 1, now - std::chrono::hours(1), std::nullopt, "current"},
      {"http://127.0.0.1:1/v2", 2, now - std::chrono::hours(1), std::nullopt, "future-api"},
  };
  auto got = RetrieveIDToken(Context::Background(), none, opts, false);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_NE(got->find('.'), std::string::npos);

  // Removes the fitting entry, leaving the expired one and the version 2 one.
  opts.OIDCServices.erase(opts.OIDCServices.begin() + 1);
  got = RetrieveIDToken(Context::Background(), none, opts, false);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with(
      "selecting OIDC issuer: no matching service found for API versions [1] and current time "))
      << got.error().message();

  // An entry without start or end time counts as valid now, so selection succeeds and the wrong
  // secret is what fails.
  opts.OIDCServices = {{issuer.issuer(), 1, std::nullopt, std::nullopt, ""}};
  opts.OIDCClientSecret = "wrong";
  got = RetrieveIDToken(Context::Background(), none, opts, false);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("authenticating caller: 401 Unauthorized"));

  // The flow name passes the flow choice and is refused only when the caller is authenticated, as
  // the prefix shows.
  opts.AuthFlow = "browser";
  got = RetrieveIDToken(Context::Background(), none, opts, false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "authenticating caller: unsupported oauth flow: browser");
}

TEST(RetrieveIDToken, GivenTokenEndsTheSearch) {
  auto f = FakeOidcIssuer::Start();
  ASSERT_TRUE(f.has_value());
  auto token = (*f)->Mint(R"({"sub":"x"})", "RS256");
  ASSERT_TRUE(token.has_value());
  RetrieveIDTokenOpts opts;
  opts.IDToken = *token;
  auto got = RetrieveIDToken(Context::Background(), providers::Registry(), opts, false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *token);

  // A path that cannot be read ends the call; no login is tried.
  opts.IDToken = "/nonexistent/token";
  got = RetrieveIDToken(Context::Background(), providers::Registry(), opts, false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "reading ID token: getting id token: reading token file: No such file or directory");
}

}  // namespace
}  // namespace varnel::auth

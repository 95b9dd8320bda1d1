#include "signing/pkg/oauthflow/provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_oidc_issuer.h"

namespace varnel::oauthflow {
namespace {

// "exp" comes from a token whose signature is not yet checked, so values far
// outside what a clock can hold must be judged, not overflow.
TEST(VerifyIDTokenTest, ExpiryOutsideTheClockRange) {
  auto issuer = FakeOidcIssuer::Start();
  ASSERT_TRUE(issuer) << issuer.error().message();
  const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(30));
  auto provider = DiscoverProvider(ctx, (*issuer)->issuer());
  ASSERT_TRUE(provider) << provider.error().message();

  struct Case {
    const char* name;
    std::string exp;
    std::string want_error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"past_year_2262", "189345525000", ""},
      {"huge", "1e300", ""},
      {"before_year_one", "-1e300", "oidc: token is expired (Token Expiry: -1e300)"},
      {"epoch", "0", "oidc: token is expired (Token Expiry: 1970-01-01 00:00:00 +0000 UTC)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string claims = R"({"iss":")" + (*issuer)->issuer() +
                               R"(","aud":"bramwick","sub":"s","exp":)" + c.exp + "}";
    auto token = (*issuer)->Mint(claims, "ES256");
    ASSERT_TRUE(token) << token.error().message();
    auto got = VerifyIDToken(ctx, *provider, *token, "bramwick");
    if (c.want_error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace varnel::oauthflow

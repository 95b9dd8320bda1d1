/*
 * Checks the subject rule with a table of claims objects, each row giving either the expected
 * subject or the exact error text, and then the refusal of a token without claims. The JSON is
 * passed in directly, so no provider or network takes part.
 */
#include "signing/pkg/oauthflow/claims.h"

#include <gtest/gtest.h>

namespace varnel::oauthflow {
namespace {

TEST(SubjectFromUnverifiedToken, Rules) {
  struct Case {
    const char* name;
    const char* claims;
    const char* subject;  // null: error
    const char* error;
  };
  const Case cases[] = {
      {"verified email", R"({"email":"a@b.c","email_verified":true,"sub":"s"})", "a@b.c", ""},
      {"verified as text True", R"({"email":"a@b.c","email_verified":"True"})", "a@b.c", ""},
      {"verified as text true", R"({"email":"a@b.c","email_verified":"true"})", "a@b.c", ""},
      {"unverified email beats sub", R"({"email":"a@b.c","email_verified":false,"sub":"s"})",
       nullptr, "not verified by identity provider"},
      {"verified absent", R"({"email":"a@b.c","sub":"s"})", nullptr,
       "not verified by identity provider"},
      {"only sub", R"({"sub":"s"})", "s", ""},
      {"empty email falls to sub", R"({"email":"","sub":"s"})", "s", ""},
      {"nothing", R"({})", nullptr, "no subject found in claims"},
      {"number as boolean", R"({"email":"a@b.c","email_verified":1})", nullptr,
       "invalid value for boolean"},
      {"null as boolean", R"({"sub":"s","email_verified":null})", nullptr,
       "invalid value for boolean"},
      {"other text as boolean", R"({"sub":"s","email_verified":"yes"})", nullptr,
       "invalid value for boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SubjectFromUnverifiedToken(c.claims);
    // A null subject marks an error row. The ASSERT forms stop the test before a value is read
    // from a failed result, or an error from a good one.
    if (c.subject != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.subject);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // Truncated JSON must fail, but the parser's wording is not pinned.
  EXPECT_FALSE(SubjectFromUnverifiedToken("{").has_value());
}

TEST(SubjectFromToken, NeedsClaims) {
  // A default token has an empty payload, which is refused before any parsing.
  auto got = SubjectFromToken(VerifiedIDToken{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "oidc: claims not set");
}

}  // namespace
}  // namespace varnel::oauthflow

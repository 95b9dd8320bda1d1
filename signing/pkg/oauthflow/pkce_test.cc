/*
 * Checks how NewPKCE chooses a method and derives its values, and what the login success page
 * contains. The first test runs a table of discovery documents through NewPKCE, comparing printed
 * notices, errors and the challenge; the second looks for fragments in both variants of the page.
 */
#include "signing/pkg/oauthflow/pkce.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "internal/encoding/encoding.h"
#include "signing/pkg/oauthflow/success_page.h"

namespace varnel::oauthflow {
namespace {

// The methods text is pasted in unquoted, so it must itself be valid JSON, such as ["S256"] or [].
Provider WithMethods(const std::string& methods_json, const std::string& auth =
                                                          "https://issuer.example/auth") {
  Provider p;
  p.authorization_endpoint = auth;
  p.raw_document = R"({"code_challenge_methods_supported":)" + methods_json + "}";
  return p;
}

TEST(NewPKCE, MethodChoice) {
  struct Case {
    const char* name;
    std::string methods;
    std::string auth;
    bool ok;
    // The exact standard output expected; empty means that nothing may be printed.
    std::string printed;
  };
  const Case cases[] = {
      {"S256", R"(["S256"])", "https://issuer.example/auth", true, ""},
      {"unknown then S256", R"(["S512","S256"])", "https://issuer.example/auth", true,
       "Unsupported code challenge method in list: 'S512'"},
      {"S256 then unknown", R"(["S256","S512"])", "https://issuer.example/auth", true, ""},
      {"plain only", R"(["plain"])", "https://issuer.example/auth", false, ""},
      {"azure with none", "[]", "https://login.microsoftonline.com/tenant/oauth2/v2.0/authorize",
       true, ""},
      {"azure lookalike", "[]", "https://login.microsoftonline.com.evil.example/authorize", false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Provider p = WithMethods(c.methods, c.auth);
    // Googletest allows one stdout capture at a time, so the capture must be read back before the
    // next case starts.
    testing::internal::CaptureStdout();
    auto got = NewPKCE(&p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    if (!c.ok) {
      ASSERT_FALSE(got.has_value());
      // The error quotes the authorization endpoint, which is why it is built from the case's own
      // URL.
      EXPECT_EQ(got.error().message(), "PKCE is not supported by OIDC provider '" + c.auth + "'");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Method, "S256");
    EXPECT_EQ(got->Value.size(), 64u);
    unsigned char d[SHA256_DIGEST_LENGTH];
    // The digest is recomputed with OpenSSL directly rather than through signature::Digest, so a
    // mistake in that wrapper would show up here.
    SHA256(reinterpret_cast<const unsigned char*>(got->Value.data()), got->Value.size(), d);
    EXPECT_EQ(got->Challenge, Base64Encode(std::string_view(reinterpret_cast<char*>(d), sizeof d),
                                           Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded));
    // FormValues is a vector, so this comparison also fixes the order of the two parameters.
    EXPECT_EQ(got->AuthURLOpts(),
              (FormValues{{"code_challenge_method", "S256"}, {"code_challenge", got->Challenge}}));
  }
  auto none = NewPKCE(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "oidc: claims not set");
}

TEST(SuccessPage, PlainAndAutoClose) {
  auto plain = GetInteractiveSuccessHTML(false, 10);
  ASSERT_TRUE(plain.has_value());
  EXPECT_NE(plain->find("You may now close this page."), std::string::npos);
  EXPECT_EQ(plain->find("<script"), std::string::npos);
  // Together with the missing script, this checks that the plain page loads no source over HTTP.
  EXPECT_EQ(plain->find("src=\"http"), std::string::npos);

  auto closing = GetInteractiveSuccessHTML(true, 7);
  ASSERT_TRUE(closing.has_value());
  // A timeout of 7 must appear in the script as the starting count; the other fragments are its
  // fixed texts and the closing call.
  for (const char* part : {"id=\"autoclose\"", "You may now close this page.", "var count = 7;",
                           "This page will close automatically in ", " seconds...",
                           "This page will close now, thank you!", "window.close()"}) {
    EXPECT_NE(closing->find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace varnel::oauthflow

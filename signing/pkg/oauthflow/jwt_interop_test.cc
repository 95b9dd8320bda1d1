// Interoperability with an independent JOSE implementation (Debian's
// python3-jwt): its tokens verify with our code, and the tokens of our test
// issuer verify in it. Skipped when the module is not installed.
#include <gtest/gtest.h>

#include "internal/json/json.h"
#include "signing/pkg/oauthflow/jose.h"
#include "testing/fake_oidc_issuer.h"
#include "testing/tool.h"

namespace varnel::oauthflow {
namespace {

// The absolute path keeps another python3 found earlier in PATH from being used, as it might not
// see the system's modules. Each run is limited to 60 seconds.
ToolResult Python(const std::vector<std::string>& args, std::string_view stdin_data = {}) {
  return RunTool("/usr/bin/python3", args, stdin_data, std::chrono::seconds(60));
}

class JwtInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = Python({"-c", "import jwt"});
    // Skipping in SetUp keeps the test body from running at all.
    if (!probe.ok) GTEST_SKIP() << "python3-jwt is not installed";
  }
};

TEST_F(JwtInterop, PythonTokensVerifyHere) {
  auto minted = Python({"jwt_interop.py", "mint"});
  ASSERT_TRUE(minted.ok) << minted.err;
  auto doc = ParseJson(minted.out);
  ASSERT_TRUE(doc.has_value());
  // ParseJwks takes text, so the set is written out again from the parsed document.
  auto keys = ParseJwks(WriteJson(*doc->Find("jwks")));
  ASSERT_TRUE(keys.has_value()) << keys.error().message();
  const JsonValue* tokens = doc->Find("tokens");
  ASSERT_NE(tokens, nullptr);
  // Pins the number of tokens; with an empty object the loop below would pass without checking
  // anything.
  ASSERT_EQ(tokens->members().size(), 7u);
  for (const auto& [alg, token] : tokens->members()) {
    SCOPED_TRACE(alg);
    auto jws = ParseCompactJws(token.text(), kAsymmetricJwsAlgorithms);
    ASSERT_TRUE(jws.has_value()) << jws.error().message();
    // Starts false, so a token whose kid matches none of the keys fails the test.
    bool verified = false;
    for (const auto& k : *keys) {
      if (k.kid == jws->kid) verified = VerifyJwsSignature(*jws, k.key).has_value();
    }
    EXPECT_TRUE(verified);
  }
}

TEST_F(JwtInterop, OurTokensVerifyThere) {
  auto issuer = FakeOidcIssuer::Start();
  ASSERT_TRUE(issuer.has_value());
  JsonValue items = JsonValue::Array();
  for (const char* alg : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384",
                          "ES512", "EdDSA"}) {
    auto token = (*issuer)->Mint(R"({"sub":"varnel"})", alg);
    // The key travels as PEM beside each token, so the Python side does not need our key-set
    // format.
    auto pem = (*issuer)->PublicKeyPem(alg);
    ASSERT_TRUE(token.has_value() && pem.has_value());
    items.Push(JsonValue::Object({{"alg", JsonValue::String(alg)},
                                  {"token", JsonValue::String(*token)},
                                  {"pem", JsonValue::String(*pem)}}));
  }
  auto checked = Python({"jwt_interop.py", "verify"}, WriteJson(items));
  ASSERT_TRUE(checked.ok) << checked.err;
  // Comparing the entire output catches a token that was left out as well as one that failed. The
  // lines are expected in the order in which the items were pushed.
  EXPECT_EQ(checked.out,
            "RS256 ok\nRS384 ok\nRS512 ok\nPS256 ok\nPS384 ok\nPS512 ok\nES256 ok\nES384 ok\n"
            "ES512 ok\nEdDSA ok\n");
}

}  // namespace
}  // namespace varnel::oauthflow

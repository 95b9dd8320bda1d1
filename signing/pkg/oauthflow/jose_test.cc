/*
 * Checks token parsing, key-set parsing and signature verification with tokens minted by the fake
 * issuer. One issuer and its parsed key set are created for the whole suite and shared by the
 * tests, which only read the keys and make their changes on copies of a parsed token.
 */
#include "signing/pkg/oauthflow/jose.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "signing/pkg/oauthflow/static_token.h"
#include "testing/fake_oidc_issuer.h"

namespace varnel::oauthflow {
namespace {

class JoseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = FakeOidcIssuer::Start();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    // Suite-wide state has to be static, so ownership moves to raw pointers that TearDownTestSuite
    // deletes.
    issuer_ = f->release();
    auto keys = ParseJwks(issuer_->Jwks());
    ASSERT_TRUE(keys.has_value()) << keys.error().message();
    keys_ = new std::vector<JsonWebKey>(std::move(*keys));
  }
  static void TearDownTestSuite() {
    delete issuer_;
    delete keys_;
  }
  // An unknown kid gives an entry without a key; it is static so that the returned reference stays
  // valid.
  static const JsonWebKey& Key(std::string_view kid) {
    for (const auto& k : *keys_) {
      if (k.kid == kid) return k;
    }
    static JsonWebKey none;
    return none;
  }
  static FakeOidcIssuer* issuer_;
  static std::vector<JsonWebKey>* keys_;
};
FakeOidcIssuer* JoseTest::issuer_ = nullptr;
std::vector<JsonWebKey>* JoseTest::keys_ = nullptr;

TEST_F(JoseTest, JwksSkipsSymmetricKeys) {
  // The five are the kids used in the next test: rsa, p256, p384, p521 and ed25519.
  ASSERT_EQ(keys_->size(), 5u);
  for (const auto& k : *keys_) EXPECT_NE(k.kid, "hmac");
}

TEST_F(JoseTest, EveryAsymmetricAlgorithmVerifiesAndTamperingIsCaught) {
  struct Case {
    std::string alg, kid, wrong_kid;
  };
  // The wrong key is mostly of another family, but ES256 and ES384 are each paired with the
  // other's curve, which covers the curve check too.
  const Case cases[] = {
      {"RS256", "rsa", "p256"},   {"RS384", "rsa", "p384"},     {"RS512", "rsa", "ed25519"},
      {"PS256", "rsa", "p256"},   {"PS384", "rsa", "p384"},     {"PS512", "rsa", "p521"},
      {"ES256", "p256", "p384"},  {"ES384", "p384", "p256"},    {"ES512", "p521", "rsa"},
      {"EdDSA", "ed25519", "rsa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg);
    auto token = issuer_->Mint(R"({"sub":"x"})", c.alg);
    ASSERT_TRUE(token.has_value());
    auto jws = ParseCompactJws(*token, kAsymmetricJwsAlgorithms);
    ASSERT_TRUE(jws.has_value()) << jws.error().message();
    EXPECT_EQ(jws->kid, c.kid);
    EXPECT_TRUE(VerifyJwsSignature(*jws, Key(c.kid).key).has_value());
    EXPECT_FALSE(VerifyJwsSignature(*jws, Key(c.wrong_kid).key).has_value());

    Jws tampered = *jws;
    tampered.signing_input += "x";
    EXPECT_FALSE(VerifyJwsSignature(tampered, Key(c.kid).key).has_value());
    Jws bad_sig = *jws;
    // Changing a bit in the middle keeps the length, so the size check still passes. For ES256 the
    // signature is 64 bytes and index 32 is the first byte of s.
    bad_sig.signature[bad_sig.signature.size() / 2] ^= 0x01;
    EXPECT_FALSE(VerifyJwsSignature(bad_sig, Key(c.kid).key).has_value());
  }
}

TEST_F(JoseTest, ParseRefusesMalformedAndUnlistedAlgorithms) {
  auto hs = issuer_->Mint(R"({"sub":"x"})", "HS256");
  ASSERT_TRUE(hs.has_value());
  // The same HS256 token is refused under one list and accepted under the other. Parsing does not
  // look at the signature, so acceptance here says nothing about its validity.
  EXPECT_FALSE(ParseCompactJws(*hs, kAsymmetricJwsAlgorithms).has_value());
  EXPECT_TRUE(ParseCompactJws(*hs, kAllowedSignatureAlgorithms).has_value());

  const std::string none_header =
      Base64Encode(R"({"alg":"none"})", Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  const std::string secret = "not-a-jwt-but-a-secret";
  // In order: an unlisted algorithm with an empty signature, text without dots, one dot, three
  // dots, and a header that is not base64.
  const std::string cases[] = {
      none_header + ".e30.",
      secret,
      "a.b",
      "a.b.c.d",
      "!!!.e30.AA",
  };
  for (const auto& c : cases) {
    auto got = ParseCompactJws(c, kAllowedSignatureAlgorithms);
    ASSERT_FALSE(got.has_value()) << c;
    EXPECT_EQ(got.error().message().find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace varnel::oauthflow

#include "pkg/varnel/keys/key_generation.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using signature::Curve;
using signature::KeyFamily;

TEST(KeyGenerationTest, KeysFollowTheRow) {
  auto fallback = GeneratePrivateKeyWithAlgorithm();
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ(fallback->family(), KeyFamily::kECDSA);
  EXPECT_EQ(fallback->curve(), Curve::kP256);

  struct Case {
    signature::PublicKeyDetails algorithm;
    KeyFamily family;
    Curve curve;
    int bits;
  };
  const Case cases[] = {
      {signature::PublicKeyDetails::PKIX_ECDSA_P384_SHA_384, KeyFamily::kECDSA, Curve::kP384, 384},
      {signature::PublicKeyDetails::PKIX_ECDSA_P521_SHA_512, KeyFamily::kECDSA, Curve::kP521, 521},
      {signature::PublicKeyDetails::PKIX_ED25519_PH, KeyFamily::kEd25519, Curve::kNone, 256},
      {signature::PublicKeyDetails::PKIX_RSA_PSS_2048_SHA256, KeyFamily::kRSA, Curve::kNone, 2048},
  };
  for (const auto& c : cases) {
    auto row = signature::GetAlgorithmDetails(c.algorithm);
    ASSERT_TRUE(row);
    auto key = GeneratePrivateKeyWithAlgorithm(*row);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->family(), c.family) << row->GetFlagValue();
    EXPECT_EQ(key->curve(), c.curve) << row->GetFlagValue();
    EXPECT_EQ(key->bits(), c.bits) << row->GetFlagValue();
  }
}

TEST(KeyGenerationTest, SupportedAlgorithmsAreSortedFlagValues) {
  EXPECT_EQ(SupportedKeyDetails().size(), 6u);
  EXPECT_EQ(SupportedKeyDetails()[0].GetSignatureAlgorithm(),
            signature::PublicKeyDetails::PKIX_ECDSA_P256_SHA_256);
  EXPECT_EQ(GetSupportedAlgorithms(),
            (std::vector<std::string>{"ecdsa-sha2-256-nistp256", "ecdsa-sha2-384-nistp384",
                                      "ecdsa-sha2-512-nistp521", "rsa-sign-pkcs1-2048-sha256",
                                      "rsa-sign-pkcs1-3072-sha256", "rsa-sign-pkcs1-4096-sha256"}));
}

}  // namespace
}  // namespace varnel

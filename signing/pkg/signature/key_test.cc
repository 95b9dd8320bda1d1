/*
 * Checks the key values against keys made by openssl and against a published Ed25519 vector. The
 * first test generates one key per family, curve or size, loads both halves from PEM files and
 * compares what the accessors report. The second builds keys from raw bytes, then shortens or
 * alters them to reach the refusals.
 */
#include "signing/pkg/signature/key.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace varnel::signature {
namespace {

TEST(KeyTest, FamiliesCurvesAndSizesOfOpenSSLKeys) {
  TempDir dir;
  struct Case {
    std::string args;
    KeyFamily family;
    Curve curve;
    int bits;
  } cases[] = {
      {"-algorithm EC -pkeyopt ec_paramgen_curve:P-224", KeyFamily::kECDSA, Curve::kP224, 224},
      {"-algorithm EC -pkeyopt ec_paramgen_curve:P-256", KeyFamily::kECDSA, Curve::kP256, 256},
      {"-algorithm EC -pkeyopt ec_paramgen_curve:P-384", KeyFamily::kECDSA, Curve::kP384, 384},
      {"-algorithm EC -pkeyopt ec_paramgen_curve:P-521", KeyFamily::kECDSA, Curve::kP521, 521},
      {"-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1", KeyFamily::kECDSA, Curve::kOther,
       256},
      {"-algorithm RSA -pkeyopt rsa_keygen_bits:2048", KeyFamily::kRSA, Curve::kNone, 2048},
      {"-algorithm ED25519", KeyFamily::kEd25519, Curve::kNone, 256},
      {"-algorithm X25519", KeyFamily::kUnsupported, Curve::kNone, 253},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case overwrites the same two files, so both halves have to be loaded before the next
    // case begins.
    std::string path = dir.File("k.pem");
    ASSERT_TRUE(GenerateKey(c.args, path));
    PrivateKey priv = LoadPrivateKeyPEM(path);
    ASSERT_FALSE(priv.empty());
    EXPECT_EQ(priv.family(), c.family);
    EXPECT_EQ(priv.curve(), c.curve);
    EXPECT_EQ(priv.bits(), c.bits);
    // X25519 only agrees on shared secrets, so it loads but cannot sign; secp256k1 can sign
    // although its curve is kOther.
    EXPECT_EQ(priv.CanSign(), c.family != KeyFamily::kUnsupported);
    ASSERT_TRUE(WritePublicKeyPEM(path, dir.File("p.pem")));
    PublicKey pub = LoadPublicKeyPEM(dir.File("p.pem"));
    EXPECT_TRUE(pub.Equal(priv.Public()));
    EXPECT_EQ(pub.family(), c.family);
  }
}

TEST(KeyTest, Ed25519RawForms) {
  // RFC 8032, section 7.1, TEST 1.
  std::string seed =
      HexDecode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60").value();
  std::string pub =
      HexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a").value();
  PrivateKey priv = PrivateKey::Ed25519FromBytes(seed + pub);
  ASSERT_TRUE(priv.valid());
  EXPECT_EQ(priv.Public().Ed25519Bytes(), pub);
  auto pk = PublicKey::Ed25519FromBytes(pub);
  ASSERT_TRUE(pk.has_value());
  EXPECT_TRUE(pk->Equal(priv.Public()));

  // With 63 of 64 bytes the key cannot be used, yet it keeps its family and the given size, so a
  // loader can report them.
  PrivateKey short_key = PrivateKey::Ed25519FromBytes((seed + pub).substr(0, 63));
  EXPECT_FALSE(short_key.valid());
  EXPECT_EQ(short_key.ed25519_size(), 63u);
  EXPECT_EQ(short_key.family(), KeyFamily::kEd25519);

  std::string wrong_pub = pub;
  // One changed bit is enough: the public half no longer matches the one derived from the seed.
  wrong_pub[0] ^= 1;
  EXPECT_FALSE(PrivateKey::Ed25519FromBytes(seed + wrong_pub).valid());
  EXPECT_FALSE(PublicKey::Ed25519FromBytes(pub.substr(1)).has_value());
}

}  // namespace
}  // namespace varnel::signature

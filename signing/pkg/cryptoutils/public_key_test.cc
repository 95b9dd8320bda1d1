/*
 * Checks reading, writing, identifying and comparing public keys against key files from the test
 * data. Key() gives the later tests a parsed key, while the round-trip and failure tests call the
 * reader directly to look at its result. Several failing inputs are built by altering the bytes of
 * a good key, and errors are compared as text, so a changed wording in the library fails here.
 */
#include "signing/pkg/cryptoutils/public_key.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "testing/test_files.h"

namespace varnel {
namespace {

using signature::KeyFamily;
using testfiles::ReadTestdata;

// A failed read is recorded with EXPECT_TRUE because the ASSERT_ macros need a function returning
// void. The calling test then goes on with an empty key.
signature::PublicKey Key(const std::string& file) {
  auto key = UnmarshalPEMToPublicKey(ReadTestdata(file));
  EXPECT_TRUE(key) << file << ": " << (key ? "" : key.error().message());
  return key ? *key : signature::PublicKey();
}

TEST(PublicKeyTest, PemRoundTripForEveryKind) {
  // The common layouts are read and written directly, the others (RSA, a
  // compressed point, explicit curve parameters) by OpenSSL: both give back
  // what the openssl CLI wrote.
  const char* files[] = {"rsa3072.pub.pem", "ec_p256.pub.pem", "ec_p384.pub.pem",
                         "ec_p224.pub.pem", "ec_p521.pub.pem", "ed25519.pub.pem",
                         "ec_p256_compressed.pub.pem", "ec_p256_explicit.pub.pem"};
  for (const char* file : files) {
    std::string pem = ReadTestdata(file);
    auto key = UnmarshalPEMToPublicKey(pem + "trailing text is ignored");
    ASSERT_TRUE(key) << file;
    auto again = MarshalPublicKeyToPEM(*key);
    ASSERT_TRUE(again) << file;
    // Compared byte for byte, so line breaks, the point form and the curve parameters must survive
    // the trip, not just the key value.
    EXPECT_EQ(*again, pem) << file;
  }
  // The PKCS#1 form reads as the same key.
  auto pkcs1 = Key("rsa3072.pkcs1.pub.pem");
  EXPECT_EQ(pkcs1.family(), KeyFamily::kRSA);
  EXPECT_TRUE(EqualKeys(pkcs1, Key("rsa3072.pub.pem")));
}

TEST(PublicKeyTest, ReaderFailures) {
  std::string ec = ReadTestdata("ec_p256.pub.pem");
  auto der = DecodePem(ec)->bytes;
  std::string off_curve = der;
  // The last byte belongs to the point's y coordinate. Flipping its lowest bit keeps every DER
  // length right and breaks only the curve equation.
  off_curve.back() = static_cast<char>(off_curve.back() ^ 1);
  // The Ed25519 layout with a 31-byte key (lengths adjusted to match).
  std::string ed_short = DecodePem(ReadTestdata("ed25519.pub.pem"))->bytes;
  ed_short.pop_back();
  // Byte 1 is the length of the outer SEQUENCE and byte 10 that of the BIT STRING. Losing one key
  // byte takes them from 42 to 41 and from 33 to 32 (the unused-bits octet counts), so the DER
  // stays well formed and only the key size is wrong.
  ed_short[1] = static_cast<char>(ed_short[1] - 1);
  ed_short[10] = static_cast<char>(ed_short[10] - 1);
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"no block", "nothing here", "PEM decoding failed"},
      {"EC PUBLIC KEY type", EncodePem("EC PUBLIC KEY", der),
       "unknown Public key PEM file type: EC PUBLIC KEY. Are you passing the correct public key?"},
      {"garbage DER", EncodePem("PUBLIC KEY", "\x30\x00"), "x509: malformed public key"},
      {"unsupported curve", ReadTestdata("ec_secp256k1.pub.pem"), "x509: unsupported elliptic curve"},
      {"point off the curve", EncodePem("PUBLIC KEY", off_curve), "x509: malformed public key"},
      {"trailing data", EncodePem("PUBLIC KEY", der + std::string(1, '\0')),
       "x509: trailing data after ASN.1 of public-key"},
      {"Ed25519 key too short", EncodePem("PUBLIC KEY", ed_short), "x509: malformed public key"},
  };
  for (const auto& c : cases) {
    auto key = UnmarshalPEMToPublicKey(c.text);
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().message(), c.error) << c.name;
  }
  EXPECT_EQ(MarshalPublicKeyToDER(signature::PublicKey()).error().message(), "empty key");
}

TEST(PublicKeyTest, SkidMatchesOpenssl) {
  auto certs = UnmarshalCertificatesFromPEM(ReadTestdata("san_all.pem"));
  ASSERT_TRUE(certs);
  auto key = (*certs)[0].PublicKey();
  ASSERT_TRUE(key);
  auto skid = SKID(*key);
  ASSERT_TRUE(skid);
  EXPECT_EQ(skid->size(), 20u);
  EXPECT_EQ(HexEncode(*skid), ReadTestdata("san_all.skid"));
}

TEST(PublicKeyTest, EqualKeys) {
  auto ec = Key("ec_p256.pub.pem");
  auto rsa = Key("rsa3072.pub.pem");
  auto ed = Key("ed25519.pub.pem");
  EXPECT_TRUE(EqualKeys(ec, Key("ec_p256.pub.pem")));
  EXPECT_TRUE(EqualKeys(ed, Key("ed25519.pub.pem")));

  // Keys of different kinds compare as unequal, with the kind taken from the first argument; the
  // swapped call below therefore starts with "rsa".
  auto differ = EqualKeys(ec, rsa);
  ASSERT_FALSE(differ);
  EXPECT_EQ(differ.error().message(), "ecdsa public keys are not equal (" + HexEncode(*SKID(ec)) +
                                          ", " + HexEncode(*SKID(rsa)) + ")");
  // The first 26 characters cover the kind and the start of the sentence, which leaves the
  // identifiers out.
  EXPECT_EQ(EqualKeys(rsa, ec).error().message().substr(0, 26), "rsa public keys are not eq");
  EXPECT_EQ(EqualKeys(ed, Key("ec_p384.pub.pem")).error().message().substr(0, 30),
            "ed25519 public keys are not eq");
  // No identifier for an empty second key: the short sentence alone.
  EXPECT_EQ(EqualKeys(ec, signature::PublicKey()).error().message(), "ecdsa public keys are not equal");
  EXPECT_EQ(EqualKeys(signature::PublicKey(), ec).error().message(), "unsupported key type");
}

}  // namespace
}  // namespace varnel

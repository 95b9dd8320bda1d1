/*
 * Exercises the registry's lookups, default detection, loaders and key checks, largely by
 * comparing algorithm names and exact error texts. The lookup test needs no keys; the others share
 * a fixture that generates PEM keys once per suite and reloads them by short name. Outcomes that
 * may fail are folded into one string, so a success and an error can sit in the same table. The
 * loaders return just the common interface, so dynamic_cast tells which concrete signer was
 * chosen.
 */
#include "signing/pkg/signature/algorithm_registry.h"

#include <gtest/gtest.h>

#include "signing/pkg/signature/ecdsa.h"
#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/ed25519ph.h"
#include "signing/pkg/signature/rsa_pkcs1v15.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace varnel::signature {
namespace {

// Gives the error's message, or "ok" for a success, so a call that wrongly succeeds shows up as a
// plain text mismatch.
std::string Err(const auto& r) { return r.has_value() ? std::string("ok") : r.error().message(); }

// The key files are made once because dir_ is static; it is null until SetUpTestSuite has run and
// must outlive the last test, as Key reads the file anew on each call. A new key name needs a new
// entry in the setup table.
class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::pair<const char*, const char*> keys[] = {
        {"rsa1024", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024"},
        {"rsa2047", "-algorithm RSA -pkeyopt rsa_keygen_bits:2047"},
        {"rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"p224", "-algorithm EC -pkeyopt ec_paramgen_curve:P-224"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"ed", "-algorithm ED25519"},
        {"x25519", "-algorithm X25519"},
    };
    for (auto [name, args] : keys) ASSERT_TRUE(GenerateKey(args, dir_->File(name)));
  }
  static void TearDownTestSuite() { delete dir_; }
  static PrivateKey Key(const std::string& n) { return LoadPrivateKeyPEM(dir_->File(n)); }
  static TempDir* dir_;
};
TempDir* RegistryTest::dir_ = nullptr;

// The lookups are also tried with values the trust material deprecates.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TEST(RegistryLookupTest, FlagsAndRows) {
  ASSERT_EQ(AlgorithmRegistry().size(), 13u);
  // Goes from row to flag, flag to algorithm, and algorithm back to row. Because lookups take the
  // first match, a flag shared by two different algorithms fails here: the later row's flag would
  // parse to the earlier row's algorithm.
  for (const auto& row : AlgorithmRegistry()) {
    auto flag = FormatSignatureAlgorithmFlag(row.GetSignatureAlgorithm());
    ASSERT_TRUE(flag.has_value());
    auto back = ParseSignatureAlgorithmFlag(*flag);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, row.GetSignatureAlgorithm());
    auto again = GetAlgorithmDetails(*back);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->GetFlagValue(), *flag);
  }
  EXPECT_EQ(*ParseSignatureAlgorithmFlag("ed25519-ph"), PublicKeyDetails::PKIX_ED25519_PH);
  EXPECT_EQ(*FormatSignatureAlgorithmFlag(PublicKeyDetails::PKIX_ED25519_PH), "ed25519-ph");
  auto row = *GetAlgorithmDetails(PublicKeyDetails::PKIX_ECDSA_P521_SHA_512);
  EXPECT_EQ(row.GetHashType(), Hash::kSHA512);
  EXPECT_EQ(row.GetProtoHashType(), HashAlgorithm::SHA2_512);
  EXPECT_EQ(row.GetKeyType(), PublicKeyType::ECDSA);

  // The initialisers already run the calls, so the table holds finished strings. The last two rows
  // are built by hand to be malformed: an RSA row with no extra parameter, and an ECDSA row whose
  // variant holds an RSA size instead of a curve.
  struct {
    std::string got, want;
  } cases[] = {
      {Err(ParseSignatureAlgorithmFlag("ED25519")),
       "could not find matching signature algorithm for flag: ED25519"},
      {Err(ParseSignatureAlgorithmFlag("ed25519 ")),
       "could not find matching signature algorithm for flag: ed25519 "},
      {Err(GetAlgorithmDetails(PublicKeyDetails::PKIX_ECDSA_P256_HMAC_SHA_256)),
       "could not find algorithm details for known signature algorithm: "
       "PKIX_ECDSA_P256_HMAC_SHA_256"},
      {Err(GetAlgorithmDetails(static_cast<PublicKeyDetails>(99))),
       "could not find algorithm details for known signature algorithm: 99"},
      {Err(FormatSignatureAlgorithmFlag(PublicKeyDetails::ML_DSA_65)),
       "could not find matching flag for signature algorithm: ML_DSA_65"},
      {Err(GetAlgorithmDetails(PublicKeyDetails::PKIX_ED25519)->GetRSAKeySize()),
       "unable to retrieve RSA key size for key type: PublicKeyType"},
      {Err(GetAlgorithmDetails(PublicKeyDetails::PKIX_RSA_PSS_2048_SHA256)->GetECDSACurve()),
       "unable to retrieve ECDSA curve for key type: PublicKeyType"},
      {Err(AlgorithmDetails(PublicKeyDetails::PKIX_RSA_PSS_2048_SHA256, PublicKeyType::RSA,
                            Hash::kSHA256, HashAlgorithm::SHA2_256, std::monostate{}, "x")
               .GetRSAKeySize()),
       "unable to retrieve key size for RSA, malformed algorithm details?: PublicKeyType"},
      {Err(AlgorithmDetails(PublicKeyDetails::PKIX_ECDSA_P256_SHA_256, PublicKeyType::ECDSA,
                            Hash::kSHA256, HashAlgorithm::SHA2_256, RSAKeySize{1}, "x")
               .GetECDSACurve()),
       "unable to retrieve curve for ECDSA, malformed algorithm details?: PublicKeyType"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(RegistryTest, DefaultDetection) {
  // RSA sizes count whole bytes: 2047 bits take 256 bytes, and 256 * 8 = 2048, so rsa2047 gets the
  // 2048 row, while rsa1024 gives 1024 and matches none. The Ed25519ph option does not affect an
  // ECDSA key, and when it is given twice the last one wins.
  struct {
    const char* key;
    LoadOptions opts;
    std::string want;  // algorithm name or error
  } cases[] = {
      {"rsa2047", {}, "PKIX_RSA_PKCS1V15_2048_SHA256"},
      {"rsa2048", {}, "PKIX_RSA_PKCS1V15_2048_SHA256"},
      {"rsa1024", {}, "unsupported public key type"},
      {"p224", {}, "unsupported public key type"},
      {"p256", {WithED25519ph(true)}, "PKIX_ECDSA_P256_SHA_256"},
      {"ed", {}, "PKIX_ED25519"},
      {"ed", {WithED25519ph(true)}, "PKIX_ED25519_PH"},
      {"ed", {WithED25519ph(true), WithED25519ph(false)}, "PKIX_ED25519"},
      {"x25519", {}, "unsupported public key type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto got = GetDefaultPublicKeyDetails(Key(c.key).Public(), c.opts);
    EXPECT_EQ(got ? PublicKeyDetailsName(*got) : got.error().message(), c.want);
  }
  PublicKey rsa8192 = LoadPublicKeyPEM("testdata/rsa8192.pub");
  // An empty PublicKey yields the same error as an unsupported size, so this check keeps the next
  // two expectations from passing on a key that did not load.
  ASSERT_EQ(rsa8192.bits(), 8192);
  EXPECT_EQ(Err(GetDefaultAlgorithmDetails(rsa8192)), "unsupported public key type");
  EXPECT_EQ(Err(LoadDefaultVerifier(rsa8192)), "unsupported public key type");
  EXPECT_EQ(Err(LoadDefaultVerifier(Key("rsa1024").Public())), "unsupported public key type");
  EXPECT_EQ(Err(LoadDefaultVerifier(PublicKey())), "unsupported public key type");
}

TEST_F(RegistryTest, LoadersKeepTheRowVariantOutOfTheOptions) {
  PrivateKey ed = Key("ed"), rsa = Key("rsa2048");
  auto ph_row = *GetAlgorithmDetails(PublicKeyDetails::PKIX_ED25519_PH);

  auto ph = LoadDefaultSignerVerifier(ed, {WithED25519ph(true)});
  ASSERT_TRUE(ph.has_value());
  EXPECT_NE(dynamic_cast<ED25519phSignerVerifier*>(ph->get()), nullptr);
  // The row is the pre-hashed one but no option says so, hence the plain Ed25519 signer.
  auto pure = LoadSignerVerifierFromAlgorithmDetails(ed, ph_row);
  ASSERT_TRUE(pure.has_value());
  EXPECT_NE(dynamic_cast<ED25519SignerVerifier*>(pure->get()), nullptr);

  // The row is for 3072 bits and the key has 2048; loading still succeeds because the loaders do
  // not compare them.
  auto pss_row = *GetAlgorithmDetails(PublicKeyDetails::PKIX_RSA_PSS_3072_SHA256);
  auto pkcs1 = LoadSignerVerifierFromAlgorithmDetails(rsa, pss_row);
  ASSERT_TRUE(pkcs1.has_value());
  EXPECT_NE(dynamic_cast<RSAPKCS1v15SignerVerifier*>(pkcs1->get()), nullptr);

  // Only the Ed25519ph and RSA-PSS options survive; the row's hash leads.
  auto opts = GetOptsFromAlgorithmDetails(
      *GetAlgorithmDetails(PublicKeyDetails::PKIX_ECDSA_P384_SHA_384),
      {WithHash(Hash::kSHA224), WithED25519ph(false), WithED25519ph(true)});
  // The row's SHA-384 and the caller's WithED25519ph(true) remain; SHA-224 and the false flag are
  // dropped. The size is asserted before indexing, and h and flag start from other values than
  // those expected, so both Apply calls must write.
  ASSERT_EQ(opts.size(), 2u);
  Hash h = Hash::kNone;
  bool flag = false;
  opts[0]->ApplyHash(h);
  opts[1]->ApplyED25519ph(flag);
  EXPECT_EQ(h, Hash::kSHA384);
  EXPECT_TRUE(flag);

  // A P-224 key has no default row but loads with an explicit hash.
  PrivateKey p224 = Key("p224");
  auto v = LoadVerifierWithOpts(p224.Public(), {WithHash(Hash::kSHA256)});
  ASSERT_TRUE(v.has_value()) << v.error().message();
  auto sv = LoadSignerVerifierWithOpts(p224, {WithHash(Hash::kSHA256)});
  ASSERT_TRUE(sv.has_value());
  StringReader m("hi");
  auto sig = (*sv)->SignMessage(&m);
  ASSERT_TRUE(sig.has_value());
  StringReader s(*sig), m2("hi");
  EXPECT_TRUE((*v)->VerifySignature(&s, &m2).has_value());

  EXPECT_EQ(Err(LoadVerifierWithOpts(rsa.Public(), {WithHash(Hash::kSHA1)})),
            "invalid hash function specified");
  // The same X25519 key gives two errors: this loader rejects its type, while the default loader
  // first asks whether the key can sign.
  EXPECT_EQ(Err(LoadSignerVerifierWithOpts(Key("x25519"))), "unsupported public key type");
  EXPECT_EQ(Err(LoadDefaultSignerVerifier(PrivateKey())),
            "private key does not implement signature.Signer");
  EXPECT_EQ(Err(LoadDefaultSignerVerifier(Key("x25519"))),
            "private key does not implement signature.Signer");
}

TEST_F(RegistryTest, CheckKeyAndHash) {
  auto p256_row = *GetAlgorithmDetails(PublicKeyDetails::PKIX_ECDSA_P256_SHA_256);
  auto rsa_row = *GetAlgorithmDetails(PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256);
  auto ed_row = *GetAlgorithmDetails(PublicKeyDetails::PKIX_ED25519);
  // The star takes the bool out of the Result: a wrong curve, size or family has to come back as
  // false, not as an error.
  EXPECT_TRUE(*p256_row.checkKey(Key("p256").Public()));
  EXPECT_FALSE(*p256_row.checkKey(Key("p224").Public()));
  EXPECT_FALSE(*p256_row.checkKey(Key("ed").Public()));
  EXPECT_TRUE(*rsa_row.checkKey(Key("rsa2047").Public()));  // whole bytes
  EXPECT_FALSE(*rsa_row.checkKey(Key("rsa1024").Public()));
  EXPECT_TRUE(*ed_row.checkKey(Key("ed").Public()));
  EXPECT_TRUE(p256_row.checkHash(Hash::kSHA256));
  EXPECT_FALSE(p256_row.checkHash(Hash::kSHA384));
}

}  // namespace
}  // namespace varnel::signature

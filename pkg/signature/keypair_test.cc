/*
 * Checks the adapter that turns a signer into a bundle signing key pair, using real keys made by
 * the openssl command. The fixture's helper generates a key, writes its public half beside it and
 * loads a signer. The adapter is built on that signer, and its answers are compared with openssl's
 * and with the signer's own verification. One test covers the rows that sign a digest, the other
 * the pure Ed25519 row, which has none.
 */
#include "pkg/signature/keypair.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "signing/pkg/signature/digest.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/tool.h"

namespace varnel::signature {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace fs = std::filesystem;

class KeypairTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // A signer over a key made by `openssl genpkey <args>`, its public key
  // written to NAME.pub.
  std::shared_ptr<SignerVerifier> Key(const std::string& name, const std::string& args) {
    std::string key = Path(name + ".key");
    EXPECT_TRUE(GenerateKey(args, key));
    EXPECT_TRUE(WritePublicKeyPEM(key, Path(name + ".pub")));
    PrivateKey priv = LoadPrivateKeyPEM(key);
    // A key that does not load gives a null signer. The EXPECT checks above only record a failure,
    // so callers must stop on null themselves.
    if (priv.empty()) return nullptr;
    LoadOptions opts;
    // Ed25519 is loaded pre-hashed to match the row the adapter picks by default; a pure Ed25519
    // signature covers the message itself and could not be checked from a digest.
    if (priv.family() == KeyFamily::kEd25519) opts.push_back(WithED25519ph(true));
    auto sv = LoadDefaultSignerVerifier(priv, opts);
    return sv ? *sv : nullptr;
  }

  TempDir dir_;
};

TEST_F(KeypairTest, DescribesAndSigns) {
  struct Case {
    std::string name;
    std::string args;
    std::string key_alg;
    PublicKeyDetails details;
    HashAlgorithm hash;
    bool openssl_verifies;  // openssl checks the signature over the digest
  };
  // The rows cover three digest lengths: 32 bytes for SHA-256, 48 for SHA-384 and 64 for SHA-512.
  const std::vector<Case> cases = {
      {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "ECDSA",
       signature::PublicKeyDetails::PKIX_ECDSA_P256_SHA_256, signature::HashAlgorithm::SHA2_256,
       true},
      {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "ECDSA",
       signature::PublicKeyDetails::PKIX_ECDSA_P384_SHA_384, signature::HashAlgorithm::SHA2_384,
       true},
      {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "RSA",
       signature::PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256,
       signature::HashAlgorithm::SHA2_256, true},
      {"ed25519", "-algorithm ED25519", "ED25519", signature::PublicKeyDetails::PKIX_ED25519_PH,
       signature::HashAlgorithm::SHA2_512, false},
  };
  const std::string data = "data to sign";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sv = Key(c.name, c.args);
    ASSERT_NE(sv, nullptr);
    auto kp = NewSignerVerifierKeypair(sv);
    ASSERT_TRUE(kp.has_value()) << kp.error().message();
    EXPECT_EQ(kp->GetKeyAlgorithm(), c.key_alg);
    EXPECT_EQ(kp->GetSigningAlgorithm(), c.details);
    EXPECT_EQ(kp->GetHashAlgorithm(), c.hash);
    EXPECT_EQ(*kp->GetPublicKeyPem(), ReadFile(Path(c.name + ".pub")));
    EXPECT_TRUE(kp->GetPublicKey().Equal(*sv->PublicKey({})));

    // The hint as openssl computes it.
    auto der =
        RunTool("openssl", {"pkey", "-pubin", "-in", Path(c.name + ".pub"), "-outform", "DER"});
    ASSERT_TRUE(der.ok) << der.err;
    auto sum = RunTool("openssl", {"dgst", "-sha256", "-binary"}, der.out);
    ASSERT_TRUE(sum.ok) << sum.err;
    auto base64 = RunTool("base64", {}, sum.out);
    ASSERT_TRUE(base64.ok) << base64.err;
    std::string hint = base64.out;
    while (!hint.empty() && hint.back() == '\n') hint.pop_back();
    EXPECT_EQ(kp->GetHint(), hint);
    // SHA-256 gives 32 bytes, and base64 turns each started group of 3 into 4 characters, so 11
    // groups make 44.
    EXPECT_EQ(kp->GetHint().size(), 44u);

    auto signed_data = kp->SignData(Context::Background(), data);
    ASSERT_TRUE(signed_data.has_value()) << signed_data.error().message();
    const auto& [sig, digest] = *signed_data;
    StringReader in(data);
    // The digest is taken again with the hash the table expects, so a wrong hash shows up here and
    // not only as a failed signature.
    EXPECT_EQ(digest,
              *hashMessage(&in, c.hash == signature::HashAlgorithm::SHA2_512   ? Hash::kSHA512
                                : c.hash == signature::HashAlgorithm::SHA2_384 ? Hash::kSHA384
                                                                               : Hash::kSHA256));
    // openssl is given the digest and not the data, which shows that the signature covers exactly
    // the digest SignData returned.
    if (c.openssl_verifies) {
      WriteFile(Path("digest"), digest);
      WriteFile(Path("sig"), sig);
      std::string md = c.hash == signature::HashAlgorithm::SHA2_384 ? "sha384" : "sha256";
      EXPECT_EQ(RunTool("openssl",
                        {"pkeyutl", "-verify", "-pubin", "-inkey", Path(c.name + ".pub"), "-in",
                         Path("digest"), "-sigfile", Path("sig"), "-pkeyopt", "digest:" + md})
                    .exit_code,
                0);
    }
    StringReader s(sig);
    EXPECT_TRUE(sv->VerifySignature(&s, nullptr, {WithDigest(digest)}).has_value());

    // A digest the caller took itself signs to a signature over the same
    // digest; a digest of the wrong length is refused before signing.
    auto over_digest = kp->SignDigest(Context::Background(), digest);
    ASSERT_TRUE(over_digest.has_value()) << over_digest.error().message();
    StringReader s2(*over_digest);
    EXPECT_TRUE(sv->VerifySignature(&s2, nullptr, {WithDigest(digest)}).has_value());
    // Dropping the first byte leaves 31, 47 or 63 bytes, one short of the row's hash.
    auto short_digest = kp->SignDigest(Context::Background(), digest.substr(1));
    ASSERT_FALSE(short_digest.has_value());
    EXPECT_NE(short_digest.error().message().find("does not fit"), std::string::npos);
  }
}

TEST_F(KeypairTest, PureEd25519HasNoDigest) {
  auto sv = Key("ed", "-algorithm ED25519");
  ASSERT_NE(sv, nullptr);
  // The option given to the adapter decides its row: Key loaded the signer itself in pre-hashed
  // form, yet the row is PKIX_ED25519.
  auto kp = NewSignerVerifierKeypair(sv, {WithED25519ph(false)});
  ASSERT_TRUE(kp.has_value()) << kp.error().message();
  EXPECT_EQ(kp->GetSigningAlgorithm(), signature::PublicKeyDetails::PKIX_ED25519);
  EXPECT_FALSE(kp->SignData(Context::Background(), "x").has_value());
  // 64 bytes would fit SHA-512, the hash of the pre-hashed row, so the refusal is due to the
  // missing hash and not to the length.
  EXPECT_FALSE(kp->SignDigest(Context::Background(), std::string(64, 'd')).has_value());
}

}  // namespace
}  // namespace varnel::signature

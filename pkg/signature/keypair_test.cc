#include "pkg/signature/keypair.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "signing/pkg/signature/digest.h"
#include "testing/test_files.h"

namespace varnel::signature {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace fs = std::filesystem;

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

class KeypairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("keypair_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A signer over a key made by `openssl genpkey <args>`, its public key
  // written to NAME.pub.
  std::shared_ptr<SignerVerifier> Key(const std::string& name, const std::string& args) {
    std::string key = Path(name + ".key");
    EXPECT_EQ(Sh("openssl genpkey " + args + " -out " + key + " 2>/dev/null"), 0);
    EXPECT_EQ(Sh("openssl pkey -in " + key + " -pubout -out " + Path(name + ".pub")), 0);
    FILE* f = std::fopen(key.c_str(), "rb");
    if (f == nullptr) return nullptr;
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    PrivateKey priv = PrivateKey::Adopt(pkey);
    LoadOptions opts;
    if (priv.family() == KeyFamily::kEd25519) opts.push_back(WithED25519ph(true));
    auto sv = LoadDefaultSignerVerifier(priv, opts);
    return sv ? *sv : nullptr;
  }

  fs::path dir_;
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
  const std::vector<Case> cases = {
      {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "ECDSA",
       signature::PublicKeyDetails::PKIX_ECDSA_P256_SHA_256, signature::HashAlgorithm::SHA2_256, true},
      {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "ECDSA",
       signature::PublicKeyDetails::PKIX_ECDSA_P384_SHA_384, signature::HashAlgorithm::SHA2_384, true},
      {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "RSA",
       signature::PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256, signature::HashAlgorithm::SHA2_256, true},
      {"ed25519", "-algorithm ED25519", "ED25519", signature::PublicKeyDetails::PKIX_ED25519_PH, signature::HashAlgorithm::SHA2_512, false},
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
    EXPECT_EQ(*kp->GetPublicKeyPem(), ReadFile(dir_ / (c.name + ".pub")));
    EXPECT_TRUE(kp->GetPublicKey().Equal(*sv->PublicKey({})));

    // The hint as openssl computes it.
    ASSERT_EQ(Sh("openssl pkey -pubin -in " + Path(c.name + ".pub") +
                 " -outform DER | openssl dgst -sha256 -binary | base64 > " + Path("hint")),
              0);
    std::string hint = ReadFile(dir_ / "hint");
    while (!hint.empty() && hint.back() == '\n') hint.pop_back();
    EXPECT_EQ(kp->GetHint(), hint);
    EXPECT_EQ(kp->GetHint().size(), 44u);

    auto signed_data = kp->SignData(Context::Background(), data);
    ASSERT_TRUE(signed_data.has_value()) << signed_data.error().message();
    const auto& [sig, digest] = *signed_data;
    StringReader in(data);
    EXPECT_EQ(digest, *hashMessage(&in, c.hash == signature::HashAlgorithm::SHA2_512   ? Hash::kSHA512
                                        : c.hash == signature::HashAlgorithm::SHA2_384 ? Hash::kSHA384
                                                                 : Hash::kSHA256));
    if (c.openssl_verifies) {
      WriteFile(dir_ / "digest", digest);
      WriteFile(dir_ / "sig", sig);
      std::string md = c.hash == signature::HashAlgorithm::SHA2_384 ? "sha384" : "sha256";
      EXPECT_EQ(Sh("openssl pkeyutl -verify -pubin -inkey " + Path(c.name + ".pub") + " -in " +
                   Path("digest") + " -sigfile " + Path("sig") + " -pkeyopt digest:" + md +
                   " >/dev/null"),
                0);
    }
    StringReader s(sig);
    EXPECT_TRUE(sv->VerifySignature(&s, nullptr, {WithDigest(digest)}).has_value());
  }
}

TEST_F(KeypairTest, PureEd25519HasNoDigest) {
  auto sv = Key("ed", "-algorithm ED25519");
  ASSERT_NE(sv, nullptr);
  auto kp = NewSignerVerifierKeypair(sv, {WithED25519ph(false)});
  ASSERT_TRUE(kp.has_value()) << kp.error().message();
  EXPECT_EQ(kp->GetSigningAlgorithm(), signature::PublicKeyDetails::PKIX_ED25519);
  EXPECT_FALSE(kp->SignData(Context::Background(), "x").has_value());
}

}  // namespace
}  // namespace varnel::signature

/*
 * Runs the wrapper over a fake inner signer whose signature carries no certificate. Whatever
 * certificate or chain shows up in the result must therefore have been added by the wrapper. One
 * test checks what is attached and what is kept, the other that failures of either step come back
 * as errors.
 */
#include "cmd/varnel/cli/dravin/signer_wrapper.h"

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/test_pki.h"

namespace varnel::cli::dravin {
namespace {

// Cert and Chain are deliberately bare, and the annotations hold the signature entry alone, so the
// test can tell attached data from data that was already there.
class PlainSignature final : public oci::Signature {
 public:
  explicit PlainSignature(std::string payload) : payload_(std::move(payload)) {}
  Result<std::map<std::string, std::string>> Annotations() const override {
    return std::map<std::string, std::string>{{oci::kSignatureAnnotationKey, "c2ln"}};
  }
  Result<std::string> Payload() const override { return payload_; }
  Result<std::string> Base64Signature() const override { return std::string("c2ln"); }
  Result<std::optional<Certificate>> Cert() const override { return std::nullopt; }
  Result<std::vector<Certificate>> Chain() const override { return std::vector<Certificate>{}; }

 private:
  std::string payload_;
};

// The payload signer at the bottom of the chain: reads the payload and
// returns it as an unsigned-for-real signature, or fails when told to.
class InnerSigner final : public Signer {
 public:
  InnerSigner(signature::PublicKey key, std::optional<Error> error)
      : key_(std::move(key)), error_(std::move(error)) {}
  Result<SignResult> Sign(const Context&, Reader& payload) const override {
    // The configured error comes before the payload is read, so a failing signer leaves the reader
    // untouched.
    if (error_) return Fail(*error_);
    auto bytes = ReadAll(payload);
    if (!bytes) return Fail(bytes.error());
    return SignResult{std::make_shared<const PlainSignature>(*bytes), key_};
  }

 private:
  signature::PublicKey key_;
  std::optional<Error> error_;
};

class SignerWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki);
    auto leaf = pki->IssueLeaf(CertificateTemplate{});
    ASSERT_TRUE(leaf);
    cert_ = leaf->cert_pem;
    // The chain holds what lies above the leaf, nearest issuer first, and leaves out the leaf
    // itself.
    chain_ = pki->intermediate().cert_pem + pki->root().cert_pem;
    // This key comes from its own call, not from the leaf, so comparing it later shows that the
    // wrapper passes on the inner signer's key and does not take one from the certificate.
    auto key = GenerateTestKey();
    ASSERT_TRUE(key);
    auto pub = UnmarshalPEMToPublicKey(key->public_pem);
    ASSERT_TRUE(pub);
    key_ = *pub;
  }
  std::string cert_, chain_;
  signature::PublicKey key_;
};

TEST_F(SignerWrapperTest, AttachesCertificateAndKeepsInnerKey) {
  signerWrapper wrapper(std::make_shared<const InnerSigner>(key_, std::nullopt), cert_, chain_);
  StringReader payload("the payload");
  auto out = wrapper.Sign(Context::Background(), payload);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->public_key.Equal(key_));
  // Payload and signature must survive the rewrapping unchanged.
  EXPECT_EQ(*out->signature->Payload(), "the payload");
  EXPECT_EQ(*out->signature->Base64Signature(), "c2ln");
  auto ann = *out->signature->Annotations();
  // The annotations carry the PEM text exactly as it was given to the wrapper.
  EXPECT_EQ(ann.at(oci::kCertificateAnnotationKey), cert_);
  EXPECT_EQ(ann.at(oci::kChainAnnotationKey), chain_);
  auto cert = out->signature->Cert();
  ASSERT_TRUE(cert && cert->has_value());
  // Two certificates: the intermediate and the root.
  EXPECT_EQ(out->signature->Chain()->size(), 2u);
}

TEST_F(SignerWrapperTest, FailuresPassUnchanged) {
  const Error inner_error = Error::New("signing payload: device unplugged");
  signerWrapper failing(std::make_shared<const InnerSigner>(key_, inner_error), cert_, chain_);
  StringReader payload("p");
  auto out = failing.Sign(Context::Background(), payload);
  ASSERT_FALSE(out);
  // SameAs checks that the error is the inner one, with no prefix added.
  EXPECT_TRUE(out.error().SameAs(inner_error));

  // Here the inner signer succeeds and the chain is empty, so the failure has to come from
  // attaching a certificate that is not PEM.
  signerWrapper bad_cert(std::make_shared<const InnerSigner>(key_, std::nullopt), "not pem", "");
  StringReader payload2("p");
  EXPECT_FALSE(bad_cert.Sign(Context::Background(), payload2));
}

}  // namespace
}  // namespace varnel::cli::dravin

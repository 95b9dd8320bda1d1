/*
 * Tests the signature reader over layers built in memory. Stored makes a layer and a descriptor
 * that agree, which leaves the annotations as the thing under test, while LyingLayer breaks that
 * agreement to exercise the size, digest and limit checks of Payload.
 */
#include "pkg/oci/internal/signature/layer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "internal/io/reader.h"
#include "pkg/oci/settings.h"
#include "testing/scoped_env.h"
#include "testing/test_pki.h"

namespace varnel::oci::signature {
namespace {

// Size and digest are computed from the payload, so a descriptor made here matches its bytes
// unless the test pairs it with a different layer.
ociimage::Descriptor DescOf(const std::string& payload,
                            std::map<std::string, std::string> annotations) {
  ociimage::Descriptor d;
  d.MediaType = kSimpleSigningMediaType;
  d.Size = static_cast<int64_t>(payload.size());
  d.Digest = ociimage::Sha256(payload);
  d.Annotations = std::move(annotations);
  return d;
}

SignaturePtr Stored(const std::string& payload, std::map<std::string, std::string> annotations) {
  auto desc = DescOf(payload, std::move(annotations));
  return New(ociimage::LayerFromBytes(payload, kSimpleSigningMediaType), desc);
}

// A missing signature must fail its own readers and leave the others working: the payload still
// verifies, and the optional values come back as absent, not as errors.
TEST(SigLayer, MissingSignatureAnnotation) {
  auto sig = Stored("payload", {});
  auto b64 = sig->Base64Signature();
  ASSERT_FALSE(b64.has_value());
  EXPECT_EQ(b64.error().message(), "signature layer " + ociimage::Sha256("payload").String() +
                                       " is missing \"dev.varnelproject.varnel/signature\" "
                                       "annotation");
  EXPECT_FALSE(sig->SignatureBytes().has_value());
  // Everything else still reads.
  EXPECT_EQ(sig->Payload().value(), "payload");
  EXPECT_FALSE(sig->Cert().value().has_value());
  EXPECT_TRUE(sig->Chain().value().empty());
  EXPECT_FALSE(sig->Bundle().value().has_value());
  EXPECT_FALSE(sig->RFC3161Timestamp().value().has_value());
  EXPECT_EQ(sig->Digest().value(), ociimage::Sha256("payload"));
  EXPECT_EQ(sig->MediaType().value(), kSimpleSigningMediaType);
}

// Separates three states that are easy to merge: an empty annotation is a valid empty signature,
// "c2ln" is base64 for "sig", and "!!" lies outside the base64 alphabet, so decoding fails.
TEST(SigLayer, EmptyAndPresentSignatures) {
  auto empty = Stored("p", {{kSignatureAnnotationKey, ""}});
  EXPECT_EQ(empty->Base64Signature().value(), "");
  EXPECT_EQ(empty->SignatureBytes().value(), "");
  auto sig = Stored("p", {{kSignatureAnnotationKey, "c2ln"}});
  EXPECT_EQ(sig->SignatureBytes().value(), "sig");
  auto bad = Stored("p", {{kSignatureAnnotationKey, "!!"}});
  EXPECT_FALSE(bad->SignatureBytes().has_value());
}

TEST(SigLayer, CertificateAnnotations) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki.has_value());
  CertificateTemplate tmpl;
  tmpl.emails = {"a@example.com"};
  auto leaf = pki->IssueLeaf(tmpl);
  ASSERT_TRUE(leaf.has_value());
  std::string chain = pki->intermediate().cert_pem + pki->root().cert_pem;

  struct Case {
    std::string cert;
    bool ok;
    bool has_cert;
  };
  // The empty string takes the early return in Cert, while the white space reaches the PEM parser
  // and yields an empty list; both mean no certificate. Text after a valid block is an error, as
  // is a well-formed block whose body is no certificate.
  const Case cases[] = {
      {"", true, false},
      {"  \n\t", true, false},
      {leaf->cert_pem, true, true},
      {"not pem", false, false},
      {leaf->cert_pem + "trailing text", false, false},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", false, false},
  };
  for (const auto& c : cases) {
    auto sig = Stored("p", {{kCertificateAnnotationKey, c.cert}, {kChainAnnotationKey, chain}});
    auto cert = sig->Cert();
    ASSERT_EQ(cert.has_value(), c.ok) << c.cert;
    if (c.ok) {
      EXPECT_EQ(cert->has_value(), c.has_cert) << c.cert;
    }
    // The chain holds the intermediate and the root, and must read as two certificates even in the
    // rows where the leaf annotation is broken.
    EXPECT_EQ(sig->Chain().value().size(), 2u);
  }
}

TEST(SigLayer, BrokenBundleAndTimestampOnlyFailTheirReaders) {
  auto sig = Stored("p", {{kSignatureAnnotationKey, "c2ln"},
                          {kBundleAnnotationKey, "{broken"},
                          {kRFC3161TimestampAnnotationKey, "[1]"}});
  auto b = sig->Bundle();
  ASSERT_FALSE(b.has_value());
  // rfind with start 0 can match just at the beginning, which makes this a prefix test; the
  // parser's own wording after the prefix is left open.
  EXPECT_EQ(b.error().message().rfind("unmarshaling bundle: ", 0), 0u);
  auto t = sig->RFC3161Timestamp();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message().rfind("unmarshaling RFC3161 timestamp bundle: ", 0), 0u);
  EXPECT_EQ(sig->Payload().value(), "p");
  EXPECT_EQ(sig->Base64Signature().value(), "c2ln");
}

// A layer that declares one size and hands out other bytes, and counts opens.
class LyingLayer final : public ociimage::Layer {
 public:
  // The size is not derived from the bytes, so a test can declare 7 and hand out 16.
  LyingLayer(std::string bytes, int64_t size) : bytes_(std::move(bytes)), size_(size) {}
  // Fixed whatever bytes are held, so the layer's own claim agrees with the descriptor and a
  // mismatch can be found just by hashing what was read.
  Result<ociimage::Hash> Digest() const override { return ociimage::Sha256("payload"); }
  Result<ociimage::Hash> DiffID() const override { return Digest(); }
  Result<std::unique_ptr<Reader>> Compressed() const override {
    ++opened;
    return std::unique_ptr<Reader>(std::make_unique<StringReader>(bytes_));
  }
  Result<std::unique_ptr<Reader>> Uncompressed() const override { return Compressed(); }
  Result<int64_t> Size() const override { return size_; }
  Result<std::string> MediaType() const override { return std::string(kSimpleSigningMediaType); }
  // Mutable because Compressed() is const. Uncompressed() goes through Compressed() and is counted
  // too.
  mutable int opened = 0;

 private:
  std::string bytes_;
  int64_t size_;
};

TEST(SigLayer, PayloadStopsAtDeclaredSizeAndChecksDigest) {
  auto desc = DescOf("payload", {});
  {
    // 16 bytes against a declared 7: the surplus must be an error, not a silent cut to "payload",
    // which would have the right digest.
    auto layer = std::make_shared<LyingLayer>("payload and more", 7);
    auto p = New(layer, desc)->Payload();
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().message().find("more than the declared 7 bytes"), std::string::npos);
  }
  {
    // The same length as "payload" but other bytes, so the size check passes and the digest check
    // has to catch it.
    auto layer = std::make_shared<LyingLayer>("PAYLOAD", 7);
    auto p = New(layer, desc)->Payload();
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().message().find("content has digest"), std::string::npos);
  }
  {
    // The limit of 6 is one below the declared 7, so the size check alone refuses it although
    // bytes and digest are right.
    ScopedEnv env("VARNEL_MAX_ATTACHMENT_SIZE", "6");
    auto layer = std::make_shared<LyingLayer>("payload", 7);
    auto p = New(layer, desc)->Payload();
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().As<MaxLayerSizeExceeded>(), nullptr);
    EXPECT_EQ(layer->opened, 0);  // refused before anything was read
  }
}

}  // namespace
}  // namespace varnel::oci::signature

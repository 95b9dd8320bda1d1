/*
 * Builds signatures, attestations and single-layer files in memory from a text and a list of
 * options, then reads them back through their accessors. The checks keep two views of the same
 * data in step: the annotation table that is stored with an object, and the typed values given by
 * calls such as Cert, Chain and Bundle. The certificate tests share a fixture that issues a fresh
 * leaf and chain, and the copy test starts from a stored signature instead of from options.
 */
#include "pkg/oci/static/static.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/ociimage/image.h"
#include "pkg/oci/internal/signature/layer.h"
#include "pkg/oci/settings.h"
#include "testing/scoped_env.h"
#include "testing/test_pki.h"

namespace varnel::oci::static_ {
namespace {

// "c2ln" is the base64 form of "sig", which is why SignatureBytes gives "sig" while the annotation
// keeps the encoded text. The layer is stored uncompressed, so Digest and DiffID are the same hash
// of the payload, and Size is its 7 bytes.
TEST(NewSignature, Defaults) {
  auto sig = NewSignature("payload", "c2ln").value();
  EXPECT_EQ(sig->MediaType().value(), kSimpleSigningMediaType);
  EXPECT_EQ(sig->Annotations().value(),
            (std::map<std::string, std::string>{{kSignatureAnnotationKey, "c2ln"}}));
  EXPECT_FALSE(sig->Cert().value().has_value());
  EXPECT_TRUE(sig->Chain().value().empty());
  EXPECT_FALSE(sig->Bundle().value().has_value());
  EXPECT_FALSE(sig->RFC3161Timestamp().value().has_value());
  EXPECT_EQ(sig->SignatureBytes().value(), "sig");
  EXPECT_EQ(sig->Digest().value(), ociimage::Sha256("payload"));
  EXPECT_EQ(sig->DiffID().value(), ociimage::Sha256("payload"));
  EXPECT_EQ(sig->Size().value(), 7);
}

// An empty signature still gets its annotation: at() would throw if the key were absent, so this
// pins a present key with an empty value.
TEST(NewAttestation, EmptySignatureText) {
  auto att = NewAttestation("{}").value();
  EXPECT_EQ(att->Base64Signature().value(), "");
  EXPECT_EQ(att->SignatureBytes().value(), "");
  EXPECT_EQ(att->Annotations()->at(kSignatureAnnotationKey), "");
}

TEST(Options, BundleTimestampAndAnnotationPrecedence) {
  PeltoBundle b;
  b.Payload.LogIndex = 3;
  std::map<std::string, std::string> given{{kBundleAnnotationKey, "given"}, {"x", "y"}};
  // Both options supply a value for the bundle key. The one from WithBundle wins, while the
  // unrelated "x" entry passes through.
  auto with = NewSignature("p", "", {WithAnnotations(given), WithBundle(b)}).value();
  EXPECT_EQ(with->Annotations()->at(kBundleAnnotationKey), PeltoBundle::Describe().Marshal(b));
  EXPECT_EQ(with->Annotations()->at("x"), "y");
  EXPECT_EQ(with->Bundle().value()->Payload.LogIndex, 3);
  // The caller's table is left as it was.
  EXPECT_EQ(given.at(kBundleAnnotationKey), "given");
  EXPECT_EQ(given.size(), 2u);

  // Annotation text alone does not produce a bundle: "given" stays in the table as plain text, and
  // Bundle() stays empty because no WithBundle option was passed.
  auto without = NewSignature("p", "", {WithAnnotations(given)}).value();
  EXPECT_EQ(without->Annotations()->at(kBundleAnnotationKey), "given");
  EXPECT_FALSE(without->Bundle().value().has_value());

  // The annotation holds JSON whose value is the base64 form of the timestamp bytes, so "der"
  // appears as "ZGVy".
  auto ts = NewSignature("p", "", {WithRFC3161Timestamp(TimestampToRFC3161Timestamp("der"))});
  EXPECT_EQ(ts.value()->Annotations()->at(kRFC3161TimestampAnnotationKey),
            R"({"SignedRFC3161Timestamp":"ZGVy"})");
}

class CertTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests can rely on both strings
  // being filled.
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki.has_value());
    CertificateTemplate tmpl;
    tmpl.emails = {"a@example.com"};
    auto leaf = pki->IssueLeaf(tmpl);
    ASSERT_TRUE(leaf.has_value());
    leaf_ = leaf->cert_pem;
    // Intermediate first, then root: two PEM blocks in one string, which the copy test later
    // counts as a chain of 2.
    chain_ = pki->intermediate().cert_pem + pki->root().cert_pem;
  }
  std::string leaf_;
  std::string chain_;
};

// An empty chain next to a real certificate is accepted. Its annotation is written as an empty
// string, and Chain() reads back as an empty list, not as an error.
TEST_F(CertTest, CertWithEmptyChain) {
  auto sig = NewSignature("p", "c2ln", {WithCertChain(leaf_, "")}).value();
  auto ann = sig->Annotations().value();
  EXPECT_EQ(ann.at(kCertificateAnnotationKey), leaf_);
  EXPECT_EQ(ann.at(kChainAnnotationKey), "");
  EXPECT_TRUE(sig->Cert().value().has_value());
  EXPECT_TRUE(sig->Chain().value().empty());
}

TEST_F(CertTest, CopyOfAStoredSignatureKeepsEverythingAndLeavesTheSourceAlone) {
  PeltoBundle b;
  b.SignedEntryTimestamp = JsonBytes(std::string("set"));
  std::map<std::string, std::string> ann{{kSignatureAnnotationKey, "c2ln"},
                                         {kCertificateAnnotationKey, leaf_},
                                         {kChainAnnotationKey, chain_},
                                         {kBundleAnnotationKey, PeltoBundle::Describe().Marshal(b)},
                                         {"other", "kept"}};
  // Size 7 and the digest both describe "payload", so the descriptor agrees with the layer it is
  // paired with below.
  ociimage::Descriptor desc{"application/vnd.dsse.envelope.v1+json",
                            7,
                            ociimage::Sha256("payload"),
                            {},
                            ann,
                            std::nullopt,
                            ""};
  auto stored = signature::New(
      ociimage::LayerFromBytes("payload", "application/vnd.dsse.envelope.v1+json"), desc);
  // Snapshot taken before Copy, compared at the end to show that copying did not alter the
  // source's table.
  auto before = stored->Annotations().value();

  auto copy = Copy(*stored);
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_EQ((*copy)->Payload().value(), "payload");
  EXPECT_EQ((*copy)->Base64Signature().value(), "c2ln");
  EXPECT_EQ((*copy)->MediaType().value(), "application/vnd.dsse.envelope.v1+json");
  EXPECT_EQ((*copy)->Annotations()->at("other"), "kept");
  EXPECT_EQ((*copy)->Bundle().value()->SignedEntryTimestamp, "set");
  EXPECT_TRUE((*copy)->Cert().value().has_value());
  EXPECT_EQ((*copy)->Chain().value().size(), 2u);
  EXPECT_EQ(stored->Annotations().value(), before);

  // A certificate annotation that does not parse fails the copy.
  ann[kCertificateAnnotationKey] = "not pem";
  // The descriptor holds its own table, so the changed one has to be assigned again before the
  // second signature is made.
  desc.Annotations = ann;
  // Making the stored signature does not report the bad certificate; the error comes out of Copy.
  auto broken = signature::New(ociimage::LayerFromBytes("payload", kSimpleSigningMediaType), desc);
  EXPECT_FALSE(Copy(*broken).has_value());
}

TEST(NewFile, OneLayerImages) {
  // Empty content still makes one real layer, with size 0 and the hash of the empty string.
  auto empty = NewFile("").value();
  auto m = empty->Manifest().value();
  EXPECT_EQ(m.MediaType, ociimage::kOCIManifestSchema1);
  EXPECT_EQ(m.Config.MediaType, ociimage::kOCIConfigJSON);
  ASSERT_EQ(m.Layers.size(), 1u);
  EXPECT_EQ(m.Layers[0].Digest, ociimage::Sha256(""));
  EXPECT_EQ(m.Layers[0].Size, 0);
  EXPECT_TRUE(m.Layers[0].Annotations.empty());
  EXPECT_EQ(empty->Payload().value(), "");

  auto wasm = NewFile("\0asm", {WithLayerMediaType("application/vnd.wasm.content.layer.v1+wasm"),
                                WithConfigMediaType("application/vnd.wasm.config.v1+json"),
                                WithAnnotations({{"a", "b"}})})
                  .value();
  // The annotations given as an option land on the manifest, and the config media type changes
  // without affecting the manifest's own type.
  m = wasm->Manifest().value();
  EXPECT_EQ(m.MediaType, ociimage::kOCIManifestSchema1);
  EXPECT_EQ(m.Config.MediaType, "application/vnd.wasm.config.v1+json");
  EXPECT_EQ(m.Layers[0].MediaType, "application/vnd.wasm.content.layer.v1+wasm");
  EXPECT_EQ(m.Annotations.at("a"), "b");
  EXPECT_EQ(wasm->FileMediaType().value(), "application/vnd.wasm.content.layer.v1+wasm");

  auto s1 = wasm->Signatures().value();
  auto s2 = wasm->Signatures().value();
  // Both results are still held here, so unequal pointers mean that each of the two calls made its
  // own empty signature set.
  EXPECT_NE(s1, s2);
  EXPECT_TRUE(s1->Get()->empty());
  auto att = wasm->Attachment("sbom");
  ASSERT_FALSE(att.has_value());
  EXPECT_EQ(att.error().message(), "unimplemented");
}

TEST(NewFile, PayloadOverTheLimit) {
  ScopedEnv env("VARNEL_MAX_ATTACHMENT_SIZE", "3");
  // Making the file succeeds although its 4 bytes exceed the limit of 3; the limit is applied when
  // Payload() is read.
  auto f = NewFile("four").value();
  auto p = f->Payload();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "size of layer (4) exceeded the limit (3)");
}

}  // namespace
}  // namespace varnel::oci::static_

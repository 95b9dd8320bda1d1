/*
 * Checks that Signature lays new material over a given signature without touching that signature.
 * A fixed in-memory signature plays the stored one, the fixture issues a leaf and chain from a
 * test PKI, and the tests compare both the annotation table and the accessors of what comes back.
 * They cover certificates, bundles and timestamps, a replaced annotation table, a changed media
 * type, and the inputs that must be refused.
 */
#include "pkg/oci/mutate/signature.h"

#include <gtest/gtest.h>

#include "testing/test_pki.h"

namespace varnel::oci::mutate {
namespace {

// An in-memory signature for the tests.
class FixedSignature final : public oci::Signature {
 public:
  // With annotations_fail set, Annotations() answers the error "boom" and ignores the table, which
  // is how the tests reach Signature's error path.
  explicit FixedSignature(std::map<std::string, std::string> annotations,
                          bool annotations_fail = false)
      : annotations_(std::move(annotations)), annotations_fail_(annotations_fail) {}
  Result<std::map<std::string, std::string>> Annotations() const override {
    if (annotations_fail_) return Fail(Error::New("boom"));
    return annotations_;
  }
  Result<std::string> Payload() const override { return std::string("payload"); }
  Result<std::string> Base64Signature() const override { return std::string("c2ln"); }
  // No certificate and no chain of its own, so one that a rewritten signature answers with cannot
  // have come from here.
  Result<std::optional<Certificate>> Cert() const override { return std::nullopt; }
  Result<std::vector<Certificate>> Chain() const override { return std::vector<Certificate>{}; }

 private:
  std::map<std::string, std::string> annotations_;
  bool annotations_fail_;
};

class MutateSignatureTest : public ::testing::Test {
 protected:
  // Issues the PEM texts before each test, so expectations compare with leaf_ and chain_ rather
  // than with fixed text. chain_ joins the intermediate and the root, two PEM blocks, hence the
  // chain size of 2 expected below.
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki);
    CertificateTemplate tmpl;
    tmpl.emails = {"a@example.com"};
    auto leaf = pki->IssueLeaf(tmpl);
    ASSERT_TRUE(leaf);
    leaf_ = leaf->cert_pem;
    chain_ = pki->intermediate().cert_pem + pki->root().cert_pem;
  }
  std::string leaf_, chain_;
};

TEST_F(MutateSignatureTest, AttachesCertificateAndChainToACopy) {
  auto original = std::make_shared<const FixedSignature>(
      std::map<std::string, std::string>{{"foo", "bar"}, {kSignatureAnnotationKey, "c2ln"}});
  auto sig = Signature(original, {WithCertChain(leaf_, chain_)});
  ASSERT_TRUE(sig) << sig.error().message();

  EXPECT_EQ(*(*sig)->Payload(), "payload");
  EXPECT_EQ(*(*sig)->Base64Signature(), "c2ln");
  // Comparing the whole table also shows that nothing else was added: two annotations go in, four
  // come out.
  EXPECT_EQ(*(*sig)->Annotations(), (std::map<std::string, std::string>{
                                        {"foo", "bar"},
                                        {kSignatureAnnotationKey, "c2ln"},
                                        {kCertificateAnnotationKey, leaf_},
                                        {kChainAnnotationKey, chain_},
                                    }));
  auto cert = (*sig)->Cert();
  ASSERT_TRUE(cert && cert->has_value());
  EXPECT_EQ((*cert)->EmailAddresses(), std::vector<std::string>{"a@example.com"});
  auto chain = (*sig)->Chain();
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->size(), 2u);

  // The given signature is left as it was.
  EXPECT_EQ(original->Annotations()->size(), 2u);
}

TEST_F(MutateSignatureTest, EmptyChainLeavesTheChainAnnotationOut) {
  // The stale chain has to go: left in place, it would sit beside a new leaf that it does not
  // belong to.
  auto original = std::make_shared<const FixedSignature>(
      std::map<std::string, std::string>{{kChainAnnotationKey, "stale"}});
  auto sig = Signature(original, {WithCertChain(leaf_, "")});
  ASSERT_TRUE(sig) << sig.error().message();
  auto ann = *(*sig)->Annotations();
  EXPECT_EQ(ann.count(kChainAnnotationKey), 0u);
  EXPECT_EQ(ann.at(kCertificateAnnotationKey), leaf_);
  EXPECT_TRUE((*sig)->Chain()->empty());
}

TEST_F(MutateSignatureTest, Failures) {
  auto plain = std::make_shared<const FixedSignature>(std::map<std::string, std::string>{});
  auto broken = std::make_shared<const FixedSignature>(std::map<std::string, std::string>{}, true);

  auto no_annotations = Signature(broken, {WithCertChain(leaf_, chain_)});
  ASSERT_FALSE(no_annotations);
  EXPECT_EQ(no_annotations.error().message(),
            "could not get annotations from signature to mutate: boom");

  // The bad text is put into one argument at a time, so each of the two is shown to fail by
  // itself.
  EXPECT_FALSE(Signature(plain, {WithCertChain("not pem", chain_)}));
  EXPECT_FALSE(Signature(plain, {WithCertChain(leaf_, "not pem")}));
}

TEST_F(MutateSignatureTest, BundleAndTimestampGoIntoAnnotationsAndAccessors) {
  auto original = std::make_shared<const FixedSignature>(
      std::map<std::string, std::string>{{kSignatureAnnotationKey, "c2ln"}});
  PeltoBundle bundle;
  bundle.SignedEntryTimestamp = JsonBytes(std::string("set"));
  bundle.Payload.LogIndex = 7;
  bundle.Payload.LogID = "abcd";
  oci::RFC3161Timestamp ts;
  ts.SignedRFC3161Timestamp = JsonBytes(std::string("der"));
  auto sig = Signature(original, {WithBundle(bundle), WithRFC3161Timestamp(ts)});
  ASSERT_TRUE(sig) << sig.error().message();

  auto ann = *(*sig)->Annotations();
  // The expected text comes from the same record's Marshal, so this checks where the JSON goes and
  // which values it holds, not its exact spelling.
  EXPECT_EQ(ann.at(kBundleAnnotationKey), PeltoBundle::Describe().Marshal(bundle));
  EXPECT_EQ(ann.at(kRFC3161TimestampAnnotationKey), oci::RFC3161Timestamp::Describe().Marshal(ts));
  auto b = (*sig)->Bundle();
  ASSERT_TRUE(b && b->has_value());
  EXPECT_EQ((*b)->Payload.LogIndex, 7);
  auto t = (*sig)->RFC3161Timestamp();
  ASSERT_TRUE(t && t->has_value());
  // The content is the wrapped signature's.
  EXPECT_EQ((*sig)->Digest().value(), original->Digest().value());
  // No media type option was given, so the usual type stays.
  EXPECT_EQ((*sig)->MediaType().value(), kSimpleSigningMediaType);
}

TEST_F(MutateSignatureTest, GivenAnnotationsKeepTheWrappedSignaturesMaterial) {
  // "old" is dropped because the given table replaces the original's; the signature and chain are
  // carried over; the stale bundle entry goes because the original has no bundle to put there. The
  // word "chain" is not PEM, so a carried-over chain need not parse for the call to succeed.
  auto original = std::make_shared<const FixedSignature>(std::map<std::string, std::string>{
      {kSignatureAnnotationKey, "c2ln"}, {kChainAnnotationKey, "chain"}, {"old", "1"}});
  auto sig = Signature(original, {[](SignatureOptions& o) {
                         o.annotations = std::map<std::string, std::string>{
                             {"new", "2"}, {kBundleAnnotationKey, "stale"}};
                         o.mediaType = "application/x-other";
                       }});
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(*(*sig)->Annotations(), (std::map<std::string, std::string>{
                                        {"new", "2"},
                                        {kSignatureAnnotationKey, "c2ln"},
                                        {kChainAnnotationKey, "chain"},
                                    }));
  EXPECT_EQ((*sig)->MediaType().value(), "application/x-other");
}

TEST_F(MutateSignatureTest, CertificateTextWithoutCertificateFails) {
  auto plain = std::make_shared<const FixedSignature>(std::map<std::string, std::string>{});
  // Blank text is not empty text: whitespace counts as a certificate that was given and holds
  // none, while "" means that none was given.
  EXPECT_FALSE(Signature(plain, {WithCertChain(" \n\t", "")}));
  // No certificate given at all leaves the signature's own.
  auto same = Signature(plain, {WithCertChain("", "")});
  ASSERT_TRUE(same);
  EXPECT_TRUE((*same)->Annotations()->empty());
}

}  // namespace
}  // namespace varnel::oci::mutate

/*
 * Tests the duplicate detector and the replace operation, first on sets built in memory and then
 * through a real registry. The in-memory part makes keys, signatures and attestations with small
 * helpers and calls the two policies directly. The registry part runs only when an environment
 * variable names a host: its fixture pushes an application image to a new repository, and the
 * tests attach to that image, write the result and read it back. Where possible the outcome is
 * judged by outside tools (skopeo, openssl, a Python script), so that a mistake shared by this
 * code's writer and reader would still show.
 */
#include "pkg/varnel/remote/remote.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cmd/varnel/cli/dravin/signer_wrapper.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "internal/ociimage/image.h"
#include "internal/pkg/varnel/payload/payload.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/mutate/signature.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signed/signed.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/pelto/signer.h"
#include "pkg/varnel/tsa/signer.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "testing/fake_dravin_ca.h"
#include "testing/fake_pelto_log.h"
#include "testing/openssl_tsa.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "tlog/pkg/client/pelto_client.h"

namespace varnel::remote {
namespace {

using oci::SignaturePtr;
using oci::SignaturesPtr;

std::shared_ptr<signature::SignerVerifier> NewKey(const TempDir& dir, const std::string& name) {
  std::string path = dir.File(name + ".pem");
  // A fatal ASSERT can only be used in a function returning void, so a failed key generation is
  // recorded here and the load below still runs.
  EXPECT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", path));
  return signature::LoadDefaultSignerVerifier(LoadPrivateKeyPEM(path)).value();
}

// A signature of `payload` by `key` with these options.
SignaturePtr SignWith(const signature::SignerVerifier& key, const std::string& payload,
                      std::vector<oci::static_::Option> opts = {}) {
  StringReader message(payload);
  // Signing reads the message through the reader, while the signature object is given the string
  // itself, so both see the same bytes.
  auto raw = key.SignMessage(&message).value();
  return oci::static_::NewSignature(payload, Base64Encode(raw), opts).value();
}

SignaturesPtr SetOf(const std::vector<SignaturePtr>& sigs) {
  // Starting from the empty set keeps the given order, which the tests rely on when they place a
  // matching entry behind others.
  return oci::mutate::AppendSignatures(oci::empty::Signatures(), false, sigs).value();
}

// An attestation envelope of an in-toto statement of this predicate type.
SignaturePtr Attestation(const std::string& predicate_type, const std::string& tag) {
  // The tag inside the predicate tells apart two attestations of one predicate type; without it
  // the old and the new one could not be distinguished after a replacement.
  std::string statement = R"({"_type":"https://in-toto.io/Statement/v1","predicateType":")" +
                          predicate_type + R"(","predicate":{"tag":")" + tag + R"("}})";
  std::string envelope = R"({"payloadType":"application/vnd.in-toto+json","payload":")" +
                         Base64Encode(statement) + R"(","signatures":[]})";
  return oci::static_::NewAttestation(envelope).value();
}

// Reverses Attestation: parse the envelope, decode its payload, parse the statement, then read
// predicate.tag. It checks nothing on the way, so it is only fit for attestations built by that
// helper.
std::string PredicateTag(const SignaturePtr& att) {
  auto env = ParseJson(att->Payload().value()).value();
  auto statement = ParseJson(Base64Decode(env.FindExact("payload")->text()).value()).value();
  return statement.FindExact("predicate")->FindExact("tag")->text();
}

// Two predicate types, so that a test can show one being replaced while the other stays.
constexpr char kSpdx[] = "https://spdx.dev/Document";
constexpr char kSlsa[] = "https://slsa.dev/provenance/v1";

TEST(DupeDetector, SameKeyPayloadAndAnnotationsIsADuplicate) {
  TempDir dir;
  auto key = NewKey(dir, "a");
  auto other = NewKey(dir, "b");
  auto dd = NewDupeDetector(key);

  auto first = SignWith(*key, "payload", {oci::static_::WithAnnotations({{"k", "v"}})});
  // The unrelated signature comes first, so the search has to go past a mismatch before it reaches
  // the match.
  auto stored = SetOf({SignWith(*key, "unrelated"), first});

  // ECDSA signs differently each time; the stored one still verifies.
  auto again = SignWith(*key, "payload", {oci::static_::WithAnnotations({{"k", "v"}})});
  auto found = dd->Find(stored, again);
  ASSERT_TRUE(found) << found.error().message();
  // Shared pointers are compared, so this asks for the stored object itself and not merely one
  // with equal content.
  EXPECT_EQ(*found, first);

  // A stored signature may carry more annotations than the new one.
  auto fewer = SignWith(*key, "payload");
  EXPECT_EQ(dd->Find(stored, fewer).value(), first);

  struct Case {
    const char* name;
    SignaturePtr sig;
  };
  // Each case departs from the stored signature in a single property, so a failure points at the
  // comparison that went wrong. The last one keeps payload and annotations and changes only the
  // media type.
  const Case not_found[] = {
      {"extra annotation",
       SignWith(*key, "payload", {oci::static_::WithAnnotations({{"k", "v"}, {"x", "y"}})})},
      {"other value", SignWith(*key, "payload", {oci::static_::WithAnnotations({{"k", "w"}})})},
      {"other payload", SignWith(*key, "payload2", {oci::static_::WithAnnotations({{"k", "v"}})})},
      {"other media type", SignWith(*key, "payload",
                                    {oci::static_::WithAnnotations({{"k", "v"}}),
                                     oci::static_::WithLayerMediaType("application/x-other")})},
  };
  for (const auto& c : not_found) {
    auto r = dd->Find(stored, c.sig);
    // Finding nothing is a success with a null pointer, so the result and the pointer are checked
    // separately.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, nullptr) << c.name;
  }
  // Another key's detector does not take the stored signature for its own.
  EXPECT_EQ(NewDupeDetector(other)->Find(stored, again).value(), nullptr);
}

TEST(DupeDetector, MalformedStoredSignaturesAreSkipped) {
  TempDir dir;
  auto key = NewKey(dir, "a");
  auto dd = NewDupeDetector(key);
  auto good = SignWith(*key, "payload");
  // The three bad entries share the payload of the good one and are dropped at different steps:
  // the first for its empty signature, the second when base64 decoding fails, the third by the
  // verifier. The good entry stands last, so an early return on any of them would lose it.
  auto stored = SetOf({
      oci::static_::NewSignature("payload", "").value(),
      oci::static_::NewSignature("payload", "not base64!").value(),
      oci::static_::NewSignature("payload", Base64Encode("garbage")).value(),
      good,
  });
  auto found = dd->Find(stored, SignWith(*key, "payload"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, good);
  // With an empty set there is nothing to compare, and the answer is again a null pointer.
  EXPECT_EQ(dd->Find(oci::empty::Signatures(), good).value(), nullptr);
}

TEST(ReplaceOp, SamePredicateTypeIsReplacedTheRestKeptAfterTheNewOne) {
  // The entry to be replaced is stored first and the one to keep second, which fixes the order of
  // the two messages expected below.
  auto stored = SetOf({Attestation(kSpdx, "old-spdx"), Attestation(kSlsa, "provenance")});
  auto att = Attestation(kSpdx, "new-spdx");
  ::testing::internal::CaptureStderr();
  auto replaced = NewReplaceOp(kSpdx)->Replace(stored, att);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replaced) << replaced.error().message();
  // The whole text is compared, so a missing, repeated or reordered message fails the test.
  EXPECT_EQ(err, std::string("Replacing attestation predicate: ") + kSpdx +
                     "\nNot replacing attestation predicate: " + kSlsa + "\n");

  // The image to write: the new attestation, then the kept one.
  auto image = oci::mutate::ReplaceSignatures(*replaced).value();
  auto list = image->Get().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(PredicateTag(list[0]), "new-spdx");
  EXPECT_EQ(PredicateTag(list[1]), "provenance");
  // The list and the manifest are separate answers of the image, so the number of layers is
  // checked as well.
  EXPECT_EQ(image->Manifest().value().Layers.size(), 2u);
}

TEST(ReplaceOp, StoredAttestationsThatAreNoEnvelopeFailIt) {
  struct Case {
    std::string payload;
    std::string message;
  };
  // The payloads get one step further through Replace each time: not an object, no payload,
  // payload of the wrong type, not base64, decoded text that is not JSON, and a statement without
  // a predicate type.
  const Case cases[] = {
      {"[1]", "unmarshal payload data: "},
      {R"({"payloadType":"x"})", "could not find 'payload' in payload data"},
      {R"({"payload":1})", "invalid payload: 'payload' field is not a string (got float64)"},
      {R"({"payload":"%%%"})", "could not decode 'payload': "},
      {R"({"payload":")" + Base64Encode("nope") + R"("})", "unmarshal payloadData: "},
      {R"({"payload":")" + Base64Encode(R"({"predicate":{}})") + R"("})",
       "could not find 'predicateType' in payload data"},
  };
  for (const auto& c : cases) {
    // The payload is stored as given, without the envelope helper, so that it can be malformed.
    auto stored = SetOf({oci::static_::NewAttestation(c.payload).value()});
    auto r = NewReplaceOp(kSpdx)->Replace(stored, Attestation(kSpdx, "new"));
    ASSERT_FALSE(r) << c.payload;
    // Only the start is compared, because after some of these prefixes comes the text of the
    // underlying parser or decoder.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
  }
}

// ---------------------------------------------------------------- registry

std::string TestRegistry() {
  const char* r = std::getenv("VARNEL_TEST_REGISTRY");
  // An unset variable and an empty one give the same result, and both lead to the tests being
  // skipped.
  return r == nullptr ? "" : r;
}

// Gives each test its own repository with one pushed application image, a signing key and a
// certificate chain. The members are filled in by SetUp and stay empty when no registry is
// configured, which is harmless because the test body is then not run.
class AttachWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = TestRegistry();
    // GTEST_SKIP returns from SetUp at once, so nothing below touches the network without a host.
    if (host_.empty()) GTEST_SKIP() << "VARNEL_TEST_REGISTRY not set";
    client_ = registry::Client::New({}).value();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Repository names must be lower case, while the test names used to build them are in mixed
    // case.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(ch));
    registry::NameOptions plain_http;
    plain_http.insecure = true;
    // A fresh repository per run: the registry outlives the test program.
    name += "-" + std::to_string(std::random_device{}());
    // The host, a fixed prefix and the unique name form the repository; "app" is the tag of the
    // image.
    ref_ = registry::ParseReference(host_ + "/attach/" + name + ":app", plain_http).value();

    // The application image, pushed from a saved layout.
    auto img = ociimage::Append(
                   ociimage::EmptyImage(),
                   {{ociimage::LayerFromBytes("app " + name, "application/x-app"), {}, {}, ""}})
                   .value();
    // The image goes to disk and is read back before the push, since the push takes a saved index
    // and the directory it lies in.
    ASSERT_TRUE(oci::layout::WriteSignedImage(dir_.File("app"), *oci::signed_::Image(img)));
    auto saved = oci::layout::SignedImageIndex(dir_.File("app")).value();
    auto pushed = oci::remote::WriteSignedImageIndexImages(ref_, *saved, dir_.File("app"), Opts());
    ASSERT_TRUE(pushed) << pushed.error().message();
    // Later steps address the image by digest, computed from the image built here, so they also
    // depend on the push having kept its content unchanged.
    digest_ref_ = registry::DigestReference(ref_.repository, img->Digest().value());

    key_ = NewKey(dir_, "key");
    auto pki = TestPki::Create().value();
    // No public key is set in this template, so the leaf is not issued for key_. That is enough
    // for the tests that only look at the annotation text; the signer chain test issues its own
    // leaf.
    CertificateTemplate tmpl;
    tmpl.emails = {"signer@example.com"};
    auto leaf = pki.IssueLeaf(tmpl).value();
    leaf_ = leaf.cert_pem;
    // The intermediate comes first and the root last, the order from the leaf upwards.
    chain_ = pki.intermediate().cert_pem + pki.root().cert_pem;
  }

  std::vector<oci::remote::Option> Opts() const {
    return {oci::remote::WithRemoteOptions({client_, Context::Background()})};
  }

  std::shared_ptr<const oci::SignedEntity> Entity() const {
    // Looked up anew on each call, so a second attach sees what the first one wrote; keeping the
    // entity would hide the stored signatures from the detector.
    return oci::remote::SignedEntity(digest_ref_, Opts()).value();
  }

  // A signature with all five annotations: signed, then given a
  // certificate, a log bundle and a timestamp by the rewrite.
  SignaturePtr FullSignature(const signature::SignerVerifier& key) const {
    auto bare = SignWith(key, "simple signing payload");
    // The bundle and timestamp hold filler values. They only have to reach the manifest as
    // annotations, and nothing in the tests using them verifies their content.
    oci::PeltoBundle bundle;
    bundle.SignedEntryTimestamp = JsonBytes(std::string("set bytes"));
    bundle.Payload.Body = JsonValue::String("body");
    bundle.Payload.IntegratedTime = 1700000000;
    bundle.Payload.LogIndex = 42;
    bundle.Payload.LogID = "00ff";
    oci::RFC3161Timestamp ts;
    ts.SignedRFC3161Timestamp = JsonBytes(std::string("timestamp der"));
    return oci::mutate::Signature(
               bare, {oci::mutate::WithCertChain(leaf_, chain_), oci::mutate::WithBundle(bundle),
                      oci::mutate::WithRFC3161Timestamp(ts)})
        .value();
  }

  // The manifest at a tag, as skopeo reads it.
  JsonValue SkopeoManifest(const registry::Reference& ref) const {
    // --raw returns the manifest as the registry stores it, and --tls-verify=false is needed
    // because the test registry speaks plain HTTP.
    auto r =
        RunTool("skopeo", {"inspect", "--tls-verify=false", "--raw", "docker://" + ref.String()});
    EXPECT_TRUE(r.ok) << r.err;
    // If the output is not JSON this returns a null value, and the failed lookup then shows up in
    // the caller.
    return ParseJson(r.out).value_or(JsonValue());
  }

  // The signature, certificate, chain, bundle and timestamp annotations,
  // none of them empty.
  static void ExpectAllFiveAnnotations(const JsonValue* ann) {
    // A fatal failure leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NE(ann, nullptr);
    for (const char* key :
         {oci::kSignatureAnnotationKey, oci::kCertificateAnnotationKey, oci::kChainAnnotationKey,
          oci::kBundleAnnotationKey, oci::kRFC3161TimestampAnnotationKey}) {
      ASSERT_NE(ann->FindExact(key), nullptr) << key;
      EXPECT_FALSE(ann->FindExact(key)->text().empty()) << key;
    }
  }

  // Signs with `key` and attaches with that key's detector, as sign does.
  Status Sign(const std::shared_ptr<signature::SignerVerifier>& key) {
    // The detector holds the same key that signs, so a signature already stored by that key is
    // recognised and one by another key is not.
    auto attached = oci::mutate::AttachSignatureToEntity(
        Entity(), FullSignature(*key), {oci::mutate::WithDupeDetector(NewDupeDetector(key))});
    // Writes to the repository of the image; the signature set has a tag of its own there, derived
    // from the image digest.
    return oci::remote::WriteSignatures(ref_.repository, *attached, Opts());
  }

  TempDir dir_;
  std::string host_;
  std::shared_ptr<const registry::Client> client_;
  registry::Reference ref_, digest_ref_;
  std::shared_ptr<signature::SignerVerifier> key_;
  std::string leaf_, chain_;
};

TEST_F(AttachWriteTest, SigningTwiceKeepsOneLayerAnotherKeyAddsOne) {
  ASSERT_TRUE(Sign(key_));
  auto tag = oci::remote::SignatureTag(digest_ref_, Opts()).value();
  auto m = SkopeoManifest(tag);
  // A reference into m, which therefore has to stay alive until the last comparison of this test.
  const auto& layers = m.FindExact("layers")->items();
  ASSERT_EQ(layers.size(), 1u);
  const JsonValue* ann = layers[0].FindExact("annotations");
  ASSERT_NO_FATAL_FAILURE(ExpectAllFiveAnnotations(ann));
  EXPECT_EQ(ann->FindExact(oci::kCertificateAnnotationKey)->text(), leaf_);

  // The same key again: the stored signature is found, nothing is added.
  ASSERT_TRUE(Sign(key_));
  // FullSignature signs afresh, so the bytes may differ from the stored ones; the count stays at
  // one because the stored signature verifies under the same key.
  EXPECT_EQ(SkopeoManifest(tag).FindExact("layers")->items().size(), 1u);

  // Another key: a second layer, after the first.
  auto other = NewKey(dir_, "other");
  ASSERT_TRUE(Sign(other));
  auto two = SkopeoManifest(tag);
  ASSERT_EQ(two.FindExact("layers")->items().size(), 2u);
  // Comparing the serialized layer covers its digest, size and annotations at once: adding a
  // second signature must leave the first entry untouched.
  EXPECT_EQ(WriteJson(two.FindExact("layers")->items()[0]), WriteJson(layers[0]));
}

TEST_F(AttachWriteTest, AttestWithReplacePutsTheNewOneFirst) {
  // The detector is passed on every call, as for signatures, and the replace operation only on
  // request, so the first two calls simply add.
  auto attest = [&](const SignaturePtr& att, bool replace) {
    std::vector<oci::mutate::SignOption> opts = {
        oci::mutate::WithDupeDetector(NewDupeDetector(key_))};
    if (replace) opts.push_back(oci::mutate::WithReplaceOp(NewReplaceOp(kSpdx)));
    auto attached = oci::mutate::AttachAttestationToEntity(Entity(), att, opts);
    return oci::remote::WriteAttestations(ref_.repository, *attached, Opts());
  };
  ASSERT_TRUE(attest(Attestation(kSpdx, "old-spdx"), false));
  ASSERT_TRUE(attest(Attestation(kSlsa, "provenance"), false));

  ::testing::internal::CaptureStderr();
  auto st = attest(Attestation(kSpdx, "new-spdx"), true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(st) << st.error().message();
  // A search instead of an equality check, since attaching and writing may print other lines to
  // the same stream.
  EXPECT_NE(err.find(std::string("Replacing attestation predicate: ") + kSpdx + "\n"),
            std::string::npos);
  EXPECT_NE(err.find(std::string("Not replacing attestation predicate: ") + kSlsa + "\n"),
            std::string::npos);

  auto tag = oci::remote::AttestationTag(digest_ref_, Opts()).value();
  auto set = oci::remote::Signatures(tag, Opts()).value();
  auto list = set->Get().value();
  // Read back from the registry, so this shows that both the removal and the new order were
  // written.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(PredicateTag(list[0]), "new-spdx");
  EXPECT_EQ(PredicateTag(list[1]), "provenance");
}

// The whole signer chain into the registry: payload signer, certificate link
// (a certificate of the loopback CA for the signing key), timestamping link
// (openssl ts behind the loopback TSA), log-upload link (the loopback log),
// then attaching with the signer's duplicate detector and writing.
TEST_F(AttachWriteTest, SignerChainIntoTheRegistry) {
  // The three loopback services are local objects and have to outlive the signing calls below,
  // which connect to them.
  auto tsa = OpensslTsa::Start();
  ASSERT_TRUE(tsa) << tsa.error().message();
  auto ca = FakeDravinCa::Start();
  ASSERT_TRUE(ca) << ca.error().message();
  auto log = FakePeltoLog::Start();
  ASSERT_TRUE(log) << log.error().message();
  auto pelto = client::GetPeltoClient((*log)->url());
  ASSERT_TRUE(pelto) << pelto.error().message();
  auto tsa_client = std::make_shared<tsa::TimestampAuthorityClientImpl>();
  tsa_client->URL = (*tsa)->url();
  tsa_client->Timeout = std::chrono::seconds(10);

  // Builds the signer from the inside out, each link holding the one before it, so the log link is
  // the outermost and the one the test calls. The order matters: the certificate and the timestamp
  // are handled by links that the log link wraps.
  auto chain_for = [&](const std::shared_ptr<signature::SignerVerifier>& key) {
    CertificateTemplate tmpl;
    tmpl.emails = {"signer@example.com"};
    // The certificate is issued for the key that signs, so that certificate and signature belong
    // together.
    tmpl.public_key_pem = MarshalPublicKeyToPEM(key->PublicKey().value()).value();
    auto leaf = (*ca)->pki().IssueLeaf(tmpl).value();
    std::shared_ptr<const Signer> s = payload::NewSigner(key);
    s = std::make_shared<cli::dravin::signerWrapper>(
        s, leaf.cert_pem, (*ca)->pki().intermediate().cert_pem + (*ca)->pki().root().cert_pem);
    s = tsa::NewSigner(s, tsa_client);
    return pelto::NewSigner(s, *pelto);
  };
  auto sign_and_write = [&](const std::shared_ptr<signature::SignerVerifier>& key,
                            const SignaturePtr& sig) {
    auto attached = oci::mutate::AttachSignatureToEntity(
        Entity(), sig, {oci::mutate::WithDupeDetector(NewDupeDetector(key))});
    return oci::remote::WriteSignatures(ref_.repository, *attached, Opts());
  };

  const std::string payload = R"({"critical":{"identity":{"docker-reference":"app"}}})";
  // Signing reads this reader to its end, which is why the second key further down gets a new one
  // over the same payload.
  StringReader message(payload);
  ::testing::internal::CaptureStderr();
  // Standard error is captured and thrown away only to keep the test output short; the result is
  // checked after the capture has ended.
  auto signed_ = chain_for(key_)->Sign(Context::Background(), message);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(signed_) << signed_.error().message();
  ASSERT_TRUE(sign_and_write(key_, signed_->signature));

  auto tag = oci::remote::SignatureTag(digest_ref_, Opts()).value();
  auto m = SkopeoManifest(tag);
  ASSERT_EQ(m.FindExact("layers")->items().size(), 1u);
  const JsonValue* ann = m.FindExact("layers")->items()[0].FindExact("annotations");
  // These annotations come from the real links, unlike the filler values of FullSignature, so the
  // outside checks below can verify them.
  ASSERT_NO_FATAL_FAILURE(ExpectAllFiveAnnotations(ann));

  // Attaching the same signature again finds it stored.
  ASSERT_TRUE(sign_and_write(key_, signed_->signature));
  EXPECT_EQ(SkopeoManifest(tag).FindExact("layers")->items().size(), 1u);

  // The stored timestamp stamps the signature bytes, as openssl sees it.
  auto stored = oci::remote::Signatures(tag, Opts()).value()->Get().value();
  ASSERT_EQ(stored.size(), 1u);
  auto ts = stored[0]->RFC3161Timestamp().value();
  ASSERT_TRUE(ts.has_value());
  const std::string response = dir_.Write("ts.tsr", std::string(ts->SignedRFC3161Timestamp));
  // The data given to openssl is the raw signature, not its base64 text or the payload, because
  // the timestamp covers those bytes. The authority's own root is the trust anchor.
  auto verified = RunTool(
      "openssl", {"ts", "-verify", "-data", dir_.Write("sig", stored[0]->SignatureBytes().value()),
                  "-in", response, "-CAfile", dir_.Write("tsa-root.pem", (*tsa)->root_pem())});
  EXPECT_TRUE(verified.ok) << verified.out << verified.err;

  // The log's promise checks out with an outside implementation.
  auto python =
      RunTool("/usr/bin/python3",
              {"testdata/verify_bundle_set.py", dir_.Write("log.pub", (*log)->public_key_pem()),
               dir_.Write("bundle.json", ann->FindExact(oci::kBundleAnnotationKey)->text())});
  EXPECT_TRUE(python.ok) << python.err;
  // The exact output is required too, so a script that exits normally without reaching its verdict
  // does not pass.
  EXPECT_EQ(python.out, "ok\n");

  // Another key signs: a second layer.
  auto other = NewKey(dir_, "other");
  StringReader again(payload);
  ::testing::internal::CaptureStderr();
  auto other_signed = chain_for(other)->Sign(Context::Background(), again);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(other_signed) << other_signed.error().message();
  ASSERT_TRUE(sign_and_write(other, other_signed->signature));
  EXPECT_EQ(SkopeoManifest(tag).FindExact("layers")->items().size(), 2u);
  // One log entry for each of the two signing runs; attaching the first signature a second time
  // did not go through the chain and so added none.
  EXPECT_EQ((*log)->size(), 2u);
}

}  // namespace
}  // namespace varnel::remote

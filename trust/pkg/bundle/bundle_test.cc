/*
 * Builds one valid v0.3 bundle message from test data and checks what NewBundle, UnmarshalJSON and
 * LoadJSONFromPath accept, refuse and report. Most tests start from a fresh message, change one
 * part of it and pass it to NewBundle, which takes its own copy, so the same message can be
 * changed again for the next step. Bundles that pass then go through JSON, version comparison and
 * the content accessors. The last test uses CertificateContent directly, without a bundle.
 */
#include "trust/pkg/bundle/bundle.h"

#include <functional>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/protos/protojson.h"

namespace varnel::bundle {
namespace {

namespace v1 = dev::bramwick::pelto::v1;

const char kDsseBody[] =
    "../../../tlog/pkg/types/dsse/v0.0.1/testdata/canonical_plain_one_key.json";
const char kLeaf[] = "../../testdata/ca/leaf-email.pem";

std::string LeafDER() {
  auto certs = UnmarshalCertificatesFromPEM(testfiles::ReadFile(kLeaf));
  EXPECT_TRUE(certs && !certs->empty());
  return certs->front().Raw();
}

// Registers the kinds first, so a test that builds an entry has done so before NewBundle reads it.
// The flags choose which inclusion evidence the entry carries. The timestamp text "set" passes in
// the table below, so NewBundle asks only that a promise is present and does not check its
// signature.
v1::TransparencyLogEntry Entry(bool promise, bool proof) {
  types::kinds::RegisterKinds();
  v1::TransparencyLogEntry m;
  m.set_log_index(3);
  m.mutable_log_id()->set_key_id("log-key");
  m.mutable_kind_version()->set_kind("dsse");
  m.mutable_kind_version()->set_version("0.0.1");
  m.set_integrated_time(1700000000);
  m.set_canonicalized_body(testfiles::ReadFile(kDsseBody));
  if (promise) m.mutable_inclusion_promise()->set_signed_entry_timestamp("set");
  if (proof) {
    auto* p = m.mutable_inclusion_proof();
    // A zero-based index must be below the tree size: index 3 is the last leaf of a tree of 4.
    p->set_log_index(3);
    p->set_tree_size(4);
    p->set_root_hash(std::string(32, 'r'));
    p->mutable_checkpoint()->set_envelope("checkpoint");
  }
  return m;
}

// A valid v0.3 bundle: a message signature checked by a leaf certificate,
// one log entry with proof and promise.
BundleMessage Message() {
  BundleMessage m;
  m.set_media_type("application/vnd.dev.bramwick.bundle.v0.3+json");
  auto* vm = m.mutable_verification_material();
  vm->mutable_certificate()->set_raw_bytes(LeafDER());
  *vm->add_tlog_entries() = Entry(true, true);
  vm->mutable_timestamp_verification_data()->add_rfc3161_timestamps()->set_signed_timestamp("ts");
  auto* ms = m.mutable_message_signature();
  ms->mutable_message_digest()->set_algorithm(dev::bramwick::common::v1::SHA2_256);
  // 32 bytes is the length of a SHA-256 digest, matching the algorithm set above.
  ms->mutable_message_digest()->set_digest(std::string(32, 'd'));
  ms->set_signature("sig");
  return m;
}

// Each case changes a fresh valid message and compares the whole error text, so the table also
// fixes which rule is reported first when several are broken. The inclusion rules look at the
// bundle as a whole: one entry with a proof is enough, even if a second entry has none.
TEST(BundleTest, ValidationTable) {
  struct Case {
    const char* name;
    std::function<void(BundleMessage&)> change;
    std::string text;  // empty: passes
  };
  // The cases capture this helper by reference, so it has to be declared before the table and
  // outlive it.
  auto vm = [](BundleMessage& m) { return m.mutable_verification_material(); };
  const Case cases[] = {
      {"v0.3 as built", [](BundleMessage&) {}, ""},
      {"v0.1 with promises",
       [](BundleMessage& m) {
         m.set_media_type("application/vnd.dev.bramwick.bundle+json;version=0.1");
       },
       ""},
      {"v0.1 without promise",
       [&](BundleMessage& m) {
         m.set_media_type("application/vnd.dev.bramwick.bundle+json;version=0.1");
         *vm(m)->mutable_tlog_entries(0) = Entry(false, true);
       },
       "inclusion promises missing in bundle (required for bundle v0.1)"},
      {"v0.1 without entries",
       [&](BundleMessage& m) {
         // With no entries there is nothing that could lack a promise, so the v0.1 rule lets the
         // bundle pass.
         m.set_media_type("application/vnd.dev.bramwick.bundle+json;version=0.1");
         vm(m)->clear_tlog_entries();
       },
       ""},
      {"v0.3 one of two with proof",
       [&](BundleMessage& m) { *vm(m)->add_tlog_entries() = Entry(true, false); }, ""},
      {"v0.3 without proof",
       [&](BundleMessage& m) { *vm(m)->mutable_tlog_entries(0) = Entry(true, false); },
       "inclusion proof missing in bundle (required for bundle v0.2)"},
      {"v0.3.1 accepted",
       [](BundleMessage& m) {
         // A patch version above v0.3 is accepted; the refusals begin at v0.4, as the next case
         // shows.
         m.set_media_type("application/vnd.dev.bramwick.bundle.v0.3.1+json");
       },
       ""},
      {"v0.4 not yet",
       [](BundleMessage& m) { m.set_media_type("application/vnd.dev.bramwick.bundle.v0.4+json"); },
       "validation error: unsupported media type: bundle version v0.4 is not yet supported"},
      {"v1 not yet",
       [](BundleMessage& m) { m.set_media_type("application/vnd.dev.bramwick.bundle.v1+json"); },
       "validation error: unsupported media type: bundle version v1 is not yet supported"},
      {"v0.0.9 too old",
       [](BundleMessage& m) {
         // Versions below the supported range read "is not supported", those above it "is not yet
         // supported".
         m.set_media_type("application/vnd.dev.bramwick.bundle.v0.0.9+json");
       },
       "validation error: unsupported media type: bundle version v0.0.9 is not supported"},
      {"invalid version",
       [](BundleMessage& m) { m.set_media_type("application/vnd.dev.bramwick.bundle.vx.y+json"); },
       "error getting bundle version: validation error: unsupported media type: invalid bundle "
       "version: vx.y"},
      {"no +json",
       [](BundleMessage& m) { m.set_media_type("application/vnd.dev.bramwick.bundle.v0.3"); },
       "error getting bundle version: validation error: unsupported media type: "
       "application/vnd.dev.bramwick.bundle.v0.3"},
      {"v0.4 chain: chain text first",
       [&](BundleMessage& m) {
         // Breaks two rules at once: a chain is not allowed from v0.3 on, and v0.4 is too new. The
         // chain error has to win, so the upper version limit must be checked after the
         // verification material. The text names v0.3, where the rule starts, not the version of
         // the bundle.
         m.set_media_type("application/vnd.dev.bramwick.bundle.v0.4+json");
         vm(m)->mutable_x509_certificate_chain()->add_certificates()->set_raw_bytes(LeafDER());
       },
       "verification material cannot be X.509 certificate chain (for bundle v0.3)"},
      {"v0.4 unreadable entry first",
       [&](BundleMessage& m) {
         // The negative log index makes the entry unreadable, and that too is reported before the
         // version limit. The doubled "validation error:" prefix is part of the expected text.
         m.set_media_type("application/vnd.dev.bramwick.bundle.v0.4+json");
         vm(m)->mutable_tlog_entries(0)->set_log_index(-1);
       },
       "validation error: validation error: nil value in transaction log entry"},
      {"v0.2 chain allowed",
       [&](BundleMessage& m) {
         // The chain rule starts at v0.3, so the same chain passes here. The entry still carries
         // the proof that v0.2 requires.
         m.set_media_type("application/vnd.dev.bramwick.bundle+json;version=0.2");
         vm(m)->mutable_x509_certificate_chain()->add_certificates()->set_raw_bytes(LeafDER());
       },
       ""},
      {"no content", [](BundleMessage& m) { m.clear_message_signature(); },
       "invalid bundle: validation error: missing bundle content"},
      {"no verification material", [](BundleMessage& m) { m.clear_verification_material(); },
       "invalid bundle: validation error: missing verification material"},
      {"material without content", [&](BundleMessage& m) { vm(m)->clear_certificate(); },
       "invalid bundle: validation error: missing verification material"},
  };
  for (const auto& c : cases) {
    BundleMessage m = Message();
    c.change(m);
    auto b = NewBundle(m);
    if (c.text.empty()) {
      EXPECT_TRUE(b) << c.name << ": " << b.error().message();
    } else {
      // ASSERT leaves the whole test, so error() is never read from a successful result, but the
      // cases after an unexpected success do not run.
      ASSERT_FALSE(b) << c.name;
      EXPECT_EQ(b.error().message(), c.text) << c.name;
    }
  }
}

TEST(BundleTest, ErrorFamily) {
  EXPECT_TRUE(ErrMissingEnvelope().Is(ErrInvalidAttestation()));
  EXPECT_TRUE(ErrMissingEnvelope().Is(ErrValidation()));
  EXPECT_EQ(ErrDecodingB64().message(), "validation error: invalid attestation: decoding base64");
  BundleMessage m = Message();
  m.set_media_type("text/plain");
  // "text/plain" gives no version. The error is wrapped with more text on the way out, yet Is must
  // still find both the specific and the general error.
  auto b = NewBundle(m);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Is(ErrUnsupportedMediaType()));
  EXPECT_TRUE(b.error().Is(ErrValidation()));
}

TEST(BundleTest, JsonRoundTripAndFile) {
  auto b = NewBundle(Message());
  ASSERT_TRUE(b) << b.error().message();
  // Both flags are already set although the test has not called TlogEntries: validation has to
  // list the entries itself.
  EXPECT_TRUE(b->HasInclusionProof());
  EXPECT_TRUE(b->HasInclusionPromise());
  auto json = b->MarshalJSON();
  ASSERT_TRUE(json);
  // Fixes the compact form, the camelCase names and the order of the first two fields.
  EXPECT_TRUE(json->starts_with(
      R"({"mediaType":"application/vnd.dev.bramwick.bundle.v0.3+json","verificationMaterial":)"))
      << *json;
  TempDir dir;
  auto path = dir.path() / "bundle.json";
  testfiles::WriteFile(path, *json);
  auto loaded = LoadJSONFromPath(path.string());
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Writing the loaded bundle again must give the same bytes, so nothing is lost or reordered by
  // reading.
  EXPECT_EQ(*loaded->MarshalJSON(), *json);
  EXPECT_TRUE(loaded->HasInclusionProof());

  Bundle unknown;
  std::string extra = *json;
  // Position 1 is just behind the opening brace, so the document stays well-formed and the unknown
  // field is the only reason to fail.
  extra.insert(1, R"("extra":1,)");
  EXPECT_FALSE(unknown.UnmarshalJSON(extra));
  EXPECT_FALSE(LoadJSONFromPath((dir.path() / "missing.json").string()));
}

TEST(BundleTest, Versions) {
  auto b = NewBundle(Message());
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->Version(), "v0.3");
  EXPECT_TRUE(b->MinVersion("0.3"));
  EXPECT_TRUE(b->MinVersion("v0.3"));
  EXPECT_TRUE(b->MinVersion("v0.2.9"));
  // "v0.3" counts as v0.3.0, which is below v0.3.1.
  EXPECT_FALSE(b->MinVersion("v0.3.1"));
  Bundle empty;
  EXPECT_FALSE(empty.MinVersion("v0.1"));

  // From v0.3 the version is part of the media type's name; v0.1 and v0.2 carry it as a parameter.
  // The "v" of the input is optional in both forms.
  EXPECT_EQ(*MediaTypeString("0.3"), "application/vnd.dev.bramwick.bundle.v0.3+json");
  EXPECT_EQ(*MediaTypeString("v0.3"), "application/vnd.dev.bramwick.bundle.v0.3+json");
  EXPECT_EQ(*MediaTypeString("0.2"), "application/vnd.dev.bramwick.bundle+json;version=0.2");
  EXPECT_EQ(*MediaTypeString("v0.1"), "application/vnd.dev.bramwick.bundle+json;version=0.1");
  EXPECT_EQ(MediaTypeString("").error().message(),
            "unable to build media type string, no version defined");
  EXPECT_FALSE(MediaTypeString("x"));

  EXPECT_EQ(CompareVersions("v0.1", "v0.1.0"), 0);
  EXPECT_LT(CompareVersions("v0.3.0-rc.1", "v0.3.0"), 0);
  // When all shared identifiers are equal, the longer pre-release is the higher one.
  EXPECT_LT(CompareVersions("v0.3.0-alpha", "v0.3.0-alpha.1"), 0);
  // Numeric identifiers compare as numbers, 2 < 10; as text "10" would come first.
  EXPECT_LT(CompareVersions("v0.3.0-2", "v0.3.0-10"), 0);
  EXPECT_EQ(CompareVersions("v0.3.0+build", "v0.3.0"), 0);
  EXPECT_LT(CompareVersions("bogus", "v0.0.1"), 0);
  // The leading zero makes "v01.0" invalid, and two invalid texts rank equal.
  EXPECT_EQ(CompareVersions("bogus", "v01.0"), 0);
}

TEST(BundleTest, Contents) {
  BundleMessage m = Message();
  auto b = NewBundle(m);
  ASSERT_TRUE(b);
  auto sc = b->SignatureContent();
  ASSERT_TRUE(sc);
  ASSERT_NE((*sc)->MessageSignatureContent(), nullptr);
  EXPECT_EQ((*sc)->EnvelopeContent(), nullptr);
  EXPECT_EQ((*sc)->MessageSignatureContent()->DigestAlgorithm(), "SHA2_256");
  EXPECT_EQ((*sc)->Signature(), "sig");
  EXPECT_EQ(*b->Timestamps(), std::vector<std::string>{"ts"});
  // Asking a message-signature bundle for its envelope gives this error, not ErrMissingEnvelope.
  EXPECT_TRUE(b->Envelope().error().Is(ErrMissingVerificationMaterial()));

  auto vc = b->VerificationContent();
  ASSERT_TRUE(vc);
  auto cert = (*vc)->Certificate();
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ((*vc)->PublicKey(), nullptr);
  root::BaseTrustedMaterial tm;
  EXPECT_TRUE((*vc)->CompareKey(*cert, tm));
  // std::monostate stands for neither key nor certificate and must match nothing.
  EXPECT_FALSE((*vc)->CompareKey(std::monostate{}, tm));

  // A chain gives only its leaf; an empty chain no material.
  m.set_media_type("application/vnd.dev.bramwick.bundle+json;version=0.2");
  auto* chain = m.mutable_verification_material()->mutable_x509_certificate_chain();
  chain->add_certificates()->set_raw_bytes(LeafDER());
  // The second certificate cannot be parsed, so success here shows that only the first is read.
  chain->add_certificates()->set_raw_bytes("not a certificate");
  auto chained = NewBundle(m);
  ASSERT_TRUE(chained);
  auto leaf = (*chained->VerificationContent())->Certificate();
  ASSERT_TRUE(leaf.has_value());
  EXPECT_EQ(leaf->Raw(), LeafDER());
  // This edits m only; the bundle in chained holds its own copy. An empty chain still passes
  // NewBundle and fails only when the content is asked for.
  chain->clear_certificates();
  auto empty_chain = NewBundle(m);
  ASSERT_TRUE(empty_chain);
  EXPECT_TRUE(empty_chain->VerificationContent().error().Is(ErrMissingVerificationMaterial()));

  // A public-key hint.
  m.mutable_verification_material()->mutable_public_key()->set_hint("key-1");
  auto keyed = NewBundle(m);
  ASSERT_TRUE(keyed);
  // The provider is the content itself: keep the content alive while using it.
  auto keyed_content = keyed->VerificationContent();
  ASSERT_TRUE(keyed_content);
  auto pk = (*keyed_content)->PublicKey();
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->Hint(), "key-1");
}

TEST(BundleTest, Envelopes) {
  BundleMessage m = Message();
  m.clear_message_signature();
  auto* env = m.mutable_dsse_envelope();
  env->set_payloadtype("application/vnd.in-toto+json");
  // The message holds the payload as plain bytes, whereas dsse::Envelope below holds it as base64
  // text.
  env->set_payload(R"({"_type":"https://in-toto.io/Statement/v1"})");
  auto* sig = env->add_signatures();
  sig->set_keyid("k");
  sig->set_sig("raw-signature");
  auto b = NewBundle(m);
  ASSERT_TRUE(b) << b.error().message();
  auto sc = b->SignatureContent();
  ASSERT_TRUE(sc);
  ASSERT_NE((*sc)->EnvelopeContent(), nullptr);
  EXPECT_EQ((*sc)->Signature(), "raw-signature");
  auto statement = (*sc)->EnvelopeContent()->Statement();
  ASSERT_TRUE(statement) << statement.error().message();

  auto other = *b->Envelope();
  // A copy, so each change below leaves the bundle's envelope alone. The payload type is put back
  // before the payload is broken, so that each failure has a single cause.
  dsse::Envelope raw = other->RawEnvelope();
  raw.PayloadType = "application/json";
  EXPECT_TRUE(Envelope(raw).Statement().error().Is(ErrUnsupportedMediaType()));
  raw.PayloadType = "application/vnd.in-toto+json";
  raw.Payload = "!!";
  EXPECT_TRUE(Envelope(raw).Statement().error().Is(ErrDecodingB64()));
  raw.Payload = "bm90IGpzb24=";  // "not json"
  EXPECT_TRUE(Envelope(raw).Statement().error().Is(ErrDecodingJSON()));
  raw.Signatures.clear();
  EXPECT_EQ(Envelope(raw).Signature(), "");
  // "***" is not base64. A signature that does not decode looks the same to the caller as no
  // signature.
  raw.Signatures.push_back({"k", "***"});
  EXPECT_EQ(Envelope(raw).Signature(), "");

  // A missing payload is not found by NewBundle, only later by SignatureContent.
  env->clear_payload();
  auto no_payload = NewBundle(m);
  ASSERT_TRUE(no_payload);
  EXPECT_TRUE(no_payload->SignatureContent().error().Is(ErrMissingEnvelope()));
}

// A certificate that never expires (notAfter in the year 9999) is valid now:
// its end lies past what the clock holds and must not wrap into the past.
TEST(BundleTest, CertificateWithoutEndIsValidNow) {
  auto certs = UnmarshalCertificatesFromPEM(
      testfiles::ReadFile("../../../signing/pkg/cryptoutils/testdata/no_end.pem"));
  ASSERT_TRUE(certs && certs->size() == 1);
  CertificateContent content(certs->front());
  // Every key lookup fails, so the results below can depend only on the certificate's own dates.
  root::TrustedPublicKeyMaterial none([](std::string_view) {
    return Result<std::shared_ptr<const root::TimeConstrainedVerifier>>(
        Fail(Error::New("no keys")));
  });
  // A clock counting nanoseconds in 64 bits ends in the year 2262, far short of 9999.
  EXPECT_TRUE(content.ValidAtTime(std::chrono::system_clock::now(), none));
  // The clock's zero point, 1970, lies before the certificate's start, so the lower limit is still
  // enforced.
  EXPECT_FALSE(content.ValidAtTime(std::chrono::system_clock::time_point{}, none));
}

}  // namespace
}  // namespace varnel::bundle

/*
 * Tests the verifier from its options through to the JSON of its result. Two tables call
 * NewVerifier and BuildConfig alone and check which combinations of options they refuse. The
 * end-to-end tests then build a bundle, give NewVerifier some trust material and call Verify with
 * an artifact or digest policy and an identity or key policy. Errors are compared by their text,
 * so a change of wording in the verifier shows up here. The certificate tests start from a fixture
 * bundle that passes and spoil one thing at a time, while the key test signs its own envelope with
 * openssl.
 */
#include "trust/pkg/verify/verifier.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "internal/base/rfc3339.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"
#include "testing/tool.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/timestamping_authority.h"
#include "trust/pkg/verify/test_fixture.h"

namespace varnel::verify {
namespace {

using namespace testfixture;  // NOLINT

// Turns success into "ok" so that a table can hold passing and failing cases in one string column
// and compare the whole error text.
template <typename T>
std::string Message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST(VerifierConfigTest, OptionsTable) {
  auto tm = std::make_shared<Material>();
  struct Case {
    std::vector<VerifierOption> options;
    std::string error;
  };
  // The first two cases show that a log threshold alone gives no time source:
  // WithTransparencyLog(1) is refused until WithIntegratedTimestamps(1) joins it.
  // WithNoObserverTimestamps() clashes with another time option such as WithCurrentTime(), yet
  // goes together with WithTransparencyLog(1). An option that rejects its own threshold reports
  // through the prefix "failed to configure verifier: ".
  const Case cases[] = {
      {{WithTransparencyLog(1)},
       "when initializing a new Verifier, you must specify at least one of "
       "WithObserverTimestamps(), WithSignedTimestamps(), WithIntegratedTimestamps() or "
       "WithCurrentTime(), or exclusively specify WithNoObserverTimestamps()"},
      {{WithTransparencyLog(1), WithIntegratedTimestamps(1)}, "ok"},
      {{WithNoObserverTimestamps(), WithCurrentTime()},
       "specify WithNoObserverTimestamps() without any other verifier options"},
      {{WithNoObserverTimestamps(), WithTransparencyLog(1)}, "ok"},
      {{WithSignedTimestamps(0)},
       "failed to configure verifier: signed timestamp threshold must be at least 1"},
      {{WithCurrentTime(), WithTransparencyLog(0)},
       "failed to configure verifier: transparency log entry threshold must be at least 1"},
      {{WithCurrentTime(), WithSignedCertificateTimestamps(0)},
       "failed to configure verifier: ctlog entry threshold must be at least 1"},
      {{WithIntegratedTimestamps(0)}, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Message(NewVerifier(tm, c.options)), c.error);
  }
}

// The issuer pattern ".*" accepts whatever issuer the certificate names, so a match or mismatch in
// these tests depends on the subject alternative name alone. Callers give either an exact name or
// a pattern and leave the other empty. Both matcher results are dereferenced unchecked, so the
// pattern passed in must compile.
certificate::CertificateIdentity Identity(std::string san, std::string san_regexp) {
  auto id = certificate::NewCertificateIdentity(*certificate::NewSANMatcher(san, san_regexp),
                                                *certificate::NewIssuerMatcher("", ".*"), {});
  EXPECT_TRUE(id) << id.error().message();
  return *id;
}

TEST(PolicyTest, BuilderTable) {
  StringReader artifact("a");
  auto id = Identity("https://example.com/signer", "");
  struct Case {
    PolicyBuilder pb;
    std::string error;
  };
  // ArtifactPolicyOption and PolicyOption are the same std::function type, so the compiler lets an
  // artifact option stand in the second list. Only the checks made while the config is built can
  // refuse it, which is what the cases with a second artifact option pin down. Order matters too:
  // the option applied later is the one that reports the clash, so WithKey() before
  // WithCertificateIdentity(id) gives another message than the reverse.
  const Case cases[] = {
      {{WithArtifact(&artifact), {WithKey()}}, "ok"},
      {{WithArtifact(&artifact), {}},
       "can't verify identities without providing at least one identity"},
      {{WithArtifact(&artifact), {WithArtifactDigest("sha256", "d"), WithKey()}},
       "only one invocation of WithArtifact/WithArtifacts/WithArtifactDigest/WithArtifactDigests "
       "is allowed"},
      {{WithArtifact(&artifact), {WithoutArtifactUnsafe(), WithKey()}},
       "only one invocation of WithArtifact/WithArtifacts/WithArtifactDigest/WithArtifactDigests "
       "is allowed"},
      {{WithoutArtifactUnsafe(), {WithArtifact(&artifact), WithKey()}},
       "can't use WithArtifact while using WithoutArtifactUnsafe"},
      {{WithoutArtifactUnsafe(), {WithKey(), WithCertificateIdentity(id)}},
       "can't use WithCertificateIdentity while using WithKey"},
      {{WithoutArtifactUnsafe(), {WithCertificateIdentity(id), WithKey()}},
       "can't use WithKey while using WithCertificateIdentity"},
      {{WithoutArtifactUnsafe(), {WithoutIdentitiesUnsafe(), WithCertificateIdentity(id)}},
       "can't use WithCertificateIdentity while using WithoutIdentitiesUnsafe"},
      {{WithoutArtifactUnsafe(), {WithCertificateIdentity(id), WithoutIdentitiesUnsafe()}},
       "can't use WithoutIdentitiesUnsafe while specifying CertificateIdentities"},
  };
  for (const auto& c : cases) EXPECT_EQ(Message(c.pb.BuildConfig()), c.error);
}

// The fixture's certificate is its own CA.
void TrustSigner(Material& tm) {
  Certificate signer = Cert(std::string(kKindData) + "ec_cert.pem");
  // A new list is assigned instead of an existing one being extended, so a Material copied from
  // another gets its own authorities. The intermediates are empty because the signing certificate
  // is itself the root here.
  auto cas = std::make_shared<root::CertificateAuthorityList>();
  cas->push_back(std::make_shared<root::DravinCertificateAuthority>(
      signer, std::vector<Certificate>{}, std::nullopt, std::nullopt, ""));
  tm.cas = cas;
}

TEST(VerifierTest, PositiveAndResultJSON) {
  Fixture f = Make();
  auto material = std::make_shared<Material>(f.tm);
  TrustSigner(*material);
  // One log entry meets both thresholds: it is counted for log inclusion, and its integrated time
  // is the time at which the certificate is checked.
  auto v = NewVerifier(material, {WithTransparencyLog(1), WithIntegratedTimestamps(1)});
  ASSERT_TRUE(v) << v.error().message();
  auto b = bundle::NewBundle(f.message);
  ASSERT_TRUE(b);
  const std::string artifact_bytes = testfiles::ReadFile(std::string(kKindData) + "artifact.txt");
  StringReader artifact(artifact_bytes);
  auto result =
      v->Verify(*b, {WithArtifact(&artifact),
                     {WithCertificateIdentity(Identity("https://example.com/signer", ""))}});
  ASSERT_TRUE(result) << result.error().message();
  auto json = result->MarshalJSON();
  ASSERT_TRUE(json);
  auto doc = ParseJson(*json);
  ASSERT_TRUE(doc);
  const auto& members = doc->members();
  // Four members, not five: the bundle signs a plain message, so there is no statement and the
  // member is left out instead of written as null. In the same way publicKeyId is missing below
  // because the signer is a certificate.
  ASSERT_EQ(members.size(), 4u) << *json;
  EXPECT_EQ(members[0].first, "mediaType");
  EXPECT_EQ(members[0].second.text(),
            "application/vnd.dev.bramwick.verificationresult+json;version=0.1");
  EXPECT_EQ(members[1].first, "signature");
  ASSERT_NE(members[1].second.FindExact("certificate"), nullptr);
  EXPECT_EQ(members[1].second.FindExact("publicKeyId"), nullptr);
  EXPECT_EQ(members[2].first, "verifiedTimestamps");
  ASSERT_EQ(members[2].second.items().size(), 1u);
  const auto& ts = members[2].second.items()[0];
  EXPECT_EQ(ts.FindExact("type")->text(), "Tlog");
  EXPECT_EQ(ts.FindExact("uri")->text(), f.log->url());
  EXPECT_TRUE(ts.FindExact("timestamp")->text().ends_with("Z"));
  EXPECT_EQ(members[3].first, "verifiedIdentity");

  // Read back, the result is the same result and writes the same bytes.
  VerificationResult back;
  ASSERT_TRUE(back.UnmarshalJSON(*json));
  EXPECT_EQ(back.MediaType, result->MediaType);
  ASSERT_TRUE(back.Signature && back.Signature->Certificate);
  EXPECT_EQ(*back.Signature->Certificate, *result->Signature->Certificate);
  ASSERT_EQ(back.VerifiedTimestamps.size(), 1u);
  EXPECT_EQ(back.VerifiedTimestamps[0].Timestamp, result->VerifiedTimestamps[0].Timestamp);
  ASSERT_TRUE(back.VerifiedIdentity);
  EXPECT_EQ(back.VerifiedIdentity->SubjectAlternativeName.SubjectAlternativeName,
            "https://example.com/signer");
  // Comparing bytes also catches what the field checks above would miss, such as a changed member
  // order or a summary field lost on the way.
  EXPECT_EQ(*back.MarshalJSON(), *json);
}

TEST(VerificationResultTest, ReadingRefusesWhatItCannotHold) {
  // Stops inside an open array, so the cases built on it have to close "]" themselves before they
  // go on or end the document.
  const std::string head = R"({"mediaType":"m","verifiedTimestamps":[)";
  const struct {
    std::string doc;
    const char* error_part;
  } cases[] = {
      {head + R"({"type":"Tlog","uri":"","timestamp":"yesterday"}]})", "timestamp"},
      {head + R"(],"verifiedIdentity":{"issuer":{"issuer":"i","regexp":"("}}})",
       "error parsing regexp"},
      {head + R"(],"signature":{"publicKeyId":"!!"}})", "publicKeyId"},
      {head + R"(],"statement":{"_type":"t","subjects":[]}})", "unknown member \"subjects\""},
      {head + R"(],"statement":[]})", "expected an object"},
      {"[]", "object"},
  };
  for (const auto& c : cases) {
    VerificationResult r;
    // A marker for partial writes. All documents but the last carry "mediaType":"m" ahead of the
    // bad member, so a reader that filled the result as it went along would leave "m" here. The
    // read must therefore finish and succeed before anything is stored.
    r.MediaType = "kept";
    auto st = r.UnmarshalJSON(c.doc);
    ASSERT_FALSE(st) << c.doc;
    EXPECT_NE(st.error().message().find(c.error_part), std::string::npos)
        << st.error().message();
    EXPECT_EQ(r.MediaType, "kept") << "a failed read changed the result";
  }
  // Member names are matched as the ordinary decoder does, ignoring case.
  VerificationResult r;
  ASSERT_TRUE(r.UnmarshalJSON(
      R"({"MediaType":"m","verifiedtimestamps":[{"type":"CurrentTime","uri":"",)"
      R"("timestamp":"2026-12-18T01:02:03.5+01:00"}]})"));
  EXPECT_EQ(r.MediaType, "m");
  ASSERT_EQ(r.VerifiedTimestamps.size(), 1u);
  // The offset is applied and the time printed in UTC: 01:02:03.5 at +01:00 is 00:02:03.5Z, with
  // the half second kept.
  EXPECT_EQ(FormatRfc3339Nano(r.VerifiedTimestamps[0].Timestamp), "2026-12-18T00:02:03.5Z");
}

TEST(VerifierTest, NegativeTable) {
  struct Case {
    const char* name;
    // Runs on the case's own bundle message and material, after the signer has been trusted and
    // before the verifier and bundle are made. It can therefore both damage the message and
    // replace the authorities.
    std::function<void(Fixture&, Material&)> change;
    std::vector<VerifierOption> options;
    std::string artifact;  // empty: by digest
    std::string digest;
    std::string san, san_regexp;
    std::string error;  // prefix
  };
  const std::string good = testfiles::ReadFile(std::string(kKindData) + "artifact.txt");
  const std::string good_digest = signature::Digest(signature::Hash::kSHA256, good);
  // Returns a pointer into the message, so the cases change the log entry in place.
  auto entry = [](Fixture& f) {
    return f.message.mutable_verification_material()->mutable_tlog_entries(0);
  };
  auto none = [](Fixture&, Material&) {};
  const std::vector<VerifierOption> log1 = {WithTransparencyLog(1), WithIntegratedTimestamps(1)};
  // An empty error means the case must pass. Those cases matter as controls: they show that the
  // digest and regex routes work, so the failures beside them come from the one thing that
  // differs. The made-up digests are 32 bytes, the length of a SHA-256 value, and so are wrong in
  // content, not in size.
  const Case cases[] = {
      {"passes by digest", none, log1, "", good_digest, "https://example.com/signer", "", ""},
      {"wrong artifact", none, log1, "other", "", "https://example.com/signer", "",
       "failed to verify signature: could not verify message: "},
      {"wrong digest", none, log1, "", std::string(32, 'x'), "https://example.com/signer", "",
       "failed to verify signature: artifact does not match digest"},
      {"wrong identity", none, log1, good, "", "https://example.com/someone", "",
       "failed to verify certificate identity: "},
      {"wrong identity regex", none, log1, good, "", "", "^https://other\\.",
       "failed to verify certificate identity: "},
      {"identity regex matches", none, log1, good, "", "", "^https://example\\.com/", ""},
      {"threshold unmet",
       none,
       {WithTransparencyLog(2), WithIntegratedTimestamps(1)},
       good,
       "",
       "https://example.com/signer",
       "",
       "failed to verify log inclusion: not enough verified log entries from transparency log: "
       "1 < 2"},
      {"tampered proof",
       [&](Fixture& f, Material&) {
         entry(f)->mutable_inclusion_proof()->set_root_hash(std::string(32, 'x'));
       },
       log1, good, "", "https://example.com/signer", "", "failed to verify log inclusion: "},
      {"tampered body",
       [&](Fixture& f, Material&) {
         std::string body = entry(f)->canonicalized_body();
         // One space before the last byte is enough, because the log proof covers the exact bytes
         // of the body. The damaged entry simply does not count, hence "0 < 1" in the expected
         // error.
         body.insert(body.size() - 1, " ");
         entry(f)->set_canonicalized_body(body);
       },
       log1, good, "", "https://example.com/signer", "",
       "failed to verify log inclusion: not enough verified log entries from transparency log: "
       "0 < 1"},
      {"SCT from an unknown log",
       none,
       {WithTransparencyLog(1), WithIntegratedTimestamps(1), WithSignedCertificateTimestamps(1)},
       good,
       "",
       "https://example.com/signer",
       "",
       "failed to verify signed certificate timestamp: only able to verify 0 SCT entries; unable "
       "to meet threshold of 1"},
      {"timestamp from an unknown TSA",
       [](Fixture& f, Material&) {
         // A token that cannot be tied to a known authority adds nothing to the count, so the
         // error is the same "0 < 1" as in the next case, where the bundle has no token.
         f.message.mutable_verification_material()
             ->mutable_timestamp_verification_data()
             ->add_rfc3161_timestamps()
             ->set_signed_timestamp(testfiles::ReadFile(std::string(kTsa) + "good.tsr"));
       },
       {WithTransparencyLog(1), WithSignedTimestamps(1)},
       good,
       "",
       "https://example.com/signer",
       "",
       "failed to verify timestamps: threshold not met for verified signed timestamps: 0 < 1"},
      {"required timestamp absent",
       none,
       {WithTransparencyLog(1), WithSignedTimestamps(1)},
       good,
       "",
       "https://example.com/signer",
       "",
       "failed to verify timestamps: threshold not met for verified signed timestamps: 0 < 1"},
      {"expired certificate without timestamp",
       [](Fixture& f, Material& tm) {
         // The log entries go because they would offer a time other than now. With
         // WithCurrentTime() as the only option, the leaf is judged at the present moment, and the
         // authorities set by TrustSigner are exchanged for the chain that belongs to this leaf.
         f.message.mutable_verification_material()->clear_tlog_entries();
         f.message.mutable_verification_material()->mutable_certificate()->set_raw_bytes(
             Cert("../../testdata/ca/leaf-expired.pem").Raw());
         auto cas = std::make_shared<root::CertificateAuthorityList>();
         cas->push_back(std::make_shared<root::DravinCertificateAuthority>(
             Cert("../../testdata/ca/root.pem"),
             std::vector<Certificate>{Cert("../../testdata/ca/intermediate.pem")}, std::nullopt,
             std::nullopt, ""));
         tm.cas = cas;
       },
       {WithCurrentTime()},
       good,
       "",
       "https://example.com/signer",
       "",
       "failed to verify leaf certificate: leaf certificate verification failed"},
      {"required log entry absent",
       [](Fixture& f, Material&) {
         f.message.mutable_verification_material()->clear_tlog_entries();
       },
       log1, good, "", "https://example.com/signer", "",
       "failed to verify log inclusion: not enough verified log entries from transparency log: "
       "0 < 1"},
      {"certificate with no timestamps at all",
       none,
       {WithNoObserverTimestamps()},
       good,
       "",
       "https://example.com/signer",
       "",
       "must provide timestamp to verify certificate"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since change edits the message and the material and the damage must
    // not reach the next case.
    Fixture f = Make();
    Material tm = f.tm;
    TrustSigner(tm);
    c.change(f, tm);
    auto v = NewVerifier(std::make_shared<Material>(tm), c.options);
    ASSERT_TRUE(v) << c.name << ": " << v.error().message();
    auto b = bundle::NewBundle(f.message);
    // Even a damaged message has to load as a bundle. This keeps the expected failure inside
    // Verify, where the table looks for it.
    ASSERT_TRUE(b) << c.name << ": " << b.error().message();
    StringReader artifact(c.artifact);
    // An empty artifact string selects the digest policy, so a case cannot ask for an artifact of
    // zero bytes.
    ArtifactPolicyOption ap =
        c.artifact.empty() ? WithArtifactDigest("sha256", c.digest) : WithArtifact(&artifact);
    auto r = v->Verify(*b, {ap, {WithCertificateIdentity(Identity(c.san, c.san_regexp))}});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only the start is compared, because some errors go on with details from lower layers that
      // the table does not fix.
      EXPECT_TRUE(r.error().message().starts_with(c.error))
          << c.name << ": " << r.error().message();
    }
  }
}

}  // namespace
}  // namespace varnel::verify

namespace varnel::verify {
namespace {

// A key-signed v0.3 DSSE bundle, signed by openssl over the PAE: passes
// with no observer timestamps at all, reports the key hint and the
// statement, and refuses a certificate identity policy.
TEST(VerifierTest, KeySignedEnvelope) {
  TempDir dir;
  const std::string priv = dir.File("key.pem"), pub = dir.File("pub.pem");
  ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", priv));
  ASSERT_TRUE(WritePublicKeyPEM(priv, pub));
  const std::string artifact = "the artifact";
  // The subject digest is written in hex, as in-toto statements do, while the policy further down
  // passes raw digest bytes.
  const std::string statement =
      R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"a","digest":{"sha256":")" +
      HexEncode(signature::Digest(signature::Hash::kSHA256, artifact)) +
      R"("}}],"predicateType":"https://example.dev/p","predicate":{}})";
  // A DSSE signature covers the payload type together with the payload, in this encoding. Signing
  // the bare statement would give a signature that does not verify.
  const std::string pae = dsse::PAE("application/vnd.in-toto+json", statement);
  auto signed_pae = RunTool("openssl", {"dgst", "-sha256", "-sign", priv, "-out", dir.File("sig"),
                                        dir.Write("pae", pae)});
  ASSERT_TRUE(signed_pae.ok) << signed_pae.err;

  bundle::BundleMessage m;
  m.set_media_type("application/vnd.dev.bramwick.bundle.v0.3+json");
  m.mutable_verification_material()->mutable_public_key()->set_hint("release-key");
  auto* env = m.mutable_dsse_envelope();
  env->set_payload(statement);
  env->set_payloadtype("application/vnd.in-toto+json");
  env->add_signatures()->set_sig(testfiles::ReadFile(dir.File("sig")));
  auto b = bundle::NewBundle(m);
  ASSERT_TRUE(b) << b.error().message();

  auto key = LoadPublicKeyPEM(pub);
  // The material finds its key by the hint in the bundle and fails for another hint, so a passing
  // Verify also proves that "release-key" was handed through.
  auto tm = root::NewTrustedPublicKeyMaterial(
      [key](std::string_view hint) -> Result<std::shared_ptr<const root::TimeConstrainedVerifier>> {
        if (hint != "release-key") return Fail(Error::New("unknown key"));
        return root::NewExpiringKey(*signature::LoadVerifierWithOpts(key), std::nullopt,
                                    std::nullopt);
      });
  auto v = NewVerifier(tm, {WithNoObserverTimestamps()});
  ASSERT_TRUE(v);
  StringReader in(artifact);
  auto r = v->Verify(*b, {WithArtifact(&in), {WithKey()}});
  ASSERT_TRUE(r) << r.error().message();
  auto json = *r->MarshalJSON();
  // The key id is the hint in base64: "release-key" becomes "cmVsZWFzZS1rZXk=". An empty timestamp
  // list is still written as [], whereas the identity, which a key signature lacks, is left out.
  EXPECT_TRUE(json.starts_with(
      R"({"mediaType":"application/vnd.dev.bramwick.verificationresult+json;version=0.1",)"
      R"("signature":{"publicKeyId":"cmVsZWFzZS1rZXk="},"verifiedTimestamps":[],"statement":{)"))
      << json;
  EXPECT_EQ(r->Statement->subject_size(), 1);
  VerificationResult back;
  ASSERT_TRUE(back.UnmarshalJSON(json));
  ASSERT_TRUE(back.Statement);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back.Statement, *r->Statement));
  EXPECT_EQ(*back.MarshalJSON(), json);

  // The envelope signature is still valid here. What fails is the link from the statement to the
  // artifact, since no subject has this digest.
  EXPECT_EQ(
      Message(v->Verify(*b, {WithArtifactDigest("sha256", std::string(32, 'x')), {WithKey()}})),
      "failed to verify signature: provided artifact digest does not match any digest in "
      "statement");
  // Both matchers accept any value, so the refusal can only come from the bundle having no
  // certificate, not from a mismatch.
  auto id = certificate::NewCertificateIdentity(*certificate::NewSANMatcher("", ".*"),
                                                *certificate::NewIssuerMatcher("", ".*"), {});
  // A new reader, because the first Verify has already read the other one to its end.
  StringReader again(artifact);
  EXPECT_EQ(Message(v->Verify(*b, {WithArtifact(&again), {WithCertificateIdentity(*id)}})),
            "can't verify certificate identities: entity was not signed with a certificate");
  // WithCurrentTime() is there so that NewVerifier accepts the options, as a threshold for
  // certificate timestamps names no time source for the signature.
  auto sct = NewVerifier(tm, {WithCurrentTime(), WithSignedCertificateTimestamps(1)});
  StringReader third(artifact);
  EXPECT_EQ(Message(sct->Verify(*b, {WithArtifact(&third), {WithKey()}})),
            "SCTs required but bundle is signed with a public key, which cannot contain SCTs");
}

}  // namespace
}  // namespace varnel::verify

namespace varnel::verify {
namespace {

// The fraction is as long as it needs to be: none for a whole second, ".5" for 500000000 ns and
// all nine digits for 123456789 ns. Trailing zeros are dropped, so one instant has one spelling,
// which the byte comparisons of the JSON rely on.
TEST(VerificationResultTest, TimestampText) {
  using std::chrono::nanoseconds;
  const TimePoint t{std::chrono::seconds(1700000000)};
  EXPECT_EQ(FormatRfc3339Nano(t), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatRfc3339Nano(t + nanoseconds(500000000)), "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(FormatRfc3339Nano(t + nanoseconds(123456789)), "2023-11-14T22:13:20.123456789Z");
}

}  // namespace
}  // namespace varnel::verify

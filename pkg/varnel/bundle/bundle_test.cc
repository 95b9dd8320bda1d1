/*
 * Builds signing bundles and checks them from outside the code that made them. The first fixture
 * makes one key pair and feeds it to the bundle builders directly; the second adds local
 * timestamp, log and certificate services and runs SignData end to end. A finished bundle goes to
 * a Python checker for its DSSE signature, to the trust verifier for policy, or back through the
 * JSON parser so its certificate can be compared. PythonCheck also writes the file that some tests
 * load afterwards, so it has to run before the load. Error cases compare messages, which pins down
 * the step that refused the input.
 */
#include "pkg/varnel/bundle/bundle.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "pkg/signature/keypair.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/hash.h"
#include "testing/loopback_trust.h"
#include "testing/fake_dravin_ca.h"
#include "testing/fake_oidc_issuer.h"
#include "testing/fake_pelto_log.h"
#include "testing/fake_tile_log.h"
#include "testing/openssl_tsa.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/types.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/timestamping_authority.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/verify/verifier.h"
#include "trust/protos/protojson.h"

namespace varnel::bundle {
namespace {

// The signing configurations below pass this selector together with a count of 0.
constexpr auto SERVICE_SELECTOR_ALL = dev::bramwick::trustroot::v1::ALL;

// The log stores what the entry kinds make canonical, as a deployed log does.
Result<std::string> CanonicalBody(std::string_view proposed_json) {
  // Three steps in a row: JSON to a proposed entry, that to the typed entry of its kind, then its
  // canonical bytes. A failure at any step is passed back to the fake log, which calls this
  // through its canonicalize option.
  auto proposed = models::UnmarshalProposedEntry(proposed_json);
  if (!proposed) return Fail(proposed.error());
  auto entry = types::UnmarshalEntry(proposed->get());
  if (!entry) return Fail(entry.error());
  return (*entry)->Canonicalize(Context::Background());
}

// The PEM must parse and hold at least one certificate, because neither is checked here. With
// several blocks the first one is returned, as a copy that outlives the parsed list.
Certificate FirstCert(const std::string& pem) { return UnmarshalCertificatesFromPEM(pem)->front(); }

// The validity period starts an hour ago and no end is set, so the service counts as current while
// a test runs.
root::Service Svc(std::string url, uint32_t version) {
  root::Service s;
  s.URL = std::move(url);
  s.MajorAPIVersion = version;
  s.ValidityPeriodStart = std::chrono::system_clock::now() - std::chrono::hours(1);
  return s;
}

// A DSSE envelope as the DSSE signer writes it, over `payload`.
std::string SignEnvelope(const signature::SignerVerifier& signer, const std::string& type,
                         const std::string& payload, int signatures = 1) {
  // The signature covers the type and payload together with their lengths, not the bare payload.
  // For "text/plain" and "p" the signed bytes are "DSSEv1 10 text/plain 1 p".
  const std::string encoded = dsse::PAE(type, payload);
  StringReader pae(encoded);
  std::string sig = *signer.SignMessage(&pae);
  // The type goes into the JSON without escaping, so it must not contain quotes or backslashes.
  // The payload can be any bytes, since it is base64 encoded.
  std::string out = "{\"payloadType\":\"" + type + "\",\"payload\":\"" + Base64Encode(payload) +
                    "\",\"signatures\":[";
  // Only entry 0 carries the real signature; later ones hold the base64 of "second", which
  // verifies under no key. With signatures = 2 the key ids are k0 and k1.
  for (int i = 0; i < signatures; ++i) {
    if (i > 0) out += ",";
    out += "{\"keyid\":\"k" + std::to_string(i) + "\",\"sig\":\"" +
           Base64Encode(i == 0 ? sig : std::string("second")) + "\"}";
  }
  return out + "]}";
}

// Holds one fresh key pair per test in the forms the builders and checkers need: signer, public
// key, PEM and hint.
class BundleBuildersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = GenerateTestSigner();
    ASSERT_TRUE(s);
    signer_ = *s;
    pub_ = *signer_.signer->PublicKey();
    pub_pem_ = *MarshalPublicKeyToPEM(pub_);
    // The hint is the base64 of the SHA-256 digest of the DER key, 32 bytes written as 44
    // characters. The key lookups in the tests compare against it, so it must be derived just as
    // the builder derives it.
    hint_ = Base64Encode(
        signature::Digest(signature::Hash::kSHA256, *MarshalPublicKeyToDER(pub_)));
  }

  // Runs the independent DSSE check on the bundle JSON.
  ToolResult PythonCheck(const std::string& json) {
    // The name is fixed, so each call replaces the previous bundle. Tests that load bundle.json
    // get the JSON of the latest call.
    std::string path = dir_.Write("bundle.json", json);
    std::string key = dir_.Write("key.pem", pub_pem_);
    return RunTool("/usr/bin/python3", {"check_dsse.py", path, key});
  }

  TestSigner signer_;
  signature::PublicKey pub_;
  std::string pub_pem_, hint_;
  TempDir dir_;
};

TEST_F(BundleBuildersTest, MakeProtobufBundleVerificationMaterial) {
  // Well-formed DER, a sequence holding the integer 1, but not a certificate. It shows that the
  // builder stores these bytes without parsing them. None of them is zero, so the string literal
  // keeps all five.
  std::string der = "\x30\x03\x02\x01\x01";
  // A hint and a certificate together: the hint wins and the certificate is dropped. The null log
  // entry and empty timestamp leave their parts of the message unset.
  auto both = MakeProtobufBundle("the-hint", der, nullptr, "");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->media_type(), "application/vnd.dev.bramwick.bundle.v0.3+json");
  EXPECT_EQ(both->verification_material().public_key().hint(), "the-hint");
  EXPECT_FALSE(both->verification_material().has_certificate());
  EXPECT_FALSE(both->verification_material().has_timestamp_verification_data());
  EXPECT_EQ(both->verification_material().tlog_entries_size(), 0);

  // With an empty hint the certificate is used instead, and the timestamp bytes are stored
  // unchanged.
  auto cert = MakeProtobufBundle("", der, nullptr, "tsr");
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->verification_material().certificate().raw_bytes(), der);
  ASSERT_EQ(cert->verification_material().timestamp_verification_data().rfc3161_timestamps_size(),
            1);
  EXPECT_EQ(cert->verification_material()
                .timestamp_verification_data()
                .rfc3161_timestamps(0)
                .signed_timestamp(),
            "tsr");

  models::LogEntryAnon broken;
  // The log id has to decode from hex, so this entry makes the whole build fail instead of
  // yielding a bundle without it.
  broken.LogID = "not hex";
  EXPECT_FALSE(MakeProtobufBundle("h", "", &broken, ""));
}

TEST_F(BundleBuildersTest, MakeNewBundleFromAKeyLoadsAndVerifies) {
  const std::string type = "application/vnd.in-toto+json";
  const std::string payload = R"({"_type":"https://in-toto.io/Statement/v1"})";
  // Two signatures: only the first is kept, without its key id.
  auto json = MakeNewBundle(pub_, nullptr, payload, SignEnvelope(*signer_.signer, type, payload, 2),
                            pub_pem_, "");
  ASSERT_TRUE(json) << json.error().message();
  // The envelope went in with key ids k0 and k1. Finding no "keyid" at all shows that the second
  // signature went and that the first lost its id.
  EXPECT_EQ(json->find("keyid"), std::string::npos) << *json;

  // This also writes the bundle.json that is loaded next.
  ToolResult check = PythonCheck(*json);
  EXPECT_TRUE(check.ok) << check.out << check.err;

  auto loaded = LoadJSONFromPath(dir_.File("bundle.json"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto envelope = loaded->Envelope();
  ASSERT_TRUE(envelope) << envelope.error().message();

  // The verifier accepts it with the key under its hint (no log, no time).
  auto keys = root::NewTrustedPublicKeyMaterial(
      [&](std::string_view hint) -> Result<std::shared_ptr<const root::TimeConstrainedVerifier>> {
        // Any other hint fails the lookup, so a successful verification also proves that the
        // bundle names its key by hint_.
        if (hint != hint_) return Fail(Errorf("public key verifier not found"));
        // The two empty bounds give the key no start or end of validity, so no trusted time is
        // needed to accept it.
        return root::NewExpiringKey(*signature::LoadDefaultVerifier(pub_), std::nullopt,
                                    std::nullopt);
      });
  // The bundle has neither a log entry nor a timestamp, so the verifier must be told to expect no
  // observed time.
  auto verifier = verify::NewVerifier(keys, {verify::WithNoObserverTimestamps()});
  ASSERT_TRUE(verifier) << verifier.error().message();
  // The policy compares no artifact digest here; what is tested is the signature and that it was
  // made with a key.
  auto result = verifier->Verify(
      *loaded, verify::PolicyBuilder{verify::WithoutArtifactUnsafe(), {verify::WithKey()}});
  EXPECT_TRUE(result) << result.error().message();

  // A tampered payload no longer verifies with either checker.
  auto tampered = MakeNewBundle(pub_, nullptr, payload + " ",
                                SignEnvelope(*signer_.signer, type, payload), pub_pem_, "");
  // Building still succeeds, because the builder does not check the signature against the payload.
  // The signature covers 43 bytes of payload and the bundle now holds 44, so the mismatch shows
  // only on verification.
  ASSERT_TRUE(tampered);
  EXPECT_FALSE(PythonCheck(*tampered).ok);
}

TEST_F(BundleBuildersTest, MakeNewBundleWithACertificateAndErrors) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  CertificateTemplate t;
  t.emails = {"signer@example.org"};
  // The leaf certifies the key that signs the envelope, so certificate and signature belong
  // together.
  t.public_key_pem = pub_pem_;
  auto leaf = pki->IssueLeaf(t);
  ASSERT_TRUE(leaf);
  const std::string env = SignEnvelope(*signer_.signer, "text/plain", "p");
  // The same parameter took a public key PEM in the test above. A certificate PEM makes the
  // builder embed the certificate, and the check further down shows that no key hint is written
  // beside it.
  auto json = MakeNewBundle(pub_, nullptr, "p", env, leaf->cert_pem, "");
  ASSERT_TRUE(json) << json.error().message();
  BundleMessage m;
  ASSERT_TRUE(ProtoFromJson(*json, &m));
  EXPECT_EQ(m.verification_material().certificate().raw_bytes(),
            FirstCert(leaf->cert_pem).Raw());
  EXPECT_FALSE(m.verification_material().has_public_key());

  // The envelope is valid JSON and its payload "cA==" decodes to "p", so the empty signature list
  // is the one thing left to refuse. The timestamp does not make up for it.
  auto none = MakeNewBundle(pub_, nullptr, "p",
                            R"({"payloadType":"text/plain","payload":"cA==","signatures":[]})",
                            pub_pem_, "a timestamp");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no signature in DSSE envelope");
  EXPECT_FALSE(MakeNewBundle(pub_, nullptr, "p", "{not json", pub_pem_, ""));
  // "@@" is outside the base64 alphabet, so this case reaches the decoding of the signature and
  // fails there.
  EXPECT_FALSE(MakeNewBundle(pub_, nullptr, "p",
                             R"({"payloadType":"t","payload":"","signatures":[{"sig":"@@"}]})",
                             pub_pem_, ""));
}

TEST_F(BundleBuildersTest, LocalCertProvider) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  auto keypair = signature::SignerVerifierKeypair::New(signer_.signer);
  ASSERT_TRUE(keypair);
  // The root certificate holds a different key from the key pair passed below. The provider
  // returns it all the same, so matching certificate to key is not its job.
  localCertProvider provider(pki->root().cert_pem);
  auto der = provider.GetCertificate(Context::Background(), *keypair, nullptr);
  ASSERT_TRUE(der);
  EXPECT_EQ(*der, FirstCert(pki->root().cert_pem).Raw());
  auto bad = localCertProvider("no pem here").GetCertificate(Context::Background(), *keypair,
                                                             nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "could not decode cert");
}

// SignData against loopback services: the openssl timestamp authority and
// both log generations.
class SignDataTest : public BundleBuildersTest {
 protected:
  // The base fixture goes first because the key pair below wraps its signer.
  void SetUp() override {
    BundleBuildersTest::SetUp();
    // Entry kinds are registered before the log starts, since the log's canonicalize callback
    // turns proposed entries into typed ones.
    types::kinds::RegisterKinds();
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    tsa_ = std::move(*tsa);
    FakePeltoLogOptions log_options;
    log_options.canonicalize = CanonicalBody;
    log_ = std::move(*FakePeltoLog::Start(log_options));
    FakeTileLogOptions tile_options;
    tile_options.origin = "127.0.0.1";
    tile_ = std::move(*FakeTileLog::Start(tile_options));
    auto keypair = signature::SignerVerifierKeypair::New(signer_.signer);
    ASSERT_TRUE(keypair);
    keypair_ = std::make_unique<signature::SignerVerifierKeypair>(std::move(*keypair));

    // These are borrowed pointers; the fixture members keep the services alive. All three must be
    // running before the trusted root is built from them.
    LoopbackServices services;
    services.tsa = tsa_.get();
    services.log = log_.get();
    services.tile = tile_.get();
    tm_ = LoopbackTrustedRoot(services);
  }

  std::unique_ptr<OpensslTsa> tsa_;
  std::unique_ptr<FakePeltoLog> log_;
  std::unique_ptr<FakeTileLog> tile_;
  std::unique_ptr<signature::SignerVerifierKeypair> keypair_;
  std::shared_ptr<const root::TrustedMaterial> tm_;
};

// Bare key, one timestamp, the first-generation log: a bundle that loads,
// passes the verifier with the key, and whose DSSE signature an independent
// checker accepts.
TEST_F(SignDataTest, BareKeyBundleVerifies) {
  // One timestamp authority and one log with major version 1. No certificate authority is named,
  // which is enough because the call passes no token.
  root::SigningConfig config;
  config.WithTimestampAuthorityURLs({Svc(tsa_->url(), 1)})
      .WithPeltoLogURLs({Svc(log_->url(), 1)})
      .WithTsaConfig(SERVICE_SELECTOR_ALL, 0)
      .WithPeltoTlogConfig(SERVICE_SELECTOR_ALL, 0);
  const std::string payload = R"({"_type":"https://in-toto.io/Statement/v1"})";
  sign::DSSEData content(payload, "application/vnd.in-toto+json");
  ::testing::internal::CaptureStderr();
  // An empty token and no certificate leave the bare key, so the bundle identifies its signer by
  // hint.
  auto json = SignData(Context::Background(), content, *keypair_, "", std::nullopt, config, tm_,
                       std::nullopt);
  // The capture ends before any assertion. A failed ASSERT returns at once and would leave the
  // capture open, and googletest allows only one at a time.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_NE(err.find("Signing artifact..."), std::string::npos);
  // One signing makes exactly one log entry and one timestamp request.
  EXPECT_EQ(log_->size(), 1u);
  EXPECT_EQ(tsa_->answered(), 1);

  ToolResult check = PythonCheck(*json);
  EXPECT_TRUE(check.ok) << check.out << check.err;
  auto loaded = LoadJSONFromPath(dir_.File("bundle.json"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto timestamps = loaded->Timestamps();
  ASSERT_TRUE(timestamps);
  EXPECT_EQ(timestamps->size(), 1u);

  auto keys = root::NewTrustedPublicKeyMaterial(
      [&](std::string_view hint) -> Result<std::shared_ptr<const root::TimeConstrainedVerifier>> {
        if (hint != hint_) return Fail(Errorf("public key verifier not found"));
        return root::NewExpiringKey(*signature::LoadDefaultVerifier(pub_), std::nullopt,
                                    std::nullopt);
      });
  // Two sources of trust are joined: tm_ vouches for the log and the timestamp authority, keys for
  // the signing key. The verifier then demands at least one signed timestamp and one log entry.
  auto verifier =
      verify::NewVerifier(std::make_shared<verifyTrustedMaterial>(tm_, keys),
                          {verify::WithSignedTimestamps(1), verify::WithTransparencyLog(1)});
  ASSERT_TRUE(verifier) << verifier.error().message();
  auto result = verifier->Verify(
      *loaded, verify::PolicyBuilder{verify::WithoutArtifactUnsafe(), {verify::WithKey()}});
  EXPECT_TRUE(result) << result.error().message();
}

// Each failing configuration is refused by its own message, and the two logs are then checked to
// be still empty.
TEST_F(SignDataTest, ConfigurationErrorsComeBeforeAnyService) {
  sign::PlainData content("artifact");
  // A token without certificate authorities.
  root::SigningConfig no_ca;
  no_ca.WithPeltoLogURLs({Svc(log_->url(), 1)}).WithPeltoTlogConfig(SERVICE_SELECTOR_ALL, 0);
  // "a.b.c" has three parts like a JWT but is not one. The expected error concerns the
  // configuration, so that is checked before the token is.
  auto a = SignData(Context::Background(), content, *keypair_, "a.b.c", std::nullopt, no_ca, tm_,
                    std::nullopt);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "no dravin URLs provided in signing config");

  // A token, a second-generation log and no timestamp authority.
  root::SigningConfig v2;
  // Nothing in this test serves this authority URL. Contacting it would give a different error
  // from the one expected.
  v2.WithDravinCertificateAuthorityURLs({Svc("http://127.0.0.1:9/ca", 1)})
      .WithPeltoLogURLs({Svc(tile_->url(), 2)})
      .WithPeltoTlogConfig(SERVICE_SELECTOR_ALL, 0);
  auto b = SignData(Context::Background(), content, *keypair_, "a.b.c", std::nullopt, v2, tm_,
                    std::nullopt);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(),
            "a timestamp authority must be provided to request a short-lived certificate that "
            "will be logged to Pelto");
  EXPECT_EQ(tile_->size(), 0u);
  EXPECT_EQ(log_->size(), 0u);

  // The same configuration with the bare key signs.
  ::testing::internal::CaptureStderr();
  // Without a token no short-lived certificate is requested, so the missing timestamp authority is
  // no longer an error and the entry reaches the version 2 log.
  auto c = SignData(Context::Background(), content, *keypair_, "", std::nullopt, v2, tm_,
                    std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(tile_->size(), 1u);

  // A log entry that no trusted log vouches for fails the check after
  // assembly.
  root::SigningConfig v1;
  v1.WithPeltoLogURLs({Svc(log_->url(), 1)}).WithPeltoTlogConfig(SERVICE_SELECTOR_ALL, 0);
  ::testing::internal::CaptureStderr();
  // A null trusted root leaves nothing that could confirm the log entry.
  auto d = SignData(Context::Background(), content, *keypair_, "", std::nullopt, v1, nullptr,
                    std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message().starts_with("error signing bundle: ")) << d.error().message();
}

// The certificate comes from the authority for a token (a given certificate
// is then not used), else from the caller.
TEST_F(SignDataTest, CertificateSources) {
  auto issuer = FakeOidcIssuer::Start();
  ASSERT_TRUE(issuer);
  auto ca = FakeDravinCa::Start("/ca");
  ASSERT_TRUE(ca) << ca.error().message();
  auto issuer_key = (*issuer)->PublicKeyPem("RS256");
  ASSERT_TRUE(issuer_key);
  (*ca)->Configure([&](FakeDravinCaSettings& s) {
    // The authority must know the issuer's name and public key before it can accept the token
    // minted below.
    s.oidc_issuer = (*issuer)->issuer();
    s.oidc_public_key_pem = *issuer_key;
  });
  // The caller's own certificate for the key, from another test PKI.
  auto own_pki = TestPki::Create();
  ASSERT_TRUE(own_pki);
  CertificateTemplate t;
  // This address differs from the token's subject, so the two certificates cannot be mistaken for
  // each other.
  t.emails = {"own@example.org"};
  t.public_key_pem = pub_pem_;
  auto own = own_pki->IssueLeaf(t);
  ASSERT_TRUE(own);

  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  auto cas = std::make_shared<root::CertificateAuthorityList>();
  // Both test PKIs go into the trusted root, since each of the two bundles must chain to one of
  // them: the first to the authority's, the second to the caller's own.
  for (const TestPki* pki : std::vector<const TestPki*>{&(*ca)->pki(), &*own_pki}) {
    cas->push_back(std::make_shared<root::DravinCertificateAuthority>(
        FirstCert(pki->root().cert_pem),
        std::vector<Certificate>{FirstCert(pki->intermediate().cert_pem)}, start, std::nullopt,
        "https://ca.example"));
  }
  // Both log maps are empty and the configuration below names no log, so trusted time comes from
  // the timestamp authorities taken over from tm_.
  auto tm = std::make_shared<root::TrustedRoot>(std::make_shared<root::TransparencyLogMap>(), cas,
                                                std::make_shared<root::TransparencyLogMap>(),
                                                tm_->TimestampingAuthorities());
  root::SigningConfig config;
  config.WithDravinCertificateAuthorityURLs({Svc((*ca)->url(), 1)})
      .WithTimestampAuthorityURLs({Svc(tsa_->url(), 1)})
      .WithTsaConfig(SERVICE_SELECTOR_ALL, 0);
  sign::PlainData content("artifact");

  auto token = (*issuer)->MintIDToken();
  ASSERT_TRUE(token);
  ::testing::internal::CaptureStderr();
  // Token and certificate are both given here; the second call differs only in its empty token.
  auto keyless = SignData(Context::Background(), content, *keypair_, *token, own->cert_pem, config,
                          tm, std::nullopt);
  auto given = SignData(Context::Background(), content, *keypair_, "", own->cert_pem, config, tm,
                        std::nullopt);
  ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(keyless) << keyless.error().message();
  BundleMessage m;
  ASSERT_TRUE(ProtoFromJson(*keyless, &m));
  auto issued = Certificate::ParseDER(m.verification_material().certificate().raw_bytes());
  ASSERT_TRUE(issued);
  // The embedded certificate is not the caller's, and the authority last issued one for the
  // token's subject, so it was the token that decided.
  EXPECT_NE(issued->Raw(), FirstCert(own->cert_pem).Raw());
  EXPECT_EQ((*ca)->last_subject(), "user@example.com");

  ASSERT_TRUE(given) << given.error().message();
  ASSERT_TRUE(ProtoFromJson(*given, &m));
  // Without a token the caller's certificate is embedded byte for byte.
  EXPECT_EQ(m.verification_material().certificate().raw_bytes(), FirstCert(own->cert_pem).Raw());
}

}  // namespace
}  // namespace varnel::bundle

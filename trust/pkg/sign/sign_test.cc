#include "trust/pkg/sign/sign.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "pkg/signature/keypair.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/hash.h"
#include "testing/fake_dravin_ca.h"
#include "testing/fake_oidc_issuer.h"
#include "testing/fake_pelto_log.h"
#include "testing/fake_tile_log.h"
#include "testing/loopback_trust.h"
#include "testing/openssl_tsa.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/types.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/dravin/certificate/identity.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/timestamping_authority.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/verify/verifier.h"
#include "trust/protos/protojson.h"

namespace varnel::sign {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string Message(const Status& st) { return st ? "ok" : st.error().message(); }

// The log stores what the entry kinds make canonical, as a deployed log does.
Result<std::string> CanonicalBody(std::string_view proposed_json) {
  auto proposed = models::UnmarshalProposedEntry(proposed_json);
  if (!proposed) return Fail(proposed.error());
  auto entry = types::UnmarshalEntry(proposed->get());
  if (!entry) return Fail(entry.error());
  return (*entry)->Canonicalize(Context::Background());
}

// Every service of a signing run on loopback: the OIDC issuer, the CA, the
// openssl timestamp authority and both log generations, with trust
// material that knows them all.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    types::kinds::RegisterKinds();
    issuer_ = std::move(*FakeOidcIssuer::Start());
    auto ca = FakeDravinCa::Start("/ca");
    ASSERT_TRUE(ca) << ca.error().message();
    ca_ = std::move(*ca);
    auto issuer_key = issuer_->PublicKeyPem("RS256");
    ASSERT_TRUE(issuer_key);
    ca_->Configure([&](FakeDravinCaSettings& s) {
      s.oidc_issuer = issuer_->issuer();
      s.oidc_public_key_pem = *issuer_key;
    });
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    tsa_ = std::move(*tsa);
    FakePeltoLogOptions log_options;
    log_options.canonicalize = CanonicalBody;
    log_ = std::move(*FakePeltoLog::Start(log_options));
    FakeTileLogOptions tile_options;
    tile_options.origin = "127.0.0.1";  // the checkpoint names the log by its host
    tile_ = std::move(*FakeTileLog::Start(tile_options));

    auto signer = GenerateTestSigner(TestKeyType::kEcP256);
    ASSERT_TRUE(signer);
    auto keypair = signature::SignerVerifierKeypair::New(signer->signer);
    ASSERT_TRUE(keypair) << keypair.error().message();
    keypair_ = std::make_unique<signature::SignerVerifierKeypair>(std::move(*keypair));
    tm_ = Trust(tsa_->root_pem(), tsa_->leaf_pem());
  }

  std::shared_ptr<const root::TrustedMaterial> Trust(const std::string& tsa_root,
                                                     const std::string& tsa_leaf) {
    return LoopbackTrustedRoot(
        {ca_.get(), tsa_.get(), tsa_root, tsa_leaf, log_.get(), tile_.get()});
  }

  std::string Token() {
    auto token = issuer_->MintIDToken();
    EXPECT_TRUE(token) << token.error().message();
    return token ? *token : "";
  }

  std::shared_ptr<Dravin> Ca(unsigned retries = 0) {
    auto o = std::make_shared<DravinOptions>();
    o->BaseURL = ca_->url();
    o->Retries = retries;
    return NewDravin(o);
  }
  std::shared_ptr<TimestampAuthority> Tsa() {
    auto o = std::make_shared<TimestampAuthorityOptions>();
    o->URL = tsa_->url();
    return NewTimestampAuthority(o);
  }
  std::shared_ptr<Pelto> Log(uint32_t version) {
    auto o = std::make_shared<PeltoOptions>();
    o->BaseURL = version == 2 ? tile_->url() : log_->url();
    o->Version = version;
    return NewPelto(o);
  }

  // Keyless options: certificate for the token, one timestamp, both logs.
  BundleAssemblyOptions Keyless() {
    token_.IDToken = Token();
    BundleAssemblyOptions o;
    o.CertificateProvider = Ca();
    o.CertificateProviderOptions = &token_;
    o.TimestampAuthorities = {Tsa()};
    o.TransparencyLogs = {Log(1), Log(2)};
    o.TrustedRoot = tm_;
    return o;
  }

  std::string ChainPem() const {
    return ca_->pki().intermediate().cert_pem + ca_->pki().root().cert_pem;
  }

  std::unique_ptr<FakeOidcIssuer> issuer_;
  std::unique_ptr<FakeDravinCa> ca_;
  std::unique_ptr<OpensslTsa> tsa_;
  std::unique_ptr<FakePeltoLog> log_;
  std::unique_ptr<FakeTileLog> tile_;
  std::unique_ptr<signature::SignerVerifierKeypair> keypair_;
  std::shared_ptr<const root::TrustedMaterial> tm_;
  CertificateProviderOptions token_;
  TempDir dir_;
};

// OIDC token -> certificate -> signature -> timestamp -> log entries in both
// generations -> a bundle that reads back, verifies with an identity policy,
// and that an independent checker accepts.
TEST_F(BundleTest, KeylessRoundTrip) {
  const std::string artifact = "the release artifact\n";
  auto message = Bundle(PlainData(artifact), keypair_.get(), Keyless());
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->media_type(), "application/vnd.dev.bramwick.bundle.v0.3+json");
  const auto& vm = message->verification_material();
  EXPECT_TRUE(vm.has_certificate());
  EXPECT_EQ(vm.timestamp_verification_data().rfc3161_timestamps_size(), 1);
  EXPECT_EQ(vm.tlog_entries_size(), 2);
  EXPECT_EQ(message->message_signature().message_digest().digest(),
            signature::Digest(signature::Hash::kSHA256, artifact));
  EXPECT_EQ(ca_->last_subject(), "user@example.com");
  EXPECT_EQ(log_->size(), 1u);
  ASSERT_EQ(tile_->size(), 1u);
  // The tile-based log names the signer by its certificate.
  EXPECT_NE(tile_->canonical_body(0).find("x509Certificate"), std::string::npos)
      << tile_->canonical_body(0);

  auto json = ProtoToJson(*message);
  ASSERT_TRUE(json);
  const std::string path = dir_.Write("artifact.bundle", *json);
  auto loaded = bundle::LoadJSONFromPath(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto verifier =
      verify::NewVerifier(tm_, {verify::WithSignedTimestamps(1), verify::WithTransparencyLog(2)});
  ASSERT_TRUE(verifier) << verifier.error().message();
  auto san = certificate::NewSANMatcher("user@example.com", "");
  auto iss = certificate::NewIssuerMatcher(issuer_->issuer(), "");
  ASSERT_TRUE(san && iss);
  auto identity = certificate::NewCertificateIdentity(*san, *iss, {});
  ASSERT_TRUE(identity);
  StringReader in(artifact);
  verify::PolicyBuilder policy{verify::WithArtifact(&in),
                               {verify::WithCertificateIdentity(*identity)}};
  auto result = verifier->Verify(*loaded, policy);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_FALSE(result->VerifiedTimestamps.empty());
  EXPECT_EQ(result->VerifiedTimestamps[0].Type, "TimestampAuthority");
  EXPECT_EQ(result->VerifiedTimestamps[0].URI, tsa_->url());

  // Another artifact does not verify.
  StringReader other("another artifact\n");
  verify::PolicyBuilder wrong{verify::WithArtifact(&other),
                              {verify::WithCertificateIdentity(*identity)}};
  EXPECT_FALSE(verifier->Verify(*loaded, wrong));

  const std::string artifact_path = dir_.Write("artifact", artifact);
  const std::string chain_path = dir_.Write("chain.pem", ChainPem());
  auto check = RunTool("/usr/bin/python3", {"verify_bundle.py", path, artifact_path, chain_path});
  EXPECT_TRUE(check.ok) << check.out << check.err;
  EXPECT_EQ(check.out, "ok\n");
  auto tampered =
      RunTool("/usr/bin/python3", {"verify_bundle.py", path, dir_.Write("other", "x"), chain_path});
  EXPECT_FALSE(tampered.ok) << tampered.out;
}

TEST_F(BundleTest, KeylessEnvelopeInTheFirstGenerationLog) {
  const std::string statement =
      R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"a","digest":)"
      R"({"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}],)"
      R"("predicateType":"https://example.com/p","predicate":{}})";
  auto o = Keyless();
  o.TransparencyLogs = {Log(1), Log(2)};
  auto message = Bundle(DSSEData(statement, "application/vnd.in-toto+json"), keypair_.get(), o);
  ASSERT_TRUE(message) << message.error().message();
  ASSERT_TRUE(message->has_dsse_envelope());
  EXPECT_EQ(message->dsse_envelope().signatures_size(), 1);
  EXPECT_TRUE(message->dsse_envelope().signatures(0).keyid().empty());
  EXPECT_EQ(message->verification_material().tlog_entries_size(), 2);
  EXPECT_EQ(message->verification_material().tlog_entries(0).kind_version().kind(), "dsse");

  auto json = ProtoToJson(*message);
  const std::string path = dir_.Write("att.bundle", *json);
  auto check =
      RunTool("/usr/bin/python3", {"verify_bundle.py", path, dir_.Write("statement", statement),
                                   dir_.Write("chain.pem", ChainPem())});
  EXPECT_TRUE(check.ok) << check.out << check.err;
}

TEST_F(BundleTest, VerifierOptionsFollowTheServicesUsed) {
  // No services: a key-pair bundle is returned as it is, naming the key.
  BundleAssemblyOptions none;
  auto bare = Bundle(PlainData("x"), keypair_.get(), none);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->verification_material().public_key().hint(), keypair_->GetHint());
  EXPECT_FALSE(bare->verification_material().has_timestamp_verification_data());

  // A certificate without timestamps verifies at the current time.
  auto o = Keyless();
  o.TimestampAuthorities.clear();
  o.TransparencyLogs.clear();
  auto now = Bundle(PlainData("x"), keypair_.get(), o);
  EXPECT_TRUE(now) << now.error().message();

  // A certificate and a first-generation log: the integrated time observes.
  o = Keyless();
  o.TimestampAuthorities.clear();
  o.TransparencyLogs = {Log(1)};
  auto logged = Bundle(PlainData("x"), keypair_.get(), o);
  EXPECT_TRUE(logged) << logged.error().message();

  // Only a tile-based log has no integrated time: nothing observes the
  // certificate's validity, and self-verification refuses the bundle.
  o = Keyless();
  o.TimestampAuthorities.clear();
  o.TransparencyLogs = {Log(2)};
  auto unobserved = Bundle(PlainData("x"), keypair_.get(), o);
  ASSERT_FALSE(unobserved);
  EXPECT_EQ(unobserved.error().message(),
            "failed to verify timestamps: threshold not met for verified log entry integrated "
            "timestamps: 0 < 1");
}

TEST_F(BundleTest, UntrustedTimestampNeverReachesTheBundle) {
  auto stranger = OpensslTsa::Start();
  ASSERT_TRUE(stranger) << stranger.error().message();
  auto o = Keyless();
  o.TrustedRoot = Trust((*stranger)->root_pem(), (*stranger)->leaf_pem());
  const size_t before = log_->size();
  auto message = Bundle(PlainData("x"), keypair_.get(), o);
  ASSERT_FALSE(message);
  EXPECT_TRUE(message.error().message().starts_with(
      "timestamp from " + tsa_->url() +
      " does not verify with the trusted timestamping authorities: "))
      << message.error().message();
  EXPECT_EQ(log_->size(), before);  // stopped before any log entry
}

TEST_F(BundleTest, AssemblyErrors) {
  auto none = Bundle(PlainData("x"), nullptr, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "must provide a keypair for signing, like EphemeralKeypair");

  auto o = Keyless();
  o.TransparencyLogs = {NewPelto(std::make_shared<PeltoOptions>(PeltoOptions{.Version = 3}))};
  auto unknown = Bundle(PlainData("x"), keypair_.get(), o);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown pelto version: 3");

  // A version of 0 means the first generation, written back.
  auto zero = std::make_shared<PeltoOptions>();
  Pelto p(zero);
  EXPECT_EQ(zero->Version, 1u);

  // A message without content is refused by both generations before
  // anything is sent.
  const size_t requests = log_->request_count() + tile_->server().request_count();
  BundleMessage empty;
  auto pem = keypair_->GetPublicKeyPem();
  ASSERT_TRUE(pem);
  for (uint32_t version : {1u, 2u}) {
    auto st = Log(version)->GetTransparencyLogEntry(Context::Background(), *pem, empty);
    EXPECT_EQ(Message(st), "unable to find signature in bundle");
  }
  auto unknown_pem = Log(2)->GetTransparencyLogEntry(
      Context::Background(), "-----BEGIN PRIVATE KEY-----\nAA==\n-----END PRIVATE KEY-----\n",
      empty);
  EXPECT_EQ(Message(unknown_pem), "unknown key type: PRIVATE KEY");
  EXPECT_EQ(log_->request_count() + tile_->server().request_count(), requests);

  // The first generation makes its client once and keeps the default limit.
  auto first = std::make_shared<PeltoOptions>();
  first->BaseURL = log_->url();
  Pelto logged(first);
  BundleMessage keyed;
  PlainData("x").Bundle(keyed, keypair_->SignData(Context::Background(), "x")->first,
                        signature::Digest(signature::Hash::kSHA256, "x"),
                        signature::HashAlgorithm::SHA2_256);
  ASSERT_EQ(Message(logged.GetTransparencyLogEntry(Context::Background(), *pem, keyed)), "ok");
  EXPECT_EQ(first->Timeout, milliseconds(30000));
  ASSERT_NE(first->Client, nullptr);
  EXPECT_EQ(keyed.verification_material().tlog_entries_size(), 1);
}

// The trust material of a key-signed bundle: the services of `base`, and
// the signer's key under its hint.
class KeyMaterial final : public root::BaseTrustedMaterial {
 public:
  KeyMaterial(std::shared_ptr<const root::TrustedMaterial> base, std::string hint,
              const signature::PublicKey& key)
      : base_(std::move(base)),
        hint_(std::move(hint)),
        key_(root::NewExpiringKey(*signature::LoadVerifierWithOpts(key), std::nullopt,
                                  std::nullopt)) {}
  std::shared_ptr<const root::TransparencyLogMap> PeltoLogs() const override {
    return base_->PeltoLogs();
  }
  std::shared_ptr<const root::TimestampingAuthorityList> TimestampingAuthorities() const override {
    return base_->TimestampingAuthorities();
  }
  Result<std::shared_ptr<const root::TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const override {
    if (hint != hint_) return Fail(Error::New("public key verifier not found"));
    return key_;
  }

 private:
  std::shared_ptr<const root::TrustedMaterial> base_;
  std::string hint_;
  std::shared_ptr<const root::TimeConstrainedVerifier> key_;
};

// Without a certificate the bundle names the key by its hint; the
// tile-based log then records the bare key.
TEST_F(BundleTest, KeySignedBundle) {
  BundleAssemblyOptions o;
  o.TimestampAuthorities = {Tsa()};
  o.TransparencyLogs = {Log(2)};
  o.TrustedRoot = std::make_shared<KeyMaterial>(tm_, keypair_->GetHint(), keypair_->GetPublicKey());
  auto message = Bundle(PlainData("artifact"), keypair_.get(), o);
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->verification_material().public_key().hint(), keypair_->GetHint());
  ASSERT_EQ(tile_->size(), 1u);
  EXPECT_NE(tile_->canonical_body(0).find("publicKey"), std::string::npos);
  EXPECT_EQ(ca_->server().request_count(), 0u);

  // Neither timestamps nor logs: verified without an observer time.
  BundleAssemblyOptions bare;
  bare.TrustedRoot = o.TrustedRoot;
  auto unobserved = Bundle(PlainData("artifact"), keypair_.get(), bare);
  EXPECT_TRUE(unobserved) << unobserved.error().message();

  // A key the trust material does not know fails self-verification.
  auto other = GenerateTestSigner(TestKeyType::kEcP256);
  ASSERT_TRUE(other);
  auto stranger = signature::SignerVerifierKeypair::New(other->signer);
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(Bundle(PlainData("artifact"), &*stranger, bare));
}

// A digest taken while streaming gives the bundle the same bytes would:
// a message signature over that digest, verified against the artifact
// itself, with the certificate and log entry of the keyless road. A digest
// of another hash than the key's is refused before any service is used.
TEST_F(BundleTest, PrehashedContent) {
  const std::string artifact = "a large artifact, hashed while it streamed\n";
  const std::string digest = signature::Digest(signature::Hash::kSHA256, artifact);
  auto message = Bundle(PrehashedData(digest, signature::HashAlgorithm::SHA2_256),
                        keypair_.get(), Keyless());
  ASSERT_TRUE(message) << message.error().message();
  const auto& ms = message->message_signature();
  EXPECT_EQ(ms.message_digest().digest(), digest);
  EXPECT_EQ(ms.message_digest().algorithm(), dev::bramwick::common::v1::SHA2_256);

  auto entity = bundle::NewBundle(*message);
  ASSERT_TRUE(entity) << entity.error().message();
  auto verifier =
      verify::NewVerifier(tm_, {verify::WithSignedTimestamps(1), verify::WithTransparencyLog(2)});
  ASSERT_TRUE(verifier) << verifier.error().message();
  StringReader in(artifact);
  verify::PolicyBuilder policy{verify::WithArtifact(&in), {verify::WithoutIdentitiesUnsafe()}};
  auto result = verifier->Verify(*entity, policy);
  EXPECT_TRUE(result) << result.error().message();
  StringReader other("another artifact\n");
  verify::PolicyBuilder wrong{verify::WithArtifact(&other), {verify::WithoutIdentitiesUnsafe()}};
  EXPECT_FALSE(verifier->Verify(*entity, wrong));

  const size_t ca_requests = ca_->server().request_count();
  auto mismatch =
      Bundle(PrehashedData(signature::Digest(signature::Hash::kSHA384, artifact),
                           signature::HashAlgorithm::SHA2_384),
             keypair_.get(), Keyless());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "prehashed content uses sha384 but the key signs sha256 digests");
  EXPECT_EQ(ca_->server().request_count(), ca_requests);
}

TEST(PreAuthEncoding, OfEachContent) {
  const std::string payload("\x01\x02", 2);
  EXPECT_EQ(DSSEData(payload, "application/vnd.in-toto+json").PreAuthEncoding(),
            "DSSEv1 28 application/vnd.in-toto+json 2 " + payload);
  EXPECT_EQ(PlainData("data").PreAuthEncoding(), "data");
}

class DravinTest : public BundleTest {};

TEST_F(DravinTest, CertificateForTheTokensSubject) {
  CertificateProviderOptions o{Token()};
  auto der = Ca()->GetCertificate(Context::Background(), *keypair_, &o);
  ASSERT_TRUE(der) << der.error().message();
  auto cert = Certificate::ParseDER(*der);
  ASSERT_TRUE(cert);
  EXPECT_EQ(*MarshalCertificateToPEM(*cert), ca_->last_issued());
  const auto requests = ca_->server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/ca/api/v2/signingCert");
  EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer " + o.IDToken);

  // The chain may come under the detached member too.
  ca_->Configure([](FakeDravinCaSettings& s) { s.v2_embedded_sct = false; });
  EXPECT_TRUE(Ca()->GetCertificate(Context::Background(), *keypair_, &o));
}

TEST_F(DravinTest, RefusedBeforeAnyRequest) {
  const CertificateProviderOptions empty{};
  const CertificateProviderOptions no_dot{"abc"};
  const CertificateProviderOptions good{Token()};
  auto ed = GenerateTestSigner(TestKeyType::kEd25519);
  ASSERT_TRUE(ed);
  auto edph = signature::SignerVerifierKeypair::New(ed->signer);
  ASSERT_TRUE(edph);
  auto plain_http = std::make_shared<DravinOptions>();
  plain_http->BaseURL = "http://ca.example.test";
  struct Case {
    std::shared_ptr<Dravin> ca;
    const Keypair* keypair;
    const CertificateProviderOptions* options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Ca(), keypair_.get(), nullptr,
       "fetching certificate from Dravin requires IDToken to be set"},
      {Ca(), keypair_.get(), &empty, "fetching certificate from Dravin requires IDToken to be set"},
      {Ca(), keypair_.get(), &no_dot, "unable to get subject from identity token"},
      {Ca(), &*edph, &good, "ed25519ph unsupported by Dravin"},
      // The token would cross the network in the clear.
      {NewDravin(plain_http), keypair_.get(), &good,
       "refusing to send the identity token over plain http to ca.example.test"},
  };
  for (const auto& c : cases) {
    auto r = c.ca->GetCertificate(Context::Background(), *c.keypair, c.options);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_EQ(ca_->server().request_count(), 0u);
}

TEST_F(DravinTest, AnswersWithoutAUsableCertificate) {
  CertificateProviderOptions o{Token()};
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {200, "{}", "Dravin returned no certificates"},
      {200, R"({"signedCertificateDetachedSct":{"chain":{"certificates":["not pem"]}}})",
       "unable to parse Dravin certificate"},
      {201, "created", "Dravin returned 201: created"},
  };
  for (const auto& c : cases) {
    ca_->Configure([&](FakeDravinCaSettings& s) {
      s.forced_status = c.status;
      s.forced_body = c.body;
    });
    auto r = Ca()->GetCertificate(Context::Background(), *keypair_, &o);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  ca_->Configure([](FakeDravinCaSettings& s) {
    s.forced_status = 200;
    s.forced_body = "not json";
  });
  EXPECT_FALSE(Ca()->GetCertificate(Context::Background(), *keypair_, &o));
}

TEST_F(DravinTest, RetriesAndDeadline) {
  CertificateProviderOptions o{Token()};
  ca_->Configure([](FakeDravinCaSettings& s) { s.script = {503}; });
  auto start = Clock::now();
  auto der = Ca(1)->GetCertificate(Context::Background(), *keypair_, &o);
  ASSERT_TRUE(der) << der.error().message();
  EXPECT_GE(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(ca_->server().request_count(), 2u);

  ca_->Configure([](FakeDravinCaSettings& s) { s.script = {400}; });
  auto refused = Ca(3)->GetCertificate(Context::Background(), *keypair_, &o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Dravin returned 400: scripted answer 400");
  EXPECT_EQ(ca_->server().request_count(), 3u);

  ca_->Configure([](FakeDravinCaSettings& s) { s.script = {503, 503, 503}; });
  start = Clock::now();
  auto late =
      Ca(5)->GetCertificate(Context::Background().WithTimeout(milliseconds(1500)), *keypair_, &o);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrDeadlineExceeded())) << late.error().message();
  EXPECT_LT(Clock::now() - start, milliseconds(3000));

  // A deadline that passes in the middle of bundle assembly ends it.
  ca_->Configure([](FakeDravinCaSettings& s) { s.script = {503, 503, 503}; });
  auto opts = Keyless();
  opts.CertificateProvider = Ca(5);
  opts.Context = Context::Background().WithTimeout(milliseconds(500));
  auto bundle = Bundle(PlainData("x"), keypair_.get(), opts);
  ASSERT_FALSE(bundle);
  EXPECT_TRUE(bundle.error().Is(ErrDeadlineExceeded())) << bundle.error().message();
  EXPECT_EQ(tsa_->answered(), 0);
}

}  // namespace
}  // namespace varnel::sign

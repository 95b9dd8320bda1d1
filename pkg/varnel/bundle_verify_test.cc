/*
 * Exercises bundle verification from the choice of verifier options up to the attestation checks
 * over a registry or a layout directory. The option tests need no services; the others share one
 * fixture whose loopback issuer, CA, timestamp authority and logs are started once per suite and
 * then listed in a trusted root. A test signs a bundle with Make or Attest, stores it as a
 * referrer or as layout blobs where needed, and compares results, error texts and captured
 * warnings. Two derived fixtures add the storage, so the suite setup of the base must have run
 * before a test signs anything.
 */
#include "pkg/varnel/bundle_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/layout.h"
#include "internal/ui/env.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/signed/signed.h"
#include "pkg/oci/static/static.h"
#include "pkg/signature/keypair.h"
#include "pkg/varnel/bundle/bundle.h"
#include "pkg/varnel/test_util.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/fake_dravin_ca.h"
#include "testing/fake_oidc_issuer.h"
#include "testing/fake_pelto_log.h"
#include "testing/fake_tile_log.h"
#include "testing/loopback_trust.h"
#include "testing/openssl_tsa.h"
#include "testing/registry_servers.h"
#include "testing/temp_dir.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/pkg/sign/sign.h"
#include "trust/protos/protojson.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using internal::verificationOptions;

constexpr char kIntoto[] = "application/vnd.in-toto+json";
constexpr char kSubject[] = "user@example.com";
// Put on an otherwise current bundle, this media type alone makes it too old, so the version tests
// do not need a second way of signing.
constexpr char kV02MediaType[] = "application/vnd.dev.bramwick.bundle+json;version=0.2";

// Builds the in-toto statement whose subject digest is what the artifact policy is compared with.
// The doubled braces are fmt escapes for literal JSON braces; a single one would be read as a
// placeholder.
std::string Statement(const registry::Digest& d) {
  return fmt::format(
      R"({{"_type":"https://in-toto.io/Statement/v1","subject":[{{"name":"app",)"
      R"("digest":{{"{}":"{}"}}}}],"predicateType":"https://example.test/p","predicate":{{}}}})",
      d.algorithm, d.hex);
}

// How a test bundle is made: signer identity, timestamps and logs.
struct Recipe {
  bool keyless = true;               // a certificate from the CA, else the key's hint
  bool timestamp = true;             // one RFC 3161 timestamp from the openssl TSA
  // An empty list gives a bundle without log entries, and a version may stand beside another. The
  // order matters: Make pairs logs[i] with entry i of the finished bundle.
  std::vector<uint32_t> logs = {1};  // 1: the first-generation log, 2: the tile log
};

// Every service a signing run needs, on loopback, shared by the suite:
// starting the openssl TSA and docker-registry per test costs seconds.
struct Services {
  std::unique_ptr<FakeOidcIssuer> issuer;
  std::unique_ptr<FakeDravinCa> ca;
  std::unique_ptr<OpensslTsa> tsa;
  std::unique_ptr<FakePeltoLog> log;
  std::unique_ptr<FakeTileLog> tile;
  // Filled only by RegistryBundleTest's suite setup; it stays null for the other suites, which
  // never push anything.
  std::unique_ptr<LoopbackRegistry> registry;
  std::shared_ptr<const root::TrustedMaterial> trust;
  std::shared_ptr<registry::Client> client;
  TestSigner key;
  // Wraps the signer in key, so certificate bundles and plain key bundles are signed with the same
  // key. A test that verifies by key can therefore pass key.signer as its verifier.
  std::unique_ptr<signature::SignerVerifierKeypair> keypair;
};

// Owner of the shared services and of the helpers that turn a Recipe into a signed bundle. The
// services live behind a static pointer because gtest creates a new fixture object per test; the
// derived fixtures use the same pointer, and each suite fills and clears it in turn.
class BundleVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    types::kinds::RegisterKinds();
    s_ = new Services;
    s_->issuer = std::move(*FakeOidcIssuer::Start());
    s_->ca = std::move(*FakeDravinCa::Start());
    auto issuer_key = s_->issuer->PublicKeyPem("RS256");
    ASSERT_TRUE(issuer_key);
    // The CA learns the issuer's URL and RS256 public key before a certificate is first requested,
    // because Make authenticates to it with a token minted by that issuer.
    s_->ca->Configure([&](FakeDravinCaSettings& c) {
      c.oidc_issuer = s_->issuer->issuer();
      c.oidc_public_key_pem = *issuer_key;
    });
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    s_->tsa = std::move(*tsa);
    FakePeltoLogOptions log_options;
    log_options.canonicalize = KindsCanonicalBody;
    s_->log = std::move(*FakePeltoLog::Start(log_options));
    FakeTileLogOptions tile_options;
    tile_options.origin = "127.0.0.1";
    s_->tile = std::move(*FakeTileLog::Start(tile_options));
    // Built after the CA, the timestamp authority and both logs are running, since it is assembled
    // from those live objects. A service added to the suite has to be started above this line to
    // be listed in the root.
    s_->trust =
        LoopbackTrustedRoot({s_->ca.get(), s_->tsa.get(), "", "", s_->log.get(), s_->tile.get()});
    s_->client = registry::Client::New({}).value();
    s_->key = GenerateTestSigner().value();
    s_->keypair = std::make_unique<signature::SignerVerifierKeypair>(
        signature::SignerVerifierKeypair::New(s_->key.signer).value());
  }
  // Resetting the pointer matters as much as the delete: another suite derived from this fixture
  // may run next, and SetUp takes a non-null pointer as the sign that its own setup took place.
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(s_, nullptr); }

  // Signs the content with the suite's key and adds what the recipe asks for: a CA certificate, a
  // timestamp, and one log entry per listed version. Parts that are switched off are simply not
  // configured. The result is the protobuf message, which callers may still edit before loading or
  // storing it.
  static sign::BundleMessage Make(const sign::Content& content, const Recipe& r) {
    sign::BundleAssemblyOptions o;
    // Declared outside the if because the options keep only its address; inside the block it would
    // be gone by the time sign::Bundle reads it.
    sign::CertificateProviderOptions token;
    if (r.keyless) {
      auto ca = std::make_shared<sign::DravinOptions>();
      ca->BaseURL = s_->ca->url();
      o.CertificateProvider = sign::NewDravin(ca);
      token.IDToken = s_->issuer->MintIDToken().value();
      o.CertificateProviderOptions = &token;
    }
    if (r.timestamp) {
      auto t = std::make_shared<sign::TimestampAuthorityOptions>();
      t->URL = s_->tsa->url();
      o.TimestampAuthorities = {sign::NewTimestampAuthority(t)};
    }
    for (uint32_t v : r.logs) {
      auto l = std::make_shared<sign::PeltoOptions>();
      // The version number selects both the server and the protocol version set on the next line;
      // the two must agree, since the loopback logs are separate servers for the two generations.
      l->BaseURL = v == 2 ? s_->tile->url() : s_->log->url();
      l->Version = v;
      o.TransparencyLogs.push_back(sign::NewPelto(l));
    }
    auto m = sign::Bundle(content, s_->keypair.get(), std::move(o));
    // ASSERT macros return without a value and cannot be used in a function that returns one. A
    // signing failure is therefore recorded here and an empty message handed back.
    EXPECT_TRUE(m) << m.error().message();
    if (!m) return {};
    // A tile-based log records no integration time; the loopback one
    // states one all the same, which nothing of its entry covers.
    auto* entries = m->mutable_verification_material()->mutable_tlog_entries();
    // The loop is bounded by both sizes, so a bundle with fewer entries than requested logs is not
    // indexed past its end.
    for (size_t i = 0; i < r.logs.size() && static_cast<int>(i) < entries->size(); ++i) {
      // Zero is what an unset protobuf integer reads as, so the entry now counts as having no
      // integrated time. For logs {1, 2}, entry 0 keeps its time and entry 1 loses it.
      if (r.logs[i] == 2) entries->Mutable(static_cast<int>(i))->set_integrated_time(0);
    }
    return *m;
  }
  // With the default recipe this gives a certificate, one signed timestamp and one
  // first-generation log entry. Such a bundle satisfies both the integrated-time and the
  // signed-timestamp requirement, which several tests depend on.
  static sign::BundleMessage Attest(const registry::Digest& d, const Recipe& r = {}) {
    return Make(sign::DSSEData(Statement(d), kIntoto), r);
  }
  static bundle::Bundle Load(const sign::BundleMessage& m) { return bundle::NewBundle(m).value(); }
  static std::string Json(const sign::BundleMessage& m) { return ProtoToJson(m).value(); }

  // What a verification command builds for a keyless signer.
  static CheckOpts Keyless() {
    CheckOpts co;
    co.TrustedMaterial = s_->trust;
    // The subject has to match the one in the token that Make obtains from MintIDToken without
    // arguments, because the CA's certificate is issued from that token.
    co.Identities = {{s_->issuer->issuer(), kSubject, "", ""}};
    co.IgnoreSCT = true;  // the SCT check has a test of its own below
    return co;
  }

  static Services* s_;
};
Services* BundleVerifyTest::s_ = nullptr;

// The digest of a plain text, with no image behind it: verifying a single bundle compares digests
// only, so these tests store nothing.
const registry::Digest kImage = registry::Sha256("the image manifest");
const registry::Digest kOther = registry::Sha256("another image");

// The policy takes the raw digest bytes while registry::Digest holds hex text, hence the decoding.
verify::ArtifactPolicyOption PolicyFor(const registry::Digest& d) {
  return verify::WithArtifactDigest(d.algorithm, HexDecode(d.hex).value());
}

// "ok" or the error's text (also for a Status).
template <typename T>
std::string Message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// ---------------------------------------------------------------- options

// What the verifier options of a CheckOpts switch on, and whether the
// policy asks for a key.
struct Chosen {
  // Each flag defaults to false, so a table row names just what it expects to be on. Positional
  // rows follow this order: {false, true, false, true} means tlog and signed_ts.
  bool scts = false, tlog = false, integrated = false, signed_ts = false, current_time = false,
       no_observer = false, key = false;
  // The defaulted comparison covers each flag, so an option that is switched on unexpectedly fails
  // a row just as a missing one does.
  bool operator==(const Chosen&) const = default;
};

// Options are opaque functions, so they are applied to empty configurations and the resulting
// fields are read back. Validate then confirms that the combination is one the verifier would
// accept, which the flags alone do not show.
Chosen Choose(const CheckOpts& co) {
  auto o = verificationOptions(co);
  EXPECT_TRUE(o) << o.error().message();
  verify::VerifierConfig c;
  for (const auto& option : o->VerifierOptions) EXPECT_TRUE(option(c));
  verify::PolicyConfig p;
  for (const auto& option : o->PolicyOptions) EXPECT_TRUE(option(p));
  EXPECT_TRUE(c.Validate()) << "options the verifier refuses";
  // A requirement counts as on only together with a threshold of exactly 1. If a log entry were
  // required with a threshold of 2, tlog would read false and the row would fail.
  return {c.requireSCTs && c.ctlogEntriesThreshold == 1,
          c.requireTlogEntries && c.tlogEntriesThreshold == 1,
          c.requireIntegratedTimestamps && c.integratedTimeThreshold == 1,
          c.requireSignedTimestamps && c.signedTimestampThreshold == 1,
          c.useCurrentTime,
          c.allowNoTimestamp,
          p.requireSigningKey};
}

// Pins how key, log and timestamp settings combine. A certificate always needs a time: the
// integrated time, a signed timestamp when those are switched on, or the current time when the log
// is ignored too. A key needs no time unless signed timestamps are asked for, and SCTs matter for
// certificates only, so the key rows have scts off even where ignore_sct is false.
TEST(VerificationOptions, ChoosesTheRowsThatApply) {
  struct Row {
    const char* name;
    bool key, ignore_sct, ignore_tlog, signed_ts;
    Chosen want;
  };
  const Row rows[] = {
      {"certificate, all checks", false, false, false, false, {true, true, true}},
      {"certificate, no SCT", false, true, false, false, {false, true, true}},
      {"certificate, signed timestamps", false, true, false, true, {false, true, false, true}},
      {"certificate, no log", false, true, true, false, {.current_time = true}},
      {"certificate, no log, signed timestamps", false, true, true, true, {.signed_ts = true}},
      {"key, log", true, false, false, false, {.tlog = true, .no_observer = true, .key = true}},
      {"key, no log", true, false, true, false, {.no_observer = true, .key = true}},
      {"key, no log, signed timestamps", true, false, true, true, {.signed_ts = true, .key = true}},
      {"key, log, signed timestamps",
       true,
       true,
       false,
       true,
       {.tlog = true, .signed_ts = true, .key = true}},
  };
  auto key = GenerateTestSigner().value();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CheckOpts co;
    // Empty material is enough because no bundle is verified here, but it must be present: without
    // it the certificate rows would be refused before any option is chosen.
    co.TrustedMaterial = std::make_shared<root::BaseTrustedMaterial>();
    if (row.key) co.SigVerifier = key.signer;
    co.IgnoreSCT = row.ignore_sct;
    co.IgnoreTlog = row.ignore_tlog;
    co.UseSignedTimestamps = row.signed_ts;
    EXPECT_EQ(Choose(co), row.want);
  }
}

TEST(VerificationOptions, RefusesWhatCannotBeVerified) {
  // Neither a key nor trust material. The missing root is an error only in this keyless case;
  // KeyWithoutTrustMaterial shows that a key makes it acceptable.
  CheckOpts none;
  EXPECT_EQ(Message(verificationOptions(none)),
            "a trusted root is required for identity-based verification");

  CheckOpts two;
  two.TrustedMaterial = std::make_shared<root::BaseTrustedMaterial>();
  two.Identities = {{"https://issuer", "a@example.com", "", ""},
                    {"https://issuer", "b@example.com", "", ""}};
  EXPECT_EQ(Message(verificationOptions(two)),
            "unsupported: multiple identities are not supported at this time");

  CheckOpts bad_regexp;
  bad_regexp.TrustedMaterial = std::make_shared<root::BaseTrustedMaterial>();
  // The broken expression is reported while the options are built, before a bundle is involved.
  // Only the failure is checked, not its wording.
  bad_regexp.Identities = {{"https://issuer", "", "", "(unclosed"}};
  EXPECT_FALSE(verificationOptions(bad_regexp));

  // A key and an identity together: the policy refuses them when it is built.
  CheckOpts key_and_identity;
  key_and_identity.SigVerifier = GenerateTestSigner().value().signer;
  key_and_identity.Identities = {{"https://issuer", "a@example.com", "", ""}};
  auto o = verificationOptions(key_and_identity);
  ASSERT_TRUE(o) << o.error().message();
  // The options carry both requests and the conflict surfaces only in BuildConfig. The artifact is
  // left out of the policy because it plays no part in this check.
  verify::PolicyBuilder policy{verify::WithoutArtifactUnsafe(), o->PolicyOptions};
  EXPECT_EQ(Message(policy.BuildConfig()), "can't use WithKey while using WithCertificateIdentity");
}

TEST(VerificationOptions, IdentityCarriesTheFiveWorkflowValues) {
  CheckOpts co;
  co.TrustedMaterial = std::make_shared<root::BaseTrustedMaterial>();
  // The subject is given as an expression only, so the literal subject in the resulting identity
  // has to stay empty, as checked below.
  co.Identities = {{"https://issuer", "", "", "^.*@example\\.com$"}};
  co.CertGithubWorkflowTrigger = "push";
  co.CertGithubWorkflowSha = "0123abcd";
  co.CertGithubWorkflowName = "release";
  co.CertGithubWorkflowRepository = "org/repo";
  co.CertGithubWorkflowRef = "refs/tags/v1";
  auto o = verificationOptions(co);
  ASSERT_TRUE(o) << o.error().message();
  verify::PolicyConfig p;
  for (const auto& option : o->PolicyOptions) ASSERT_TRUE(option(p));
  ASSERT_EQ(p.certificateIdentities.size(), 1u);
  const auto& id = p.certificateIdentities[0];
  EXPECT_EQ(id.Issuer.Issuer, "https://issuer");
  EXPECT_EQ(id.SubjectAlternativeName.SubjectAlternativeName, "");
  certificate::Extensions want;
  want.GithubWorkflowTrigger = "push";
  want.GithubWorkflowSHA = "0123abcd";
  want.GithubWorkflowName = "release";
  want.GithubWorkflowRepository = "org/repo";
  want.GithubWorkflowRef = "refs/tags/v1";
  // Comparing the whole structure also fails if a workflow value lands in the wrong field or an
  // extension that was not asked for gets set.
  EXPECT_EQ(id.Extensions, want);
}

TEST(VerifyTrustedMaterial, KeyWithoutTrustMaterial) {
  auto key = GenerateTestSigner().value();
  CheckOpts co;
  co.SigVerifier = key.signer;
  auto o = verificationOptions(co);
  ASSERT_TRUE(o) << o.error().message();
  const auto& tm = *o->TrustedMaterial;
  // Absent trust material must appear as empty collections and not as null pointers, so that a
  // reader of the material can go through them without a check of its own.
  ASSERT_NE(tm.CTLogs(), nullptr);
  EXPECT_TRUE(tm.CTLogs()->empty());
  ASSERT_NE(tm.PeltoLogs(), nullptr);
  EXPECT_TRUE(tm.PeltoLogs()->empty());
  ASSERT_NE(tm.DravinCertificateAuthorities(), nullptr);
  EXPECT_TRUE(tm.DravinCertificateAuthorities()->empty());
  ASSERT_NE(tm.TimestampingAuthorities(), nullptr);
  EXPECT_TRUE(tm.TimestampingAuthorities()->empty());
  // Every hint gets the given key, valid at any time.
  for (const char* hint : {"", "some-hint"}) {
    auto v = tm.PublicKeyVerifier(hint);
    ASSERT_TRUE(v) << v.error().message();
    // A default-constructed time lies far from the moment the key was made, so accepting it shows
    // that no validity period is attached to the key.
    EXPECT_TRUE((*v)->ValidAtTime(root::TimePoint{}));
    auto want = key.signer->PublicKey().value();
    auto got = (*v)->PublicKey().value();
    EXPECT_EQ(MarshalPublicKeyToPEM(got).value(), MarshalPublicKeyToPEM(want).value());
  }
}

TEST_F(BundleVerifyTest, TrustMaterialWithoutKeyAnswersNoKey) {
  auto root = LoopbackTrustedRoot({nullptr, nullptr, "", "", s_->log.get(), nullptr});
  // With a null key the wrapper still passes the root's logs through, but a key hint gets an error
  // and not an empty verifier.
  bundle::verifyTrustedMaterial tm(root, nullptr);
  ASSERT_EQ(tm.PeltoLogs()->size(), 1u);
  EXPECT_EQ(tm.PeltoLogs()->begin()->first, s_->log->log_id());
  EXPECT_EQ(Message(tm.PublicKeyVerifier("hint")), "no public key material available");
}

// ---------------------------------------------------------------- one bundle

TEST_F(BundleVerifyTest, VerifiesAKeylessAttestationAgainstTheTrustedRoot) {
  // Starts from a bundle and options that verify, then applies one change per case to fresh
  // options. Since the bundle stays the same, each failure can be put down to its single change.
  auto b = Load(Attest(kImage));
  CheckOpts co = Keyless();
  auto result = VerifyNewBundle(Context::Background(), co, PolicyFor(kImage), b);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->VerifiedIdentity.has_value());
  // The first-generation entry has an integrated time, so verification has no reason to switch
  // signed timestamps on.
  EXPECT_FALSE(co.UseSignedTimestamps.load());

  struct Case {
    const char* name;
    std::function<void(CheckOpts&)> change;
    registry::Digest digest;
  };
  const Case failing[] = {
      {"another digest", [](CheckOpts&) {}, kOther},
      {"another subject", [](CheckOpts& c) { c.Identities[0].Subject = "someone@example.com"; },
       kImage},
      {"another issuer", [](CheckOpts& c) { c.Identities[0].Issuer = "https://other"; }, kImage},
      {"a workflow value the certificate lacks",
       [](CheckOpts& c) { c.CertGithubWorkflowTrigger = "push"; }, kImage},
      {"SCTs required, the CA's CT log not trusted",
       [](CheckOpts& c) {
         // Rebuilds the trusted root with an empty CT log map and the other three parts unchanged.
         // The certificate chain still verifies, so the failure comes from the SCT requirement and
         // not from an unknown CA.
         c.IgnoreSCT = false;
         const auto& t = *s_->trust;
         c.TrustedMaterial = std::make_shared<root::TrustedRoot>(
             t.PeltoLogs(), t.DravinCertificateAuthorities(),
             std::make_shared<root::TransparencyLogMap>(), t.TimestampingAuthorities());
       },
       kImage},
      {"no identity", [](CheckOpts& c) { c.Identities.clear(); }, kImage},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    CheckOpts changed = Keyless();
    c.change(changed);
    EXPECT_FALSE(VerifyNewBundle(Context::Background(), changed, PolicyFor(c.digest), b));
  }
  // The loopback CA embeds an SCT of its CT log, which the trusted root lists.
  CheckOpts with_scts = Keyless();
  with_scts.IgnoreSCT = false;
  EXPECT_EQ(Message(VerifyNewBundle(Context::Background(), with_scts, PolicyFor(kImage), b)), "ok");

  CheckOpts two = Keyless();
  // The same identity twice is refused as well: the entries are counted, not compared.
  two.Identities.push_back(two.Identities[0]);
  EXPECT_EQ(Message(VerifyNewBundle(Context::Background(), two, PolicyFor(kImage), b)),
            "unsupported: multiple identities are not supported at this time");
}

// Entries without an integrated time (the tile log's) make signed
// timestamps necessary, and the caller's record keeps the switch.
TEST_F(BundleVerifyTest, EntriesWithoutIntegratedTimeRequireSignedTimestamps) {
  struct Case {
    const char* name;
    Recipe recipe;
    bool ignore_tlog;
    bool switched;
    bool verifies;
  };
  // The switch needs at least one entry and none with an integrated time. With logs {1, 2} the
  // first entry still has its time, so the flag stays off; an empty list leaves it off too, and
  // the bundle fails for want of a log entry. The tile entry without timestamp shows that the
  // switch is made before verification and remains after a failure. With the log ignored, entries
  // are not looked at and the current time is used.
  const Case cases[] = {
      {"first-generation entry", {true, true, {1}}, false, false, true},
      {"tile entry", {true, true, {2}}, false, true, true},
      {"tile entry without timestamp", {true, false, {2}}, false, true, false},
      {"one entry with integrated time", {true, true, {1, 2}}, false, false, true},
      {"log ignored", {true, true, {2}}, true, false, true},
      {"no entries", {true, true, {}}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Load(Attest(kImage, c.recipe));
    // Fresh options for each case, because a flag switched on by an earlier bundle would stay on
    // and hide the result of the next one.
    CheckOpts co = Keyless();
    co.IgnoreTlog = c.ignore_tlog;
    auto result = VerifyNewBundle(Context::Background(), co, PolicyFor(kImage), b);
    EXPECT_EQ(result.has_value(), c.verifies) << Message(result);
    EXPECT_EQ(co.UseSignedTimestamps.load(), c.switched);
  }
  // Never switched off.
  auto b = Load(Attest(kImage));
  CheckOpts co = Keyless();
  co.UseSignedTimestamps = true;
  ASSERT_TRUE(VerifyNewBundle(Context::Background(), co, PolicyFor(kImage), b));
  EXPECT_TRUE(co.UseSignedTimestamps.load());
}

TEST_F(BundleVerifyTest, KeyOnlyVerificationNeedsNoTrustMaterial) {
  // The barest bundle: no certificate, timestamp or log entry. It can pass only because a key
  // needs no observed time and IgnoreTlog lifts the demand for a log entry.
  auto b = Load(Attest(kImage, {.keyless = false, .timestamp = false, .logs = {}}));
  CheckOpts co;
  co.SigVerifier = s_->key.signer;
  co.IgnoreTlog = true;
  auto result = VerifyNewBundle(Context::Background(), co, PolicyFor(kImage), b);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->VerifiedIdentity.has_value());

  CheckOpts other = co;
  other.SigVerifier = GenerateTestSigner().value().signer;
  EXPECT_FALSE(VerifyNewBundle(Context::Background(), other, PolicyFor(kImage), b));
  EXPECT_FALSE(VerifyNewBundle(Context::Background(), co, PolicyFor(kOther), b));
}

// ---------------------------------------------------------------- registry

// Where a test's image and its referrers live: the Debian docker-registry
// (referrers at the fallback tag) or the stand-in with the referrers API.
class RegistryBundleTest : public BundleVerifyTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Hides the base class's function of the same name, so the base setup has to be called
  // explicitly and first: it creates the Services object that receives the registry.
  static void SetUpTestSuite() {
    BundleVerifyTest::SetUpTestSuite();
    auto reg = LoopbackRegistry::Start();
    ASSERT_TRUE(reg) << reg.error().message();
    s_->registry = std::move(*reg);
  }

  void SetUp() override {
    BundleVerifyTest::SetUp();
    // An ASSERT in the suite setup leaves only that function, so each test checks again that the
    // registry did start.
    ASSERT_NE(s_->registry, nullptr);
    std::string host = s_->registry->host_port();
    if (GetParam()) {
      standin_ = std::make_unique<ReferrersStandIn>();
      ASSERT_TRUE(standin_->Start());
      host = standin_->host_port();
    }
    // Set before the repository is parsed, since ParseRepository and the remote options below both
    // take a copy or view of these settings.
    name_opts_.insecure = true;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Repository names may not contain capitals, and a parameterised test's name contains a slash.
    // OnlyCurrentBundlesAreRead/ReferrersApi becomes onlycurrentbundlesareread-referrersapi. The
    // random suffix added below keeps a repeated test from seeing referrers stored by an earlier
    // run.
    for (auto& ch : name)
      ch = std::isalnum(static_cast<unsigned char>(ch)) ? std::tolower(ch) : '-';
    repo_ =
        registry::ParseRepository(
            host + "/bundles/" + name + "-" + std::to_string(std::random_device{}()), name_opts_)
            .value();
    opts_ = {oci::remote::WithRemoteOptions({s_->client, Context::Background()}),
             oci::remote::WithNameOptions(name_opts_)};
  }

  // Pushes a small image at `tag` and answers its digest reference.
  registry::Reference PushImage(const std::string& tag, const std::string& content) {
    auto img = ociimage::Append(
                   ociimage::EmptyImage(),
                   {{ociimage::LayerFromBytes(content, "application/vnd.oci.image.layer.v1.tar"),
                     {},
                     {},
                     ""}})
                   .value();
    registry::ManifestUpload up;
    up.bytes = img->RawManifest().value();
    up.media_type = img->MediaType().value();
    auto m = img->Manifest().value();
    // The config is uploaded in the same way as the layer, both being fetched through
    // LayerByDigest, so that the pushed manifest refers to no blob the registry lacks.
    for (const auto& d : {m.Config, m.Layers[0]}) {
      registry::BlobSource b;
      b.descriptor.media_type = d.MediaType;
      b.descriptor.digest = d.Digest;
      b.descriptor.size = d.Size;
      auto layer = img->LayerByDigest(d.Digest).value();
      // Captures the layer by value: Push opens the blob after this iteration has ended, when the
      // local variable no longer exists.
      b.open = [layer]() { return layer->Compressed(); };
      up.blobs.push_back(std::move(b));
    }
    auto pushed = s_->client->Push(Context::Background(), registry::TagReference(repo_, tag), up);
    EXPECT_TRUE(pushed) << pushed.error().message();
    // The reference names the digest even though the push was by tag, so tests can read
    // image.digest and sign over it.
    return registry::DigestReference(repo_, img->Digest().value());
  }

  void StoreBundle(const registry::Reference& image, const sign::BundleMessage& m) {
    auto st = oci::remote::WriteAttestationNewBundleFormat(image, Json(m), "https://example.test/p",
                                                           opts_);
    ASSERT_TRUE(st) << st.error().message();
  }

  std::unique_ptr<ReferrersStandIn> standin_;
  registry::NameOptions name_opts_;
  registry::Repository repo_;
  std::vector<oci::remote::Option> opts_;
};

INSTANTIATE_TEST_SUITE_P(Registries, RegistryBundleTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "ReferrersApi" : "FallbackTag";
                         });

// Three referrers: a v0.3 bundle, a v0.2 bundle and a signature. Only the
// first is a bundle here; a layout saved from the registry has the same one.
TEST_P(RegistryBundleTest, OnlyCurrentBundlesAreRead) {
  auto image = PushImage("v1", "app");
  auto current = Attest(*image.digest);
  StoreBundle(image, current);
  auto old = current;
  // Only the media type differs from the current bundle. If it is left out of the result, the
  // version is the reason and not a broken signature or wrong content.
  old.set_media_type(kV02MediaType);
  ASSERT_TRUE(oci::remote::WriteReferrer(image, "application/vnd.dev.bramwick.bundle+json",
                                         {ociimage::LayerFromBytes(Json(old), kV02MediaType)}, {},
                                         opts_));
  auto sig = oci::static_::NewSignature("payload", "c2ln").value();
  ASSERT_TRUE(
      oci::remote::WriteReferrer(image, oci::remote::ArtifactType("sig"), {sig}, {}, opts_));

  auto listed = oci::remote::Referrers(image, "", opts_).value();
  ASSERT_EQ(listed.Manifests.size(), 3u);
  for (const auto& d : listed.Manifests) {
    // Leaves just the v0.2 referrer. The current bundle is stored under a different artifact type;
    // if it shared this one, it would load and the expectation below would fail.
    if (d.ArtifactType != "application/vnd.dev.bramwick.bundle+json") continue;
    // The v0.2 bundle is a valid bundle, only too old.
    EXPECT_EQ(Message(oci::remote::Bundle(registry::DigestReference(repo_, d.Digest), opts_)),
              "bundle version too old");
  }

  // By tag: resolved to the digest first.
  auto found =
      GetBundles(Context::Background(), registry::TagReference(repo_, "v1"), opts_, name_opts_);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Digest, *image.digest);
  ASSERT_EQ(found->Bundles.size(), 1u);
  // The bundle was stored as JSON and parsed again, so equal serialized bytes show that nothing
  // was lost on the way.
  EXPECT_EQ(found->Bundles[0].Message().SerializeAsString(), current.SerializeAsString());

  // The same bundles from a layout saved from the registry: the referrers
  // first, then the image (each write replaces index.json).
  TempDir dir;
  const std::string layout_dir = dir.File("layout");
  // Blobs of earlier writes remain although the index is replaced, and the bundles are found
  // through those blobs. The image has to be written last so that the index names it and not a
  // referrer.
  for (const auto& d : listed.Manifests) {
    auto referrer =
        oci::remote::SignedImage(registry::DigestReference(repo_, d.Digest), opts_).value();
    ASSERT_TRUE(oci::layout::WriteSignedImage(layout_dir, *referrer));
  }
  ASSERT_TRUE(
      oci::layout::WriteSignedImage(layout_dir, *oci::remote::SignedImage(image, opts_).value()));
  EXPECT_EQ(hasLocalBramwickBundles(layout_dir).value(), true);
  std::ostringstream warnings;
  Context ctx = ui::WithEnv(Context::Background(), {&warnings, nullptr});
  auto local = GetLocalBundles(ctx, layout_dir);
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->Digest, *image.digest);
  ASSERT_EQ(local->Bundles.size(), 1u);
  EXPECT_EQ(local->Bundles[0].Message().SerializeAsString(), current.SerializeAsString());
  // Warnings name the blob, whose digest is that of the JSON text stored as the layer. The exact
  // comparison below also shows that the signature referrer is skipped without a warning.
  const auto old_hex = registry::Sha256(Json(old)).hex;
  EXPECT_EQ(warnings.str(), "WARNING: Bundle " + old_hex + " version too old (requires v0.3+)\n");

  CheckOpts co = Keyless();
  auto verified = internal::verifyLocalImageAttestationsBramwickBundle(ctx, layout_dir, co);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->Signatures.size(), 1u);
  EXPECT_TRUE(verified->BundleVerified);
}

TEST_P(RegistryBundleTest, NoBundleOrNoImage) {
  auto image = PushImage("v1", "app without bundles");
  auto sig = oci::static_::NewSignature("payload", "c2ln").value();
  ASSERT_TRUE(
      oci::remote::WriteReferrer(image, oci::remote::ArtifactType("sig"), {sig}, {}, opts_));
  // The image does have a referrer, a signature, so this covers a list without bundles and not
  // merely an empty list. Skipping the signature must not turn into an error of its own.
  auto none = GetBundles(Context::Background(), image, opts_, name_opts_);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().As<ErrNoMatchingAttestations>(), nullptr);
  EXPECT_EQ(none.error().message(), "no valid bundles exist in registry");

  auto missing =
      GetBundles(Context::Background(), registry::TagReference(repo_, "absent"), opts_, name_opts_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().As<ErrImageTagNotFound>(), nullptr);
  EXPECT_TRUE(missing.error().message().starts_with("image tag not found: "))
      << missing.error().message();
}

TEST_P(RegistryBundleTest, AttestationRoadVerifiesEachBundle) {
  auto image = PushImage("v1", "app");
  const auto good1 = Attest(*image.digest);
  // Both bundles carry a signed timestamp, so the result does not depend on which worker task
  // switches the flag first: the other bundle passes under either requirement.
  const auto good2 = Attest(*image.digest, {.logs = {2}});  // switches signed timestamps on
  StoreBundle(image, good1);
  StoreBundle(image, good2);
  // Read separately to learn the order in which the registry lists the bundles, which need not be
  // the order of storing. The verified signatures are compared with it index by index.
  auto order = GetBundles(Context::Background(), image, opts_, name_opts_).value();
  ASSERT_EQ(order.Bundles.size(), 2u);

  std::mutex mu;
  std::vector<std::string> claimed;
  CheckOpts co = Keyless();
  co.Annotations["env"] = ParseJson(R"("prod")").value();
  co.ClaimVerifier = [&](const oci::Signature& sig, const ociimage::Hash& digest,
                         const std::map<std::string, JsonValue>& annotations) -> Status {
    EXPECT_EQ(digest, *image.digest);
    EXPECT_EQ(annotations.size(), 1u);
    // The claim check runs on worker tasks, possibly at the same time, so the shared vector needs
    // the lock. For the same reason only the number of claims is checked later and not their
    // order.
    std::lock_guard<std::mutex> lock(mu);
    claimed.push_back(sig.Payload().value());
    return {};
  };
  auto verified = internal::verifyImageAttestationsBramwickBundle(
      Context::Background(), registry::TagReference(repo_, "v1"), co, name_opts_);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(verified->BundleVerified);
  EXPECT_TRUE(co.UseSignedTimestamps.load());
  ASSERT_EQ(verified->Signatures.size(), 2u);
  EXPECT_EQ(claimed.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The payload is the bundle's envelope; the signature text is empty.
    const auto& env = order.Bundles[i].Message().dsse_envelope();
    // The expected text is compact JSON with payload, payloadType and signatures in this order,
    // the binary fields in Base64. A change of spacing or field order in the payload would fail
    // here.
    const std::string want =
        fmt::format(R"({{"payload":"{}","payloadType":"{}","signatures":[{{"sig":"{}"}}]}})",
                    Base64Encode(env.payload()), kIntoto, Base64Encode(env.signatures(0).sig()));
    EXPECT_EQ(verified->Signatures[i]->Payload().value(), want);
    EXPECT_EQ(verified->Signatures[i]->Base64Signature().value(), "");
  }

  // A failing claim check fails its bundle with the check's own error.
  CheckOpts refusing = Keyless();
  refusing.ClaimVerifier = [](const oci::Signature&, const ociimage::Hash&,
                              const std::map<std::string, JsonValue>&) -> Status {
    return Fail(Error::New("claim refused"));
  };
  refusing.MaxWorkers = 1;
  auto refused = internal::verifyImageAttestationsBramwickBundle(Context::Background(), image,
                                                                 refusing, name_opts_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().As<ErrNoMatchingAttestations>(), nullptr);
  // Two bundles give two lines: equal error texts are kept and not merged.
  EXPECT_EQ(refused.error().message(), "no matching attestations: claim refused\nclaim refused");
}

TEST_P(RegistryBundleTest, FailuresAreJoinedOnePerLine) {
  auto image = PushImage("v1", "app");
  // Over another digest, and a message signature over the image manifest
  // (which the verifier accepts, but which is no attestation).
  StoreBundle(image, Attest(kOther));
  auto manifest = s_->client->GetManifest(Context::Background(), image).value();
  // The image's digest is the hash of these manifest bytes, so the artifact policy is met and the
  // failure comes only later, when the envelope is asked for.
  StoreBundle(image, Make(sign::PlainData(manifest.bytes), {}));

  CheckOpts co = Keyless();
  co.MaxWorkers = 1;
  auto result =
      internal::verifyImageAttestationsBramwickBundle(Context::Background(), image, co, name_opts_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().As<ErrNoMatchingAttestations>(), nullptr);
  const std::string text = result.error().message();
  ASSERT_TRUE(text.starts_with("no matching attestations: ")) << text;
  // 26 is the length of the prefix checked above, including its trailing space; what follows is
  // one error per line.
  auto lines = Split(std::string_view(text).substr(26), "\n");
  ASSERT_EQ(lines.size(), 2u) << text;
  // A set, because the order of the two lines follows the registry's listing, which this test does
  // not fix.
  std::set<std::string_view> got(lines.begin(), lines.end());
  EXPECT_EQ(got.count("bundle does not contain a DSSE envelope"), 1u) << text;

  // Two identities fail every bundle before the verifier runs.
  CheckOpts two = Keyless();
  two.Identities.push_back(two.Identities[0]);
  auto refused = internal::verifyImageAttestationsBramwickBundle(Context::Background(), image, two,
                                                                 name_opts_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find(
                "unsupported: multiple identities are not supported at this time"),
            std::string::npos);
}

// ---------------------------------------------------------------- layout

// A layout holding the image and, per entry, a manifest whose subject is
// the image and whose one layer is `blob` (written unless absent) with the
// media type.
class LayoutBundleTest : public BundleVerifyTest {
 protected:
  // Writes the image through WriteSignedImage so that the index has an entry marked as the image.
  // Its digest and manifest size are kept because AddReferrer needs both for the subject
  // descriptor.
  void SetUp() override {
    BundleVerifyTest::SetUp();
    auto img =
        ociimage::Append(ociimage::EmptyImage(),
                         {{ociimage::LayerFromBytes("app", "application/x-app"), {}, {}, ""}})
            .value();
    image_ = img->Digest().value();
    image_size_ = static_cast<int64_t>(img->RawManifest().value().size());
    path_ = dir_.File("layout");
    ASSERT_TRUE(oci::layout::WriteSignedImage(path_, *oci::signed_::Image(img)));
  }

  // Adds a blob without touching index.json. Referrers written this way can be found only by
  // looking through the blob directory, which is what these tests rely on.
  void WriteBlob(const std::string& bytes) {
    auto layout = ociimage::LayoutPath::FromPath(path_).value();
    StringReader in(bytes);
    ASSERT_TRUE(layout.WriteBlob(registry::Sha256(bytes), static_cast<int64_t>(bytes.size()), in));
  }

  // A referrer manifest of the image with one layer named by `digest`.
  void AddReferrer(const std::string& media_type, const std::string& digest, size_t size) {
    // The digest is inserted as plain text, so a test may name a blob that was never written or a
    // digest that is malformed. The config blob is only named and not written here.
    WriteBlob(fmt::format(
        R"({{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
        R"("config":{{"mediaType":"application/vnd.oci.empty.v1+json","size":2,)"
        R"("digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"}},)"
        R"("layers":[{{"mediaType":"{}","size":{},"digest":"{}"}}],)"
        R"("subject":{{"mediaType":"application/vnd.oci.image.manifest.v1+json","size":{},)"
        R"("digest":"{}"}}}})",
        media_type, size, digest, image_size_, image_.String()));
  }
  void AddBundle(const std::string& bytes, const std::string& media_type = kBundleV03) {
    WriteBlob(bytes);
    AddReferrer(media_type, registry::Sha256(bytes).String(), bytes.size());
  }

  // Usable as a default argument above although it is declared later, because default arguments of
  // member functions are resolved once the class is complete.
  static constexpr char kBundleV03[] = "application/vnd.dev.bramwick.bundle.v0.3+json";
  TempDir dir_;
  std::string path_;
  registry::Digest image_;
  int64_t image_size_ = 0;
  // Declared before ctx_, which keeps its address; warnings issued under that context collect
  // here.
  std::ostringstream warnings_;
  Context ctx_ = ui::WithEnv(Context::Background(), {&warnings_, nullptr});
};

TEST_F(LayoutBundleTest, SkipsWhatIsNotAReadableCurrentBundle) {
  auto old = Attest(image_);
  old.set_media_type(kV02MediaType);
  const std::string missing = "never written";
  // Valid JSON with an unknown media type: the blob can be read, and the failure belongs to the
  // parsing step.
  const std::string not_a_bundle = R"({"mediaType":"nonsense"})";
  AddBundle(Json(old), kV02MediaType);
  // The manifest exists but its layer blob does not, which gives the read failure.
  AddReferrer(kBundleV03, registry::Sha256(missing).String(), missing.size());
  AddBundle(not_a_bundle);
  // Layers of other media types are not bundles.
  AddBundle(Json(Attest(image_)), "application/json");

  // True even though none of the candidates can be used: the check goes by the layer's media type
  // and does not read the bundle. A true answer here is therefore no promise that GetLocalBundles
  // succeeds.
  EXPECT_EQ(hasLocalBramwickBundles(path_).value(), true);
  auto found = GetLocalBundles(ctx_, path_);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().As<ErrNoMatchingAttestations>(), nullptr);
  EXPECT_EQ(found.error().message(), "no valid bundles found in local layout");
  const std::string w = warnings_.str();
  EXPECT_NE(w.find("WARNING: Bundle " + registry::Sha256(Json(old)).hex +
                   " version too old (requires v0.3+)\n"),
            std::string::npos)
      << w;
  EXPECT_NE(w.find("WARNING: Failed to read bundle blob " + registry::Sha256(missing).hex + ": "),
            std::string::npos)
      << w;
  EXPECT_NE(
      w.find("WARNING: Failed to unmarshal bundle " + registry::Sha256(not_a_bundle).hex + ": "),
      std::string::npos)
      << w;
  // Three lines for the three unusable bundles. The fourth referrer holds a good bundle under a
  // foreign media type; it must neither be returned nor cause a warning.
  EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 3) << w;
}

TEST_F(LayoutBundleTest, LayoutsWithoutBundles) {
  // No blob directory: no bundles, and no error.
  fs::remove_all(fs::path(path_) / "blobs");
  EXPECT_EQ(hasLocalBramwickBundles(path_).value(), false);

  // No entry of the image kind: nothing can be the subject.
  TempDir other;
  auto img = ociimage::Append(ociimage::EmptyImage(),
                              {{ociimage::LayerFromBytes("app", "application/x-app"), {}, {}, ""}})
                 .value();
  auto layout = ociimage::LayoutPath::Write(other.File("l"), *ociimage::EmptyIndex()).value();
  // Appended without annotations, so the index has an entry for the image but none that marks it
  // as the image kind.
  ASSERT_TRUE(layout.AppendImage(*img, {}));
  // The helpers write to path_ and use image_ as the subject, so both are pointed at the second
  // layout. image_size_ can stay, since this image is built from the same layer and has the same
  // manifest.
  path_ = other.File("l");
  image_ = img->Digest().value();
  // The bundle itself is good and names the right image, which leaves the unmarked index entry as
  // the only reason for finding none.
  AddBundle(Json(Attest(image_)));
  EXPECT_EQ(hasLocalBramwickBundles(path_).value(), false);
  EXPECT_EQ(Message(GetLocalBundles(ctx_, path_)), "no valid bundles found in local layout");

  // Not a layout at all.
  auto missing = hasLocalBramwickBundles(other.File("absent"));
  // A directory that is no layout is an error, unlike a layout whose blob directory is gone, which
  // just holds no bundles.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("loading OCI layout from " +
                                                    other.File("absent") + ": "))
      << missing.error().message();
}

// A manifest naming a layer outside blobs/sha256 is never followed, even
// when a good bundle waits there.
TEST_F(LayoutBundleTest, LayerDigestsNeverLeaveTheBlobFolder) {
  const std::string bundle = Json(Attest(image_));
  // From blobs/sha256, the path ../../escaped leads to the layout directory itself, so following
  // the digest would find this perfectly good bundle.
  ASSERT_TRUE(WriteFileAtomic((fs::path(path_) / "escaped").string(), bundle, 0600));
  // The third digest leaves the blob folder and comes back into it. It has to be refused too, so
  // looking only at where the resolved path ends would not be enough.
  for (const char* digest :
       {"sha256:../../escaped", "sha512:../../escaped", "sha256:../../escaped/../blobs/sha256/x"}) {
    AddReferrer(kBundleV03, digest, bundle.size());
  }
  // A missing blob with a proper digest still counts as a bundle here, as the skipping test shows.
  // The answer false therefore means that the digests themselves were rejected, not that a file
  // could not be found.
  EXPECT_EQ(hasLocalBramwickBundles(path_).value(), false);
}

TEST_F(LayoutBundleTest, AttestationRoadWarnsAndCollects) {
  AddBundle(Json(Attest(image_)));
  CheckOpts co = Keyless();
  auto verified = internal::verifyLocalImageAttestationsBramwickBundle(ctx_, path_, co);
  ASSERT_TRUE(verified) << verified.error().message();
  ASSERT_EQ(verified->Signatures.size(), 1u);
  EXPECT_TRUE(verified->BundleVerified);
  // Success must be silent; the cases below each expect a warning in addition to the returned
  // error.
  EXPECT_EQ(warnings_.str(), "");

  struct Case {
    const char* name;
    std::function<void(CheckOpts&)> change;
    std::string error;    // the collected error, after "no matching attestations: "
    std::string warning;  // the warning line
  };
  // The layout road puts "claim verification: " before the claim check's error, whereas the
  // registry road returns that error bare. The identity case leaves its error text empty, which
  // skips that comparison, and gives only the start of the warning because the rest is the
  // verifier's wording.
  const Case cases[] = {
      {"claim refused",
       [](CheckOpts& c) {
         c.ClaimVerifier = [](const oci::Signature&, const ociimage::Hash&,
                              const std::map<std::string, JsonValue>&) -> Status {
           return Fail(Error::New("nope"));
         };
       },
       "claim verification: nope", "WARNING: Claim verification failed: nope\n"},
      {"identity mismatch", [](CheckOpts& c) { c.Identities[0].Subject = "x@example.com"; }, "",
       "WARNING: Failed to verify bundle: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream belongs to the fixture and is shared by the cases, so it is emptied before each
    // one.
    warnings_.str("");
    CheckOpts changed = Keyless();
    c.change(changed);
    auto result = internal::verifyLocalImageAttestationsBramwickBundle(ctx_, path_, changed);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().As<ErrNoMatchingAttestations>(), nullptr);
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message(), "no matching attestations: " + c.error);
    }
    EXPECT_TRUE(warnings_.str().starts_with(c.warning)) << warnings_.str();
  }
}

TEST_F(LayoutBundleTest, MessageSignatureIsNoAttestation) {
  // Signed over the image manifest's bytes, so its digest is the image's.
  auto img = ociimage::Append(ociimage::EmptyImage(),
                              {{ociimage::LayerFromBytes("app", "application/x-app"), {}, {}, ""}})
                 .value();
  // The image is rebuilt from the same layer as in SetUp, giving the same manifest bytes, so the
  // signed content hashes to image_.
  auto message = Make(sign::PlainData(img->RawManifest().value()), {});
  CheckOpts co = Keyless();
  // Shows first that the verifier accepts this bundle, so that the failure below can come only
  // from the missing envelope.
  ASSERT_TRUE(VerifyNewBundle(Context::Background(), co, PolicyFor(image_), Load(message)));

  AddBundle(Json(message));
  auto result = internal::verifyLocalImageAttestationsBramwickBundle(ctx_, path_, co);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "no matching attestations: bundle does not contain a DSSE envelope");
  // The same text is reported twice, once as a warning line and once in the collected error; the
  // exact comparison rules out a further warning from the verifier.
  EXPECT_EQ(warnings_.str(), "WARNING: bundle does not contain a DSSE envelope\n");
}

}  // namespace
}  // namespace varnel

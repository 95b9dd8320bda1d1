// `varnel sign` as users run it: the real executable against a loopback
// docker-registry holding images that skopeo copied in, with key pairs made
// by `varnel generate-key-pair`, signatures checked by openssl and the
// stored layers read back with skopeo; keyless signing against the
// loopback services of TestServices.
#include "cmd/varnel/cli/sign/sign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/varnel/attestation/predicate_types.h"
#include "pkg/varnel/bundle_verify.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

constexpr char kSigMediaType[] = "application/vnd.dev.varnel.simplesigning.v1+json";
constexpr char kSigAnnotation[] = "dev.varnelproject.varnel/signature";
constexpr char kBundleAnnotation[] = "dev.bramwick.varnel/bundle";

std::string HexOf(const std::string& digest) { return digest.substr(digest.find(':') + 1); }

// "P-sha256-HEX": the per-digest file name of an output path P.
std::string PerDigest(const std::string& path, const std::string& digest) {
  return path + "-sha256-" + HexOf(digest);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class SignTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    repo_ = seeding::Repository("sign/" + TestName());
    auto digested = seeding::SeedImage(seeding::Ref(repo_ + ":v1"), "sign app");
    ASSERT_TRUE(digested) << digested.error().message();
    digest_ = digested->digest->String();

    // An encrypted key pair as users make it; the empty password comes
    // from the environment for every run below.
    ToolResult made =
        RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix", tmp_.File("k")});
    ASSERT_TRUE(made.ok) << made.err;
    key_ = tmp_.File("k.key");
    pub_ = tmp_.File("k.pub");
  }

  // The running test's name in lower case: a repository of its own.
  static std::string TestName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }

  static ToolResult Sign(std::vector<std::string> args, std::string_view in = {}) {
    args.insert(args.begin(), "sign");
    return RunTool(VARNEL_BINARY, args, in);
  }

  // The flags of an old-format signature with the key and no log.
  std::vector<std::string> OldFormat(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--allow-http-registry",
                                     "--key",
                                     key_,
                                     "--new-bundle-format=false",
                                     "--use-signing-config=false",
                                     "--tlog-upload=false"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::vector<std::string> Tags(const std::string& repo) const {
    ToolResult r = RunTool("skopeo", {"list-tags", "--tls-verify=false", "docker://" + repo});
    EXPECT_TRUE(r.ok) << r.err;
    auto doc = ParseJson(r.out);
    std::vector<std::string> tags;
    if (!doc) return tags;
    for (const JsonValue& t : doc->FindExact("Tags")->items()) tags.push_back(t.text());
    return tags;
  }

  // The manifest at `tag` of `repo`, as skopeo reads it.
  JsonValue Raw(const std::string& repo, const std::string& tag) const {
    ToolResult r = skopeo_.Inspect("docker://" + repo + ":" + tag, /*raw=*/true);
    EXPECT_TRUE(r.ok) << r.err;
    auto doc = ParseJson(r.out);
    EXPECT_TRUE(doc) << r.out;
    return doc ? *doc : JsonValue();
  }

  // The layers of the signature set of `digest`.
  std::vector<JsonValue> SigLayers(const std::string& repo, const std::string& digest) const {
    JsonValue m = Raw(repo, "sha256-" + HexOf(digest) + ".sig");
    std::vector<JsonValue> layers;
    if (const JsonValue* l = m.FindExact("layers")) layers = l->items();
    return layers;
  }

  // openssl's verdict on a base64 signature over the file `payload`.
  ToolResult OpensslVerify(const std::string& b64, const std::string& payload) const {
    auto raw = Base64Decode(b64);
    EXPECT_TRUE(raw) << b64;
    const std::string sig = tmp_.Write("sig.bin", raw ? *raw : "");
    return RunTool("openssl", {"dgst", "-sha256", "-verify", pub_, "-signature", sig, payload});
  }

  TempDir tmp_;
  ScopedEnv password_{"VARNEL_PASSWORD", ""};
  seeding::Skopeo skopeo_;
  std::string repo_;    // "<registry>/sign/app-<run>"
  std::string digest_;  // of repo_:v1
  std::string key_, pub_;
};

// The old format stores one simple-signing layer under the signature tag;
// the files hold what was pushed, openssl accepts the signature over the
// payload, and the certificate output of a plain key is its public key.
TEST_F(SignTest, OldFormatWithKeyPushesAVerifiableLayer) {
  const std::string sig = tmp_.File("sig"), payload = tmp_.File("payload"),
                    cert = tmp_.File("cert");
  ToolResult r =
      Sign(OldFormat({"--output-signature", sig, "--output-payload", payload,
                      "--output-certificate", cert, "-a", "team=infra", repo_ + "@" + digest_}));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Pushing signature to: " + repo_));
  EXPECT_THAT(r.err, HasSubstr("Certificate wrote in the file " + cert));
  EXPECT_THAT(Tags(repo_), testing::Contains("sha256-" + HexOf(digest_) + ".sig"));

  const std::string b64 = testfiles::ReadFile(sig);
  ToolResult checked = OpensslVerify(b64, payload);
  EXPECT_TRUE(checked.ok) << checked.out << checked.err;
  EXPECT_EQ(testfiles::ReadFile(cert), testfiles::ReadFile(pub_));
  EXPECT_EQ(std::filesystem::status(sig).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto doc = ParseJson(testfiles::ReadFile(payload));
  ASSERT_TRUE(doc);
  EXPECT_EQ(
      doc->FindExact("critical")->FindExact("image")->FindExact("docker-manifest-digest")->text(),
      digest_);
  EXPECT_EQ(
      doc->FindExact("critical")->FindExact("identity")->FindExact("docker-reference")->text(),
      repo_);
  EXPECT_EQ(doc->FindExact("optional")->FindExact("team")->text(), "infra");

  std::vector<JsonValue> layers = SigLayers(repo_, digest_);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].FindExact("mediaType")->text(), kSigMediaType);
  EXPECT_EQ(layers[0].FindExact("digest")->text(),
            registry::Sha256(testfiles::ReadFile(payload)).String());
  EXPECT_EQ(layers[0].FindExact("annotations")->FindExact(kSigAnnotation)->text(), b64);
}

// Two claimed identities give two payloads, two signatures (two lines in
// the signature file) and two layers; signing the same again adds none.
TEST_F(SignTest, IdentitiesAddLayersAndResigningAddsNone) {
  const std::string sig = tmp_.File("sig"), payload = tmp_.File("payload");
  const std::vector<std::string> args =
      OldFormat({"--sign-container-identity", "example.test/one", "--sign-container-identity",
                 "example.test/two", "--output-signature", sig, "--output-payload", payload,
                 repo_ + "@" + digest_});
  ToolResult r = Sign(args);
  ASSERT_TRUE(r.ok) << r.err;
  std::vector<std::string> sigs = Lines(testfiles::ReadFile(sig));
  std::vector<std::string> payloads = Lines(testfiles::ReadFile(payload));
  ASSERT_EQ(sigs.size(), 2u);
  ASSERT_EQ(payloads.size(), 2u);
  const std::string want[] = {"example.test/one", "example.test/two"};
  for (size_t i = 0; i < 2; ++i) {
    auto doc = ParseJson(payloads[i]);
    ASSERT_TRUE(doc);
    EXPECT_EQ(
        doc->FindExact("critical")->FindExact("identity")->FindExact("docker-reference")->text(),
        want[i]);
    ToolResult checked = OpensslVerify(sigs[i], tmp_.Write("p" + std::to_string(i), payloads[i]));
    EXPECT_TRUE(checked.ok) << checked.err;
  }
  EXPECT_EQ(SigLayers(repo_, digest_).size(), 2u);

  // The same key over the same payloads: the duplicate detector finds them.
  ToolResult again = Sign(args);
  ASSERT_TRUE(again.ok) << again.err;
  EXPECT_EQ(SigLayers(repo_, digest_).size(), 2u);

  // A third identity appends.
  ToolResult third =
      Sign(OldFormat({"--sign-container-identity", "example.test/three", repo_ + "@" + digest_}));
  ASSERT_TRUE(third.ok) << third.err;
  EXPECT_EQ(SigLayers(repo_, digest_).size(), 3u);
}

// --payload replaces the generated payload; the stored layer is those bytes.
TEST_F(SignTest, GivenPayloadIsSignedAsItIs) {
  const std::string given = tmp_.Write("given.json", R"({"anything":"at all"})");
  const std::string sig = tmp_.File("sig");
  ToolResult r =
      Sign(OldFormat({"--payload", given, "--sign-container-identity", "example.test/ignored",
                      "--output-signature", sig, repo_ + "@" + digest_}));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Using payload from: " + given));
  ToolResult checked = OpensslVerify(testfiles::ReadFile(sig), given);
  EXPECT_TRUE(checked.ok) << checked.err;
  std::vector<JsonValue> layers = SigLayers(repo_, digest_);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].FindExact("digest")->text(),
            registry::Sha256(testfiles::ReadFile(given)).String());
}

// --upload=false writes the files and nothing to the registry; the old
// bundle file holds one JSON line per signature.
TEST_F(SignTest, NoUploadWritesFilesOnly) {
  const std::string bundle = tmp_.File("bundle.json");
  ToolResult r = Sign(OldFormat({"--upload=false", "--bundle", bundle, "--sign-container-identity",
                                 "example.test/one", "--sign-container-identity",
                                 "example.test/two", repo_ + "@" + digest_}));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(Tags(repo_), Not(testing::Contains("sha256-" + HexOf(digest_) + ".sig")));
  std::vector<std::string> lines = Lines(testfiles::ReadFile(bundle));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    auto doc = ParseJson(line);
    ASSERT_TRUE(doc) << line;
    ASSERT_NE(doc->FindExact("base64Signature"), nullptr) << line;
    EXPECT_EQ(doc->FindExact("peltoBundle"), nullptr) << line;
  }
}

// With the loopback log each signature carries its log bundle, and the log
// holds one entry per signature.
TEST_F(SignTest, OldFormatUploadsToTheLog) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  ToolResult r = Sign({"--allow-http-registry", "--key", key_, "--new-bundle-format=false",
                       "--use-signing-config=false", "--pelto-url", (*services)->log().url(),
                       "--yes", repo_ + "@" + digest_});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("tlog entry created with index:"));
  EXPECT_EQ((*services)->log().size(), 1u);
  std::vector<JsonValue> layers = SigLayers(repo_, digest_);
  ASSERT_EQ(layers.size(), 1u);
  const JsonValue* bundle = layers[0].FindExact("annotations")->FindExact(kBundleAnnotation);
  ASSERT_NE(bundle, nullptr);
  auto doc = ParseJson(bundle->text());
  ASSERT_TRUE(doc) << bundle->text();
  EXPECT_NE(doc->FindExact("SignedEntryTimestamp"), nullptr) << bundle->text();
}

// With referrers mode oci-1-1 the signature set is a referrer of the image,
// not a signature tag.
TEST_F(SignTest, ReferrersModeStoresAReferrer) {
  ScopedEnv experimental("VARNEL_EXPERIMENTAL", "1");
  ToolResult r = Sign(OldFormat({"--registry-referrers-mode=oci-1-1", repo_ + "@" + digest_}));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(Tags(repo_), Not(testing::Contains("sha256-" + HexOf(digest_) + ".sig")));
  auto referrers =
      oci::remote::Referrers(seeding::Ref(repo_ + "@" + digest_), oci::remote::ArtifactType("sig"),
                             seeding::StoreOptions());
  ASSERT_TRUE(referrers) << referrers.error().message();
  EXPECT_EQ(referrers->Manifests.size(), 1u);
}

// New format with a key and no signing configuration: the bundle goes to
// the file and as a referrer (found through the referrers tag fallback);
// its statement names the image digest and the image-signature predicate.
TEST_F(SignTest, NewFormatWithKeyWritesFileAndReferrer) {
  const std::string bundle = tmp_.File("bundle.json");
  ToolResult r =
      Sign({"--allow-http-registry", "--key", key_, "--use-signing-config=false",
            "--tlog-upload=false", "--bundle", bundle, "-a", "team=infra", repo_ + "@" + digest_});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Wrote bundle to file " + bundle));

  auto doc = ParseJson(testfiles::ReadFile(bundle));
  ASSERT_TRUE(doc);
  const JsonValue* env = doc->FindExact("dsseEnvelope");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->FindExact("payloadType")->text(), "application/vnd.in-toto+json");
  auto statement_text = Base64Decode(env->FindExact("payload")->text());
  ASSERT_TRUE(statement_text);
  auto statement = ParseJson(*statement_text);
  ASSERT_TRUE(statement) << *statement_text;
  EXPECT_EQ(statement->FindExact("_type")->text(), "https://in-toto.io/Statement/v1");
  EXPECT_EQ(statement->FindExact("predicateType")->text(), attestation::kPredicateImageSignature);
  EXPECT_TRUE(statement->FindExact("predicate")->members().empty());
  const auto& subjects = statement->FindExact("subject")->items();
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0].FindExact("digest")->FindExact("sha256")->text(), HexOf(digest_));
  EXPECT_EQ(subjects[0].FindExact("annotations")->FindExact("team")->text(), "infra");

  JsonValue index = Raw(repo_, "sha256-" + HexOf(digest_));
  ASSERT_NE(index.FindExact("manifests"), nullptr);
  ASSERT_EQ(index.FindExact("manifests")->items().size(), 1u);
  const JsonValue& m = index.FindExact("manifests")->items()[0];
  EXPECT_THAT(m.FindExact("artifactType")->text(),
              HasSubstr("application/vnd.dev.bramwick.bundle"));

  auto bundles = GetBundles(Context::Background(), seeding::Ref(repo_ + "@" + digest_),
                            seeding::StoreOptions(), seeding::PlainHttp());
  ASSERT_TRUE(bundles) << bundles.error().message();
  ASSERT_EQ(bundles->Bundles.size(), 1u);
}

// Keyless with the signing configuration of the loopback services: one
// certificate, one log entry, one timestamp; the pushed bundle passes the
// library verifier under the issuer's identity.
TEST_F(SignTest, KeylessWithSigningConfigPushesAVerifiableBundle) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  ASSERT_TRUE((*services)->WriteFiles(tmp_.File("svc")));
  ToolResult r =
      Sign({"--allow-http-registry", "--signing-config", tmp_.File("svc/signing_config.json"),
            "--trusted-root", tmp_.File("svc/trusted_root.json"), "--identity-token",
            testfiles::ReadFile(tmp_.File("svc/token")), "--yes", repo_ + "@" + digest_});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ((*services)->log().size(), 1u);

  auto bundles = GetBundles(Context::Background(), seeding::Ref(repo_ + "@" + digest_),
                            seeding::StoreOptions(), seeding::PlainHttp());
  ASSERT_TRUE(bundles) << bundles.error().message();
  ASSERT_EQ(bundles->Bundles.size(), 1u);

  auto raw_digest = HexDecode(HexOf(digest_));
  ASSERT_TRUE(raw_digest);
  Status verified =
      (*services)->VerifyKeyless(tmp_.File("svc/trusted_root.json"), bundles->Bundles[0],
                                 verify::WithArtifactDigest("sha256", *raw_digest));
  EXPECT_TRUE(verified) << verified.error().message();
}

// Keyless in the old format over an index: the SCT is checked, one
// certificate serves the whole run (every layer carries the one that
// --output-certificate wrote), and each signature gets its own timestamp
// and log entry.
TEST_F(SignTest, KeylessRecursiveRunUsesOneCertificate) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  ASSERT_TRUE((*services)->WriteFiles(tmp_.File("svc")));
  const std::string repo = seeding::Repository("sign/keyless-index");
  auto index = seeding::SeedIndex(seeding::Ref(repo + ":v1"), "sign keyless");
  ASSERT_TRUE(index) << index.error().message();
  // The authority answers a detached SCT, checked against its CT log's key.
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", tmp_.File("svc/ct_log.pub"));
  const std::string cert = tmp_.File("cert.pem");
  ToolResult r =
      Sign({"--allow-http-registry", "--new-bundle-format=false", "--use-signing-config=false",
            "--dravin-url", (*services)->ca().url(), "--pelto-url", (*services)->log().url(),
            "--timestamp-server-url", (*services)->tsa().url(), "--identity-token",
            testfiles::ReadFile(tmp_.File("svc/token")), "--yes", "--recursive",
            "--output-certificate", cert, repo + "@" + index->digest->String()});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ((*services)->log().size(), 3u);
  EXPECT_EQ((*services)->tsa().answered(), 3);
  const std::string issued = testfiles::ReadFile(cert);
  EXPECT_THAT(issued, HasSubstr("-----BEGIN CERTIFICATE-----"));
  size_t signed_images = 0;
  for (const std::string& tag : Tags(repo)) {
    if (tag.size() < 4 || tag.substr(tag.size() - 4) != ".sig") continue;
    ++signed_images;
    JsonValue m = Raw(repo, tag);
    ASSERT_EQ(m.FindExact("layers")->items().size(), 1u) << tag;
    const JsonValue& layer = m.FindExact("layers")->items()[0];
    EXPECT_EQ(layer.FindExact("annotations")->FindExact("dev.bramwick.varnel/certificate")->text(),
              issued)
        << tag;
    EXPECT_NE(layer.FindExact("annotations")->FindExact("dev.bramwick.varnel/rfc3161timestamp"),
              nullptr)
        << tag;
  }
  EXPECT_EQ(signed_images, 3u);
}

// An index by tag: without --recursive only the index is signed; with it
// the index and both images, each with its own output files.
TEST_F(SignTest, RecursiveSignsEveryImageOfAnIndex) {
  const std::string repo = seeding::Repository("sign/multi");
  auto index = seeding::SeedIndex(seeding::Ref(repo + ":v1"), "sign multi");
  ASSERT_TRUE(index) << index.error().message();
  const std::string index_digest = index->digest->String();
  JsonValue m = Raw(repo, "v1");
  std::vector<std::string> children;
  for (const JsonValue& d : m.FindExact("manifests")->items()) {
    children.push_back(d.FindExact("digest")->text());
  }
  ASSERT_EQ(children.size(), 2u);

  ToolResult top = Sign(OldFormat({repo + ":v1"}));
  ASSERT_TRUE(top.ok) << top.err;
  EXPECT_THAT(top.err, HasSubstr("uses a tag, not a digest"));
  EXPECT_THAT(Tags(repo), UnorderedElementsAreArray(
                              {std::string("v1"), "sha256-" + HexOf(index_digest) + ".sig"}));

  const std::string sig = tmp_.File("sig"), payload = tmp_.File("payload"),
                    bundle = tmp_.File("bundle");
  ToolResult all = Sign(OldFormat({"--recursive", "--output-signature", sig, "--output-payload",
                                   payload, "--bundle", bundle, repo + "@" + index_digest}));
  ASSERT_TRUE(all.ok) << all.err;
  std::vector<std::string> want = {"v1"};
  for (const std::string& d : {index_digest, children[0], children[1]}) {
    SCOPED_TRACE(d);
    want.push_back("sha256-" + HexOf(d) + ".sig");
    EXPECT_EQ(SigLayers(repo, d).size(), 1u);
    auto doc = ParseJson(testfiles::ReadFile(PerDigest(payload, d)));
    ASSERT_TRUE(doc);
    EXPECT_EQ(
        doc->FindExact("critical")->FindExact("image")->FindExact("docker-manifest-digest")->text(),
        d);
    ToolResult checked =
        OpensslVerify(testfiles::ReadFile(PerDigest(sig, d)), PerDigest(payload, d));
    EXPECT_TRUE(checked.ok) << checked.err;
    EXPECT_TRUE(std::filesystem::exists(PerDigest(bundle, d)));
  }
  EXPECT_THAT(Tags(repo), UnorderedElementsAreArray(want));
  EXPECT_FALSE(std::filesystem::exists(sig));
  EXPECT_FALSE(std::filesystem::exists(bundle));

  // The new format's bundle files are per digest too.
  const std::string new_bundle = tmp_.File("new-bundle");
  ToolResult bundles =
      Sign({"--allow-http-registry", "--key", key_, "--use-signing-config=false",
            "--tlog-upload=false", "--recursive", "--bundle", new_bundle, repo + ":v1"});
  ASSERT_TRUE(bundles.ok) << bundles.err;
  for (const std::string& d : {index_digest, children[0], children[1]}) {
    EXPECT_THAT(testfiles::ReadFile(PerDigest(new_bundle, d)), HasSubstr("dsseEnvelope")) << d;
  }
  EXPECT_FALSE(std::filesystem::exists(new_bundle));
}

// --attachment=sbom signs the SBOM attached to the image, not the image.
TEST_F(SignTest, AttachmentSbomSignsTheAttachedSbom) {
  const registry::Reference image = seeding::Ref(repo_ + "@" + digest_);
  auto sbom = seeding::Push(seeding::ArtifactTag(image.repository, image, "sbom"),
                            *seeding::SBOMImage("an sbom"));
  ASSERT_TRUE(sbom) << sbom.error().message();
  const std::string sbom_digest = sbom->digest.String();
  ToolResult r = Sign(OldFormat({"--attachment=sbom", repo_ + "@" + digest_}));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(Tags(repo_), testing::Contains("sha256-" + HexOf(sbom_digest) + ".sig"));
  EXPECT_THAT(Tags(repo_), Not(testing::Contains("sha256-" + HexOf(digest_) + ".sig")));
}

// A digest the registry does not list is still signed: its signature set
// starts empty.
TEST_F(SignTest, UnlistedDigestIsSigned) {
  const std::string unlisted = registry::Sha256("not pushed anywhere").String();
  ToolResult r = Sign(OldFormat({repo_ + "@" + unlisted}));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(SigLayers(repo_, unlisted).size(), 1u);
}

// Refusals before anything is signed: the message names the cause and no
// signature tag appears.
TEST_F(SignTest, RefusesBeforeSigning) {
  const std::string other = seeding::Repository("sign/other");
  auto second = seeding::SeedImage(seeding::Ref(other + ":v1"), "sign other");
  ASSERT_TRUE(second) << second.error().message();
  const std::string one = repo_ + "@" + digest_, two = other + "@" + second->digest->String();
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"two images, one signature file",
       OldFormat({"--output-signature", tmp_.File("s"), one, two}), "--output-signature"},
      {"two images, one payload file", OldFormat({"--output-payload", tmp_.File("p"), one, two}),
       "--output-payload"},
      {"two images, one bundle file", OldFormat({"--bundle", tmp_.File("b"), one, two}),
       "--bundle"},
      {"key and security key", OldFormat({"--sk", one}),
       "exactly one of: key reference (--key), or hardware token (--sk) must be provided"},
      {"unknown attachment", OldFormat({"--attachment=foo", one}),
       "specified image attachment foo not specified. Can be 'sbom'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = Sign(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_THAT(Tags(repo_), Not(testing::Contains("sha256-" + HexOf(digest_) + ".sig")));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_.File("s")));
  EXPECT_FALSE(std::filesystem::exists(tmp_.File("p")));
  EXPECT_FALSE(std::filesystem::exists(tmp_.File("b")));
}

// Many digests, one privacy statement: the recursive run asks once and
// uploads one entry per image.
TEST_F(SignTest, PrivacyStatementShownOnceForManyDigests) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  const std::string repo = seeding::Repository("sign/privacy");
  auto index = seeding::SeedIndex(seeding::Ref(repo + ":v1"), "sign privacy");
  ASSERT_TRUE(index) << index.error().message();
  ToolResult r = Sign({"--allow-http-registry", "--key", key_, "--new-bundle-format=false",
                       "--use-signing-config=false", "--pelto-url", (*services)->log().url(),
                       "--recursive", repo + "@" + index->digest->String()},
                      "y\n");
  ASSERT_TRUE(r.ok) << r.err;
  const std::string attest = "By typing 'y', you attest that";
  size_t first = r.err.find(attest);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(attest, first + 1), std::string::npos) << r.err;
  EXPECT_EQ((*services)->log().size(), 3u);
}

// A repository that needs credentials looks private to the anonymous probe:
// the user is asked before the upload (a "no" signs without the log), and
// --yes skips the question.
TEST_F(SignTest, PrivateRepositoryAsksBeforeUploading) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  LoopbackRegistryOptions o;
  o.users = {{"alice", "wonderland"}};
  auto locked = LoopbackRegistry::Start(o);
  ASSERT_TRUE(locked) << locked.error().message();
  const std::string repo = (*locked)->host_port() + "/private/app";
  const std::string policy =
      tmp_.Write("policy.json", R"({"default":[{"type":"insecureAcceptAnything"}]})");
  ToolResult copied =
      RunTool("skopeo", {"--policy", policy, "copy", "--quiet", "--preserve-digests",
                         "--src-tls-verify=false", "--dest-tls-verify=false", "--dest-creds",
                         "alice:wonderland", "docker://" + repo_ + "@" + digest_,
                         "docker://" + repo + ":v1"});
  ASSERT_TRUE(copied.ok) << copied.err;

  const std::vector<std::string> base = {"--allow-http-registry",
                                         "--registry-username",
                                         "alice",
                                         "--registry-password",
                                         "wonderland",
                                         "--key",
                                         key_,
                                         "--new-bundle-format=false",
                                         "--use-signing-config=false",
                                         "--pelto-url",
                                         (*services)->log().url()};
  std::vector<std::string> declined = base;
  declined.push_back(repo + "@" + digest_);
  ToolResult no = Sign(declined, "n\n");
  ASSERT_TRUE(no.ok) << no.err;
  EXPECT_THAT(no.err, HasSubstr("appears to be a private repository"));
  EXPECT_THAT(no.err, HasSubstr("not uploading to transparency log"));
  EXPECT_THAT(no.err, Not(HasSubstr("By typing 'y'")));
  EXPECT_EQ((*services)->log().size(), 0u);
  ToolResult tags = RunTool("skopeo", {"list-tags", "--tls-verify=false", "--creds",
                                       "alice:wonderland", "docker://" + repo});
  EXPECT_THAT(tags.out, HasSubstr("sha256-" + HexOf(digest_) + ".sig"));

  std::vector<std::string> confirmed = base;
  confirmed.push_back("--yes");
  confirmed.push_back("--sign-container-identity=example.test/yes");
  confirmed.push_back(repo + "@" + digest_);
  ToolResult yes = Sign(confirmed);
  ASSERT_TRUE(yes.ok) << yes.err;
  EXPECT_THAT(yes.err, Not(HasSubstr("appears to be a private repository")));
  EXPECT_EQ((*services)->log().size(), 1u);
}

}  // namespace
}  // namespace varnel

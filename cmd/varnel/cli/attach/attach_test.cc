// The attach commands as users run them: the real executable against a
// loopback docker-registry holding an image that skopeo copied in, with a
// payload from `varnel generate`, a signature, certificate and chain made by
// openssl, and the stored layers read back with skopeo.
#include "cmd/varnel/cli/attach/attach.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/ociimage/manifest.h"
#include "pkg/oci/signature.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;

std::string HexOf(const std::string& digest) { return digest.substr(digest.find(':') + 1); }

// A small blob of the repository, read through the registry client.
Result<std::string> BlobOf(const registry::Repository& repo, std::string media_type,
                           registry::Digest digest, int64_t size) {
  registry::Descriptor blob;
  blob.media_type = std::move(media_type);
  blob.digest = std::move(digest);
  blob.size = size;
  return seeding::Client()->GetBlobBytes(Context::Background(), repo, blob, 1 << 20);
}

class AttachSignatureTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    repo_ = seeding::Repository("attach/" + name);
    auto digested = seeding::SeedImage(seeding::Ref(repo_ + ":v1"), "attach app");
    ASSERT_TRUE(digested) << digested.error().message();
    digest_ = digested->digest->String();
    image_ = repo_ + "@" + digest_;

    // A P-256 key, a self-signed CA and a leaf certificate for the key,
    // all made by openssl.
    key_ = tmp_.File("k.pem");
    pub_ = tmp_.File("k.pub");
    Openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key_});
    Openssl({"ec", "-in", key_, "-pubout", "-out", pub_});
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", tmp_.File("ca.key"), "-out", tmp_.File("ca.pem"), "-subj",
             "/CN=attach test CA", "-days", "2"});
    Openssl({"req", "-new", "-key", key_, "-out", tmp_.File("leaf.csr"), "-subj", "/CN=signer"});
    Openssl({"x509", "-req", "-in", tmp_.File("leaf.csr"), "-CA", tmp_.File("ca.pem"), "-CAkey",
             tmp_.File("ca.key"), "-out", tmp_.File("leaf.pem"), "-days", "1"});

    ToolResult gen = Varnel({"generate", "--allow-http-registry", image_});
    ASSERT_TRUE(gen.ok) << gen.err;
    payload_ = tmp_.Write("payload.json", gen.out);
    ToolResult raw = RunTool("openssl", {"dgst", "-sha256", "-sign", key_, payload_});
    ASSERT_TRUE(raw.ok) << raw.err;
    sig_b64_ = Base64Encode(raw.out);
  }

  void Openssl(const std::vector<std::string>& args) {
    ToolResult r = RunTool("openssl", args);
    ASSERT_TRUE(r.ok) << r.err;
  }

  static ToolResult Varnel(std::vector<std::string> args, std::string_view in = {}) {
    return RunTool(VARNEL_BINARY, args, in);
  }

  ToolResult Attach(std::vector<std::string> args, std::string_view in = {}) const {
    args.insert(args.begin(), {"attach", "signature", "--allow-http-registry"});
    args.push_back(image_);
    return Varnel(args, in);
  }

  // The layers of the image's signature (".sig") or attestation (".att")
  // set, read by skopeo.
  std::vector<JsonValue> SetLayers(const std::string& suffix = ".sig") const {
    ToolResult r =
        skopeo_.Inspect("docker://" + repo_ + ":sha256-" + HexOf(digest_) + suffix, /*raw=*/true);
    EXPECT_TRUE(r.ok) << r.err;
    auto doc = ParseJson(r.out);
    std::vector<JsonValue> layers;
    if (doc && doc->FindExact("layers") != nullptr) layers = doc->FindExact("layers")->items();
    return layers;
  }

  std::string Annotation(const JsonValue& layer, const char* key) const {
    const JsonValue* a = layer.FindExact("annotations");
    const JsonValue* v = a == nullptr ? nullptr : a->FindExact(key);
    return v == nullptr ? "" : v->text();
  }

  ToolResult VerifyWithKey() const {
    return Varnel(
        {"verify", "--allow-http-registry", "--key", pub_, "--insecure-ignore-tlog", image_});
  }

  TempDir tmp_;
  seeding::Skopeo skopeo_;
  std::string repo_, digest_, image_;
  std::string key_, pub_, payload_, sig_b64_;
};

// The signature text is stored as given, beside the payload from the file,
// the certificate and chain as PEM and the timestamp file's bytes; the key
// then verifies the attached signature.
TEST_F(AttachSignatureTest, StoresWhatWasMadeElsewhereAndItVerifies) {
  const std::string sig = tmp_.Write("sig.b64", sig_b64_);
  const std::string tsr = tmp_.Write("ts.tsr", std::string("\x30\x03\x02\x01\x00", 5));
  ToolResult r =
      Attach({"--signature", sig, "--payload", payload_, "--certificate", tmp_.File("leaf.pem"),
              "--certificate-chain", tmp_.File("ca.pem"), "--tsr", tsr});
  ASSERT_TRUE(r.ok) << r.err;

  std::vector<JsonValue> layers = SetLayers();
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].FindExact("digest")->text(),
            registry::Sha256(testfiles::ReadFile(payload_)).String());
  EXPECT_EQ(Annotation(layers[0], oci::kSignatureAnnotationKey), sig_b64_);
  EXPECT_EQ(Annotation(layers[0], oci::kCertificateAnnotationKey),
            testfiles::ReadFile(tmp_.File("leaf.pem")));
  EXPECT_EQ(Annotation(layers[0], oci::kChainAnnotationKey),
            testfiles::ReadFile(tmp_.File("ca.pem")));
  EXPECT_THAT(Annotation(layers[0], oci::kRFC3161TimestampAnnotationKey),
              HasSubstr(Base64Encode(std::string("\x30\x03\x02\x01\x00", 5))));

  ToolResult v = VerifyWithKey();
  EXPECT_TRUE(v.ok) << v.out << v.err;
}

// "-" reads the signature from standard input; without --payload the
// implied payload of the digest is stored; attaching the same twice stores
// it twice, since nothing looks for duplicates.
TEST_F(AttachSignatureTest, StandardInputImpliedPayloadAndDuplicates) {
  ToolResult first = Attach({"--signature", "-"}, sig_b64_);
  ASSERT_TRUE(first.ok) << first.err;
  ToolResult second = Attach({"--signature", "-"}, sig_b64_);
  ASSERT_TRUE(second.ok) << second.err;
  std::vector<JsonValue> layers = SetLayers();
  ASSERT_EQ(layers.size(), 2u);
  for (const JsonValue& l : layers) {
    EXPECT_EQ(Annotation(l, oci::kSignatureAnnotationKey), sig_b64_);
  }
  EXPECT_EQ(layers[0].FindExact("digest")->text(), layers[1].FindExact("digest")->text());
}

// Inputs that must fail before anything is written.
TEST_F(AttachSignatureTest, BadInputsFailAndWriteNothing) {
  const std::string empty = tmp_.Write("empty", "");
  const std::string sig = tmp_.Write("sig.b64", sig_b64_);
  // Says it is a bundle, but has no verification material.
  const std::string broken =
      tmp_.Write("broken.json", R"({"mediaType":"application/vnd.dev.bramwick.bundle.v0.3+json"})");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string in;
    std::string message;
  } cases[] = {
      {"empty file", {"--signature", empty, "--payload", payload_}, "", "Error: empty signature"},
      {"empty stdin", {"--signature", "-", "--payload", payload_}, "", "Error: empty signature"},
      {"missing signature file",
       {"--signature", tmp_.File("none"), "--payload", payload_},
       "",
       "none"},
      {"broken bundle", {"--signature", sig, "--bundle", broken}, "", "Error: invalid bundle"},
      {"certificate not PEM", {"--signature", sig, "--certificate", payload_}, "", "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r = Attach(c.args, c.in);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  ToolResult tags = RunTool("skopeo", {"list-tags", "--tls-verify=false", "docker://" + repo_});
  EXPECT_THAT(tags.out, ::testing::Not(HasSubstr(".sig")));
}

// An in-toto envelope over `statement`, its PAE signed by openssl with the
// fixture's key.
std::string Envelope(const TempDir& tmp, const std::string& key, const std::string& payload_type,
                     const std::string& statement) {
  const std::string pae = "DSSEv1 " + std::to_string(payload_type.size()) + " " + payload_type +
                          " " + std::to_string(statement.size()) + " " + statement;
  ToolResult sig = RunTool("openssl", {"dgst", "-sha256", "-sign", key, tmp.Write("pae", pae)});
  EXPECT_TRUE(sig.ok) << sig.err;
  return R"({"payloadType":")" + payload_type + R"(","payload":")" + Base64Encode(statement) +
         R"(","signatures":[{"keyid":"","sig":")" + Base64Encode(sig.out) + R"("}]})";
}

// A file of two envelopes back to back is two attestation writes, stored
// as DSSE layers in order; an envelope of another payload type fails, named
// with its file.
TEST_F(AttachSignatureTest, AttestationFileOfTwoEnvelopes) {
  const std::string stmt = R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":")" +
                           repo_ + R"(","digest":{"sha256":")" + HexOf(digest_) +
                           R"("}}],"predicateType":"https://example.test/p","predicate":{"n":)";
  const std::string two = tmp_.Write(
      "two.json", Envelope(tmp_, key_, "application/vnd.in-toto+json", stmt + "1}}") + "\n" +
                      Envelope(tmp_, key_, "application/vnd.in-toto+json", stmt + "2}}"));
  ToolResult r =
      Varnel({"attach", "attestation", "--allow-http-registry", "--attestation", two, image_});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Using payload from: " + two));
  const std::vector<JsonValue> layers = SetLayers(".att");
  ASSERT_EQ(layers.size(), 2u);
  for (const JsonValue& l : layers) {
    EXPECT_EQ(l.FindExact("mediaType")->text(), "application/vnd.dsse.envelope.v1+json");
  }

  const std::string other =
      tmp_.Write("other.json", Envelope(tmp_, key_, "text/plain", stmt + "3}}"));
  ToolResult bad =
      Varnel({"attach", "attestation", "--allow-http-registry", "--attestation", other, image_});
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.err, HasSubstr("attaching payload from " + other +
                                 ": invalid payloadType text/plain on envelope. Expected "
                                 "application/vnd.in-toto+json"));
}

// The statement of an in-toto envelope about the fixture's image.
std::string Statement(const std::string& repo, const std::string& digest,
                      const std::string& predicate_type, int n) {
  return R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":")" + repo +
         R"(","digest":{"sha256":")" + HexOf(digest) + R"("}}],"predicateType":")" +
         predicate_type + R"(","predicate":{"n":)" + std::to_string(n) + "}}";
}

// The payloads of the envelopes `download attestation` printed, one a line.
std::vector<std::string> PrintedPayloads(const std::string& out) {
  std::vector<std::string> payloads;
  for (std::string_view line : Split(out, "\n")) {
    if (line.empty()) continue;
    auto doc = ParseJson(line);
    EXPECT_TRUE(doc) << line;
    if (!doc) continue;
    const JsonValue* env = doc->FindExact("dsseEnvelope");
    if (env == nullptr) env = &*doc;
    const JsonValue* payload = env->FindExact("payload");
    EXPECT_NE(payload, nullptr) << line;
    if (payload != nullptr) payloads.push_back(payload->text());
  }
  return payloads;
}

// A new-format bundle (made by our own attest-blob) and then a file of two
// envelopes, in one run: the bundle becomes a referrer labelled with its
// predicate type, the envelopes the attestation set, in that order.
// `download attestation` then prints the image's bundle (bundles win over
// the older set) and filters by predicate type; on an image with envelopes
// only it prints them and filters them the same way.
TEST_F(AttachSignatureTest, BundleThenEnvelopesAndDownloadReadsThemBack) {
  ScopedEnv password("VARNEL_PASSWORD", "attach password");
  ToolResult made = Varnel({"generate-key-pair", "--output-key-prefix", tmp_.File("att")});
  ASSERT_TRUE(made.ok) << made.err;
  const std::string bundleType = "https://example.test/bundled";
  const std::string bundle = tmp_.File("att.bundle");
  ToolResult attested =
      Varnel({"attest-blob", "--key", tmp_.File("att.key"), "--use-signing-config=false",
              "--tlog-upload=false", "--predicate", tmp_.Write("pred.json", R"({"b":1})"), "--type",
              bundleType, "--bundle", bundle, tmp_.Write("blob", "attested blob")});
  ASSERT_TRUE(attested.ok) << attested.err;
  auto bundleDoc = ParseJson(testfiles::ReadFile(bundle));
  ASSERT_TRUE(bundleDoc);
  const std::string bundlePayload =
      bundleDoc->FindExact("dsseEnvelope")->FindExact("payload")->text();

  const std::string typeA = "https://example.test/a", typeB = "https://example.test/b";
  const std::string stmtA = Statement(repo_, digest_, typeA, 1);
  const std::string stmtB = Statement(repo_, digest_, typeB, 2);
  const std::string two =
      tmp_.Write("two.json", Envelope(tmp_, key_, "application/vnd.in-toto+json", stmtA) +
                                 Envelope(tmp_, key_, "application/vnd.in-toto+json", stmtB));
  ToolResult r = Varnel({"attach", "attestation", "--allow-http-registry", "--attestation", bundle,
                         "--attestation", two, image_});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_LT(r.err.find("Using payload from: " + bundle), r.err.find("Using payload from: " + two));

  const std::vector<JsonValue> layers = SetLayers(".att");
  ASSERT_EQ(layers.size(), 2u);
  std::vector<std::string> stored;
  for (const JsonValue& l : layers) {
    auto d = registry::ParseDigest(l.FindExact("digest")->text());
    ASSERT_TRUE(d);
    auto bytes = BlobOf(seeding::Ref(repo_ + ":v1").repository, l.FindExact("mediaType")->text(),
                        *d, l.FindExact("size")->AsInt64().value());
    ASSERT_TRUE(bytes) << bytes.error().message();
    stored.push_back(PrintedPayloads(*bytes).at(0));
  }
  EXPECT_THAT(stored, ::testing::ElementsAre(Base64Encode(stmtA), Base64Encode(stmtB)));

  // The bundle referrer, through the fallback index of a registry without
  // the referrers API.
  ToolResult index = skopeo_.Inspect("docker://" + repo_ + ":sha256-" + HexOf(digest_),
                                     /*raw=*/true);
  ASSERT_TRUE(index.ok) << index.err;
  EXPECT_THAT(index.out, HasSubstr(bundleType));

  // attach signature takes the same bundle through --bundle; a bundle of a
  // message signature has no envelope to attach.
  const std::string sig = tmp_.Write("sig.b64", sig_b64_);
  ToolResult viaSignature = Attach({"--signature", sig, "--bundle", bundle});
  EXPECT_TRUE(viaSignature.ok) << viaSignature.err;
  const std::string msgBundle = tmp_.File("msg.bundle");
  ToolResult signedBlob =
      Varnel({"sign-blob", "--key", tmp_.File("att.key"), "--use-signing-config=false",
              "--tlog-upload=false", "--bundle", msgBundle, tmp_.File("blob")});
  ASSERT_TRUE(signedBlob.ok) << signedBlob.err;
  ToolResult noEnvelope = Attach({"--signature", sig, "--bundle", msgBundle});
  EXPECT_FALSE(noEnvelope.ok);
  EXPECT_THAT(noEnvelope.err, HasSubstr("Error: bundle does not have DSSE envelope"));

  auto download = [&](const std::string& image, std::vector<std::string> extra) {
    std::vector<std::string> args = {"download", "attestation", "--allow-http-registry"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    ToolResult d = Varnel(args);
    EXPECT_TRUE(d.ok) << d.err;
    return PrintedPayloads(d.out);
  };
  std::vector<std::string> all = download(image_, {});
  ASSERT_FALSE(all.empty());
  for (const std::string& payload : all) EXPECT_EQ(payload, bundlePayload);
  std::vector<std::string> bundled = download(image_, {"--predicate-type", bundleType});
  ASSERT_FALSE(bundled.empty());
  for (const std::string& payload : bundled) EXPECT_EQ(payload, bundlePayload);
  EXPECT_THAT(download(image_, {"--predicate-type", typeA}), ::testing::IsEmpty());

  // Another image with the two envelopes only.
  const std::string otherRepo = seeding::Repository("attach/envelopes-only");
  auto other = seeding::SeedImage(seeding::Ref(otherRepo + ":v1"), "envelopes only");
  ASSERT_TRUE(other) << other.error().message();
  const std::string otherImage = otherRepo + "@" + other->digest->String();
  const std::string otherA = Statement(otherRepo, other->digest->String(), typeA, 1);
  const std::string otherB = Statement(otherRepo, other->digest->String(), typeB, 2);
  const std::string otherFile =
      tmp_.Write("other.json", Envelope(tmp_, key_, "application/vnd.in-toto+json", otherA) + "\n" +
                                   Envelope(tmp_, key_, "application/vnd.in-toto+json", otherB));
  ToolResult o = Varnel(
      {"attach", "attestation", "--allow-http-registry", "--attestation", otherFile, otherImage});
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_THAT(download(otherImage, {}),
              ::testing::UnorderedElementsAre(Base64Encode(otherA), Base64Encode(otherB)));
  EXPECT_THAT(download(otherImage, {"--predicate-type", typeB}),
              ::testing::ElementsAre(Base64Encode(otherB)));
}

// The SBOM from standard input goes up as one layer of the given media type
// under the image's SBOM tag, and reads back unchanged.
TEST_F(AttachSignatureTest, SbomUnderItsTag) {
  const std::string sbom = R"({"spdxVersion":"SPDX-2.3","name":"attach"})";
  ToolResult r = Varnel(
      {"attach", "sbom", "--allow-http-registry", "--sbom", "-", "--type", "spdx", image_}, sbom);
  ASSERT_TRUE(r.ok) << r.err;
  const std::string tag = repo_ + ":sha256-" + HexOf(digest_) + ".sbom";
  EXPECT_THAT(r.err, HasSubstr("Uploading SBOM file for [" + image_ + "] to [" + tag +
                               "] with mediaType [text/spdx].\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("].\n\n")));
  ToolResult raw = skopeo_.Inspect("docker://" + tag, /*raw=*/true);
  ASSERT_TRUE(raw.ok) << raw.err;
  auto doc = ParseJson(raw.out);
  ASSERT_TRUE(doc);
  const auto& layers = doc->FindExact("layers")->items();
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].FindExact("mediaType")->text(), "text/spdx");
  EXPECT_EQ(layers[0].FindExact("digest")->text(), registry::Sha256(sbom).String());
}

// Referrers mode: the SBOM goes up as an OCI 1.1 artifact whose subject is
// the image, found through the referrers API and read back unchanged; an
// image the registry does not hold (named by digest) still gets its SBOM,
// with a made-up subject of size 0; a tag that names nothing fails.
TEST(AttachSbomReferrersTest, ArtifactWithTheImageAsSubject) {
  ReferrersStandIn stand_in;
  ASSERT_TRUE(stand_in.Start());
  ScopedEnv experimental("VARNEL_EXPERIMENTAL", "1");
  TempDir tmp;
  auto app = seeding::AppImage("sbom referrer app");
  ASSERT_TRUE(app);
  const registry::Reference tag = seeding::Ref(stand_in.host_port() + "/apps/sbom:v1");
  auto pushed = seeding::Push(tag, **app);
  ASSERT_TRUE(pushed) << pushed.error().message();
  const std::string artifactType = "application/vnd.dev.varnel.artifact.sbom.v1+json";
  const std::string sbom = R"({"bomFormat":"CycloneDX","specVersion":"1.5"})";
  const std::string sbomFile = tmp.Write("sbom.json", sbom);
  const registry::Digest absent = registry::Sha256("no such image");

  struct Case {
    std::string name;
    std::string image;
    registry::Digest subject;
    std::string subjectMediaType;
    int64_t subjectSize;
    std::string subjectArtifactType;
  } cases[] = {
      {"by tag", tag.String(), pushed->digest, pushed->media_type, pushed->size, ""},
      {"absent, by digest", tag.repository.String() + "@" + absent.String(), absent,
       "application/vnd.oci.image.manifest.v1+json", 0, artifactType},
  };
  auto client = seeding::Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult r =
        RunTool(VARNEL_BINARY,
                {"attach", "sbom", "--allow-http-registry", "--registry-referrers-mode", "oci-1-1",
                 "--sbom", sbomFile, "--type", "cyclonedx", "--input-format", "json", c.image});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Uploading SBOM file for [" + c.image + "] to [" +
                                 tag.repository.String() + "@sha256:"));
    EXPECT_THAT(r.err, HasSubstr("] with config.mediaType [" + artifactType +
                                 "] layers[0].mediaType [application/vnd.cyclonedx+json].\n"));

    const registry::Reference subject = registry::DigestReference(tag.repository, c.subject);
    auto found = client->Referrers(Context::Background(), subject, {artifactType});
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 1u);
    auto got = client->GetManifest(Context::Background(),
                                   registry::DigestReference(tag.repository, (*found)[0].digest));
    ASSERT_TRUE(got) << got.error().message();
    auto m = ociimage::Manifest::Describe().Unmarshal(got->bytes);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->MediaType, "application/vnd.oci.image.manifest.v1+json");
    EXPECT_EQ(m->Config.MediaType, artifactType);
    ASSERT_EQ(m->Layers.size(), 1u);
    EXPECT_EQ(m->Layers[0].MediaType, "application/vnd.cyclonedx+json");
    ASSERT_TRUE(m->Subject.has_value());
    EXPECT_EQ(m->Subject->Digest, c.subject);
    EXPECT_EQ(m->Subject->MediaType, c.subjectMediaType);
    EXPECT_EQ(m->Subject->Size, c.subjectSize);
    EXPECT_EQ(m->Subject->ArtifactType, c.subjectArtifactType);
    auto layer =
        BlobOf(tag.repository, m->Layers[0].MediaType, m->Layers[0].Digest, m->Layers[0].Size);
    ASSERT_TRUE(layer) << layer.error().message();
    EXPECT_EQ(*layer, sbom);
  }

  ToolResult missing = RunTool(
      VARNEL_BINARY, {"attach", "sbom", "--allow-http-registry", "--registry-referrers-mode",
                      "oci-1-1", "--sbom", sbomFile, tag.repository.String() + ":nope"});
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.err, HasSubstr("Error: "));
}

}  // namespace
}  // namespace varnel

// `varnel attest` as users run it: the real executable against a loopback
// docker-registry holding images that skopeo copied in, with a key pair the
// executable generated, the loopback transparency log and, for keyless
// signing, the loopback services. What it stored is read back with skopeo
// (tags, raw manifests, layer blobs) and python3 (the DSSE envelope and its
// statement), and new-format bundles with the library verifier.
#include "cmd/varnel/cli/attest/attest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/publicinstance/public_instance.h"
#include "pkg/varnel/bundle_verify.h"
#include "pkg/varnel/check_opts.h"
#include "testing/fake_pelto_log.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kDSSEMediaType[] = "application/vnd.dsse.envelope.v1+json";
constexpr char kBuildType[] = "https://example.test/build/v1";
constexpr char kScanType[] = "https://example.test/scan/v1";

// A JSON object's member, or an empty value when it is missing.
std::string Text(const JsonValue* v, std::initializer_list<std::string_view> path) {
  const JsonValue* found = v == nullptr ? nullptr : v->FindExactPath(path);
  return found != nullptr && found->is_string() ? found->text() : "";
}

class AttestTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    ToolResult keys =
        RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix", Path("signer")});
    ASSERT_TRUE(keys.ok) << keys.err;
    key_ = Path("signer.key");
    predicate_ = Path("predicate.json");
    ASSERT_TRUE(WriteFileAtomic(predicate_, R"({"builder":{"id":"ci"},"steps":[1,2]})", 0600));
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A repository of its own holding one image; answers "<repo>@sha256:...".
  std::string SeedImage(const std::string& name) {
    const std::string repo = seeding::Repository("attest/" + name);
    auto digested = seeding::SeedImage(seeding::Ref(repo + ":v1"), "attest " + name);
    EXPECT_TRUE(digested) << digested.error().message();
    if (!digested) return "";
    return repo + "@" + digested->digest->String();
  }

  static std::string RepoOf(const std::string& image) { return image.substr(0, image.find('@')); }
  static std::string HexOf(const std::string& image) {
    return image.substr(image.find("sha256:") + 7);
  }

  static ToolResult Attest(std::vector<std::string> args, std::string_view stdin_data = {}) {
    args.insert(args.begin(), {"attest", "--allow-http-registry", "--yes"});
    return RunTool(VARNEL_BINARY, args, stdin_data);
  }

  // The flags of the old format with this test's key; the log is off
  // unless a URL is given.
  std::vector<std::string> OldFormat(const std::string& log_url = "") const {
    std::vector<std::string> args = {
        "--key",       key_,      "--use-signing-config=false", "--new-bundle-format=false",
        "--predicate", predicate_};
    if (log_url.empty()) {
      args.push_back("--tlog-upload=false");
    } else {
      args.insert(args.end(), {"--pelto-url", log_url});
    }
    return args;
  }

  static std::vector<std::string> Tags(const std::string& repo) {
    ToolResult r = RunTool("skopeo", {"list-tags", "--tls-verify=false", "docker://" + repo});
    EXPECT_TRUE(r.ok) << r.err;
    std::vector<std::string> tags;
    auto doc = ParseJson(r.out);
    if (!doc || doc->FindExact("Tags") == nullptr) return tags;
    for (const auto& t : doc->FindExact("Tags")->items()) tags.push_back(t.text());
    return tags;
  }

  // The raw manifest at `repo:tag`.
  JsonValue Manifest(const std::string& repo, const std::string& tag) const {
    ToolResult r = skopeo_.Inspect("docker://" + repo + ":" + tag, /*raw=*/true);
    EXPECT_TRUE(r.ok) << r.err;
    auto doc = ParseJson(r.out);
    EXPECT_TRUE(doc) << r.out;
    return doc ? *doc : JsonValue();
  }

  // The layers of the attestation image of `image`, in order, each with
  // its media type, annotations and the blob copied out by skopeo.
  struct Layer {
    std::string media_type;
    std::map<std::string, std::string> annotations;
    std::string blob_path;
  };
  std::vector<Layer> AttestationLayers(const std::string& image) {
    const std::string tag = "sha256-" + HexOf(image) + ".att";
    const std::string layout = Path("copy-" + std::to_string(copies_++));
    ToolResult copied = skopeo_.Copy("docker://" + RepoOf(image) + ":" + tag, "oci:" + layout);
    EXPECT_TRUE(copied.ok) << copied.err;
    JsonValue m = Manifest(RepoOf(image), tag);
    std::vector<Layer> layers;
    const JsonValue* list = m.FindExact("layers");
    if (list == nullptr) return layers;
    for (const auto& l : list->items()) {
      Layer layer;
      layer.media_type = Text(&l, {"mediaType"});
      if (const JsonValue* a = l.FindExact("annotations")) {
        for (const auto& [k, v] : a->members()) layer.annotations[k] = v.text();
      }
      const std::string digest = Text(&l, {"digest"});
      layer.blob_path = layout + "/blobs/sha256/" + digest.substr(digest.find(':') + 1);
      layers.push_back(std::move(layer));
    }
    return layers;
  }

  // What python3 reads from a DSSE envelope file: payload type, then the
  // statement's subject name, subject digest and predicate type, one a
  // line.
  static std::string ReadEnvelope(const std::string& path) {
    ToolResult r = RunTool("/usr/bin/python3",
                           {"-c",
                            "import base64, json, sys\n"
                            "env = json.load(open(sys.argv[1]))\n"
                            "st = json.loads(base64.b64decode(env['payload']))\n"
                            "assert len(env['signatures']) == 1 and env['signatures'][0]['sig']\n"
                            "print(env['payloadType'])\n"
                            "print(st['subject'][0]['name'])\n"
                            "print(st['subject'][0]['digest']['sha256'])\n"
                            "print(st['predicateType'])\n",
                            path});
    EXPECT_TRUE(r.ok) << r.err;
    return r.out;
  }

  // The loopback signing services, their files under "services" and the
  // identity token they issued.
  void StartServices() {
    auto services = TestServices::Start();
    ASSERT_TRUE(services) << services.error().message();
    services_ = std::move(*services);
    ASSERT_TRUE(services_->WriteFiles(Path("services")));
    auto token = ReadFile(Path("services/token"));
    ASSERT_TRUE(token);
    token_ = *token;
  }

  TempDir dir_;
  ScopedEnv password_{"VARNEL_PASSWORD", ""};
  seeding::Skopeo skopeo_;
  std::string key_;
  std::string predicate_;
  int copies_ = 0;
  std::unique_ptr<TestServices> services_;
  std::string token_;
};

// ---------------------------------------------------------------- old format

// An attestation under the image's attestation tag: one DSSE layer whose
// annotation names the predicate-type URI, holding an envelope whose
// statement names the repository and the digest. A short type name is
// stored by its URI; with the log, the layer carries the log's bundle and
// the log holds one entry.
TEST_F(AttestTest, OldFormatStoresTheEnvelopeUnderTheAttestationTag) {
  auto log = FakePeltoLog::Start();
  ASSERT_TRUE(log) << log.error().message();
  struct Case {
    std::string name;
    std::string type;
    std::string want_uri;
    std::string log_entry_type;  // empty: no log
  };
  const Case cases[] = {
      {"custom", "custom", std::string(publicinstance::kCustomPredicateType), ""},
      {"uri, dsse entry", kBuildType, kBuildType, "dsse"},
      {"uri, intoto entry", kBuildType, kBuildType, "intoto"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = SeedImage("old-" + std::to_string(n++));
    const size_t entries_before = (*log)->size();
    const bool with_log = !c.log_entry_type.empty();
    auto args = OldFormat(with_log ? (*log)->url() : "");
    if (with_log) args.insert(args.end(), {"--pelto-entry-type", c.log_entry_type});
    args.insert(args.end(), {"--type", c.type, image});
    ToolResult r = Attest(args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Using payload from: " + predicate_));

    EXPECT_THAT(Tags(RepoOf(image)), ::testing::Contains("sha256-" + HexOf(image) + ".att"));
    auto layers = AttestationLayers(image);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].media_type, kDSSEMediaType);
    EXPECT_EQ(layers[0].annotations["predicateType"], c.want_uri);
    EXPECT_EQ(layers[0].annotations.count("dev.bramwick.varnel/bundle"), with_log ? 1u : 0u);
    ASSERT_EQ((*log)->size(), entries_before + (with_log ? 1 : 0));
    if (with_log) {
      EXPECT_THAT((*log)->canonical_body(entries_before),
                  HasSubstr("\"kind\":\"" + c.log_entry_type + "\""));
    }
    EXPECT_EQ(ReadEnvelope(layers[0].blob_path), "application/vnd.in-toto+json\n" + RepoOf(image) +
                                                     "\n" + HexOf(image) + "\n" + c.want_uri +
                                                     "\n");
  }
}

// A tag is resolved to the digest it names, with a warning, and the
// attestation belongs to that digest.
TEST_F(AttestTest, ATagIsAttestedByItsDigest) {
  const std::string image = SeedImage("by-tag");
  auto args = OldFormat();
  args.insert(args.end(), {"--record-creation-timestamp", RepoOf(image) + ":v1"});
  ToolResult r = Attest(args);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("uses a tag, not a digest"));
  auto layers = AttestationLayers(image);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_THAT(ReadEnvelope(layers[0].blob_path), HasSubstr(HexOf(image)));

  // --record-creation-timestamp: the attestation image records when it was
  // made.
  ToolResult inspected =
      skopeo_.Inspect("docker://" + RepoOf(image) + ":sha256-" + HexOf(image) + ".att");
  ASSERT_TRUE(inspected.ok) << inspected.err;
  auto doc = ParseJson(inspected.out);
  ASSERT_TRUE(doc) << inspected.out;
  EXPECT_THAT(Text(&*doc, {"Created"}), ::testing::StartsWith("20")) << inspected.out;
}

// The same statement of the same type signed again by the same key is
// not stored twice, although the new envelope's signature differs; another
// type is added; --replace drops stored attestations of the new one's
// predicate type and keeps the others after it.
TEST_F(AttestTest, DuplicatesAreSkippedAndReplaceKeepsOnePerType) {
  const std::string image = SeedImage("replace");
  auto attest = [&](const std::string& type, bool replace) {
    auto args = OldFormat();
    args.insert(args.end(), {"--type", type});
    if (replace) args.push_back("--replace");
    args.push_back(image);
    ToolResult r = Attest(args);
    EXPECT_TRUE(r.ok) << r.err;
    return r;
  };
  // The predicate types of the stored layers in order, and their blobs.
  auto stored = [&] {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& l : AttestationLayers(image)) {
      got.emplace_back(l.annotations.at("predicateType"), ReadFile(l.blob_path).value_or(""));
    }
    return got;
  };
  auto types = [&] {
    std::vector<std::string> got;
    for (const auto& [type, blob] : stored()) got.push_back(type);
    return got;
  };

  attest(kBuildType, false);
  auto first = stored();
  ASSERT_EQ(first.size(), 1u);
  attest(kBuildType, false);
  EXPECT_EQ(stored(), first);

  attest(kScanType, false);
  EXPECT_EQ(types(), (std::vector<std::string>{kBuildType, kScanType}));

  // The same statement with --replace is still a duplicate: the detector
  // is asked first. A new one of the same type replaces the stored one.
  attest(kBuildType, true);
  EXPECT_EQ(stored()[0], first[0]);
  ASSERT_TRUE(WriteFileAtomic(predicate_, R"({"builder":{"id":"ci"},"steps":[3]})", 0600));
  ToolResult replaced = attest(kBuildType, true);
  EXPECT_THAT(replaced.err,
              HasSubstr("Replacing attestation predicate: " + std::string(kBuildType)));
  EXPECT_THAT(replaced.err,
              HasSubstr("Not replacing attestation predicate: " + std::string(kScanType)));
  auto after = stored();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].first, kBuildType);
  EXPECT_NE(after[0].second, first[0].second);

  attest(kScanType, true);
  EXPECT_EQ(types(), (std::vector<std::string>{kScanType, kBuildType}));
}

// --no-upload without --bundle prints the envelope and stores nothing,
// neither in the registry nor in the log. With --bundle the old format has
// no file to write for an image, so the run fails before signing.
TEST_F(AttestTest, NoUploadStoresNothing) {
  auto log = FakePeltoLog::Start();
  ASSERT_TRUE(log) << log.error().message();
  const std::string image = SeedImage("no-upload");

  auto args = OldFormat((*log)->url());
  args.insert(args.end(), {"--no-upload", "--predicate", "-", image});
  ToolResult printed = Attest(args, "predicate from a pipe");
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_THAT(printed.err, HasSubstr("Using payload from: standard input"));
  ASSERT_TRUE(WriteFileAtomic(Path("printed.json"), printed.out, 0600));
  EXPECT_EQ(ReadEnvelope(Path("printed.json")),
            "application/vnd.in-toto+json\n" + RepoOf(image) + "\n" + HexOf(image) + "\n" +
                std::string(publicinstance::kCustomPredicateType) + "\n");
  EXPECT_EQ(printed.out.back(), '\n');
  auto envelope = ParseJson(printed.out);
  ASSERT_TRUE(envelope);
  auto statement = Base64Decode(Text(&*envelope, {"payload"}));
  ASSERT_TRUE(statement);
  EXPECT_THAT(*statement, HasSubstr("\"Data\":\"predicate from a pipe\""));

  args = OldFormat((*log)->url());
  args.insert(args.end(), {"--no-upload", "--bundle", Path("bundle.json"), image});
  ToolResult refused = Attest(args);
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.err, HasSubstr("signing " + image +
                                     ": --bundle with --no-upload needs "
                                     "--new-bundle-format"));
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(std::filesystem::exists(Path("bundle.json")));

  EXPECT_EQ((*log)->size(), 0u);
  EXPECT_THAT(Tags(RepoOf(image)), ::testing::ElementsAre("v1"));
}

// One --bundle file cannot hold the bundles of several images: the run is
// refused before anything is signed or stored.
TEST_F(AttestTest, OneBundleFileForSeveralImagesIsRefused) {
  const std::string first = SeedImage("one-file-1");
  const std::string second = SeedImage("one-file-2");
  ToolResult r =
      Attest({"--key", key_, "--use-signing-config=false", "--tlog-upload=false", "--predicate",
              predicate_, "--bundle", Path("bundle.json"), first, second});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("Error: --bundle names one file and cannot be used when signing 2 "
                               "images; sign them one at a time"));
  EXPECT_FALSE(std::filesystem::exists(Path("bundle.json")));
  EXPECT_THAT(Tags(RepoOf(first)), ::testing::ElementsAre("v1"));
  EXPECT_THAT(Tags(RepoOf(second)), ::testing::ElementsAre("v1"));
}

// Flag errors end the run before anything is read or stored, each wrapped
// with the image.
TEST_F(AttestTest, RefusesBadFlags) {
  const std::string image = SeedImage("bad-flags");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"key and security key",
       {"--key", key_, "--sk", "--predicate", predicate_},
       "exactly one of: key reference (--key), or hardware token (--sk) must be provided"},
      {"empty predicate path", {"--key", key_, "--predicate", ""}, "predicate cannot be empty"},
      {"unknown log entry type",
       {"--key", key_, "--predicate", predicate_, "--pelto-entry-type", "hashedpeltod"},
       "unknown value for pelto-entry-type"},
      {"bad type",
       {"--key", key_, "--predicate", predicate_, "--type", "not a type"},
       "invalid predicate type: not a type"},
      {"missing predicate file",
       {"--key", key_, "--predicate", Path("missing.json")},
       "getting predicate reader: open " + Path("missing.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    args.insert(args.end(), {"--use-signing-config=false", "--new-bundle-format=false",
                             "--tlog-upload=false", image});
    ToolResult r = Attest(args);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("signing " + image + ": " + c.err));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_THAT(Tags(RepoOf(image)), ::testing::ElementsAre("v1"));
}

// Keyless on the old format, two images in one run: one key and one
// certificate (its SCT checked with the CT log's key) serve both, while
// each attestation gets its own log entry.
TEST_F(AttestTest, KeylessRunGetsOneCertificateForAllImages) {
  ASSERT_NO_FATAL_FAILURE(StartServices());

  const std::string first = SeedImage("keyless-1");
  const std::string second = SeedImage("keyless-2");
  const size_t entries_before = services_->log().size();
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", Path("services/ct_log.pub"));
  ToolResult r = Attest({"--use-signing-config=false", "--new-bundle-format=false", "--dravin-url",
                         services_->ca().url(), "--identity-token", token_, "--pelto-url",
                         services_->log().url(), "--predicate", predicate_, "--type", kBuildType,
                         first, second});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(services_->log().size(), entries_before + 2);
  // One certificate, so one SCT check.
  const std::string verified = "Successfully verified SCT";
  ASSERT_THAT(r.err, HasSubstr(verified));
  EXPECT_EQ(r.err.find(verified), r.err.rfind(verified)) << r.err;

  std::vector<std::string> certificates;
  for (const std::string& image : {first, second}) {
    auto layers = AttestationLayers(image);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].annotations.count("dev.bramwick.varnel/bundle"), 1u);
    certificates.push_back(layers[0].annotations["dev.bramwick.varnel/certificate"]);
  }
  EXPECT_THAT(certificates[0], HasSubstr("BEGIN CERTIFICATE"));
  EXPECT_EQ(certificates[0], certificates[1]);
}

// Keyless on the new format without a signing configuration, with
// --no-upload: the bundle file is all that is written, so it must carry the
// certificate that verifies it.
TEST_F(AttestTest, KeylessNoUploadBundleCarriesItsCertificate) {
  ASSERT_NO_FATAL_FAILURE(StartServices());
  const std::string image = SeedImage("keyless-no-upload");
  const size_t entries_before = services_->log().size();
  const std::string bundle = Path("keyless.bundle.json");
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", Path("services/ct_log.pub"));
  ToolResult r = Attest({"--use-signing-config=false", "--dravin-url", services_->ca().url(),
                         "--identity-token", token_, "--no-upload", "--bundle", bundle,
                         "--predicate", predicate_, "--type", kBuildType, image});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(services_->log().size(), entries_before);
  auto text = ReadFile(bundle);
  ASSERT_TRUE(text) << text.error().message();
  auto doc = ParseJson(*text);
  ASSERT_TRUE(doc) << *text;
  const JsonValue* material = doc->FindExact("verificationMaterial");
  ASSERT_NE(material, nullptr) << *text;
  EXPECT_NE(material->FindExact("certificate"), nullptr) << *text;
  EXPECT_EQ(material->FindExact("publicKey"), nullptr) << *text;
}

// ---------------------------------------------------------------- new format

// The referrers that the fallback tag "sha256-<hex>" of `image` lists: the
// artifact type and annotations of each.
struct Referrer {
  std::string artifact_type;
  std::map<std::string, std::string> annotations;
};

class AttestNewFormatTest : public AttestTest {
 protected:
  std::vector<Referrer> Referrers(const std::string& image) const {
    std::vector<Referrer> out;
    JsonValue index = Manifest(RepoOf(image), "sha256-" + HexOf(image));
    const JsonValue* list = index.FindExact("manifests");
    if (list == nullptr) return out;
    for (const auto& m : list->items()) {
      Referrer r;
      r.artifact_type = Text(&m, {"artifactType"});
      if (const JsonValue* a = m.FindExact("annotations")) {
        for (const auto& [k, v] : a->members()) r.annotations[k] = v.text();
      }
      out.push_back(std::move(r));
    }
    return out;
  }
};

constexpr char kBundlePredicateType[] = "dev.bramwick.bundle.predicateType";

// With a key and no signing configuration the bundle is labelled with the
// attestation's own predicate type; --bundle writes the file beside the
// referrer, and --no-upload leaves only the file.
TEST_F(AttestNewFormatTest, KeyBundleIsLabelledWithThePredicateType) {
  const std::string image = SeedImage("new-key");
  auto args = std::vector<std::string>{"--key",
                                       key_,
                                       "--use-signing-config=false",
                                       "--tlog-upload=false",
                                       "--predicate",
                                       predicate_,
                                       "--type",
                                       kBuildType,
                                       "--bundle",
                                       Path("both.json"),
                                       image};
  ToolResult r = Attest(args);
  ASSERT_TRUE(r.ok) << r.err;
  auto referrers = Referrers(image);
  ASSERT_EQ(referrers.size(), 1u);
  EXPECT_THAT(referrers[0].artifact_type, HasSubstr("application/vnd.dev.bramwick.bundle"));
  EXPECT_EQ(referrers[0].annotations[kBundlePredicateType], kBuildType);
  ASSERT_TRUE(std::filesystem::exists(Path("both.json")));
  EXPECT_EQ(std::filesystem::status(Path("both.json")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string other = SeedImage("new-key-no-upload");
  args.back() = other;
  args.insert(args.end() - 1, "--no-upload");
  args[std::find(args.begin(), args.end(), Path("both.json")) - args.begin()] = Path("file.json");
  ToolResult file_only = Attest(args);
  ASSERT_TRUE(file_only.ok) << file_only.err;
  EXPECT_TRUE(std::filesystem::exists(Path("file.json")));
  EXPECT_THAT(Tags(RepoOf(other)), ::testing::ElementsAre("v1"));
}

// Keyless, against the loopback services: with the signing configuration
// the referrer carries the image-signature predicate type (as `sign`
// labels its bundles) and the bundle passes the library verifier for the
// token's identity and the image's digest; --no-upload needs --bundle.
TEST_F(AttestNewFormatTest, SigningConfigBundleVerifies) {
  ASSERT_NO_FATAL_FAILURE(StartServices());

  const std::string image = SeedImage("signing-config");
  ToolResult r = Attest({"--signing-config", Path("services/signing_config.json"), "--trusted-root",
                         Path("services/trusted_root.json"), "--identity-token", token_,
                         "--predicate", predicate_, "--type", kBuildType, image});
  ASSERT_TRUE(r.ok) << r.err;
  auto referrers = Referrers(image);
  ASSERT_EQ(referrers.size(), 1u);
  EXPECT_EQ(referrers[0].annotations[kBundlePredicateType],
            publicinstance::kImageSignaturePredicateType);

  // --no-upload keeps the bundle in the --bundle file only; without a file
  // the run is refused before anything is signed or logged.
  const std::string other = SeedImage("signing-config-no-upload");
  const size_t entries = services_->log().size();
  std::vector<std::string> no_upload = {"--signing-config", Path("services/signing_config.json"),
                                        "--trusted-root",   Path("services/trusted_root.json"),
                                        "--identity-token", token_,
                                        "--predicate",      predicate_,
                                        "--no-upload",      other};
  ToolResult refused = Attest(no_upload);
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.err, HasSubstr("signing " + other +
                                     ": --no-upload with a signing configuration needs --bundle"));
  EXPECT_EQ(services_->log().size(), entries);
  no_upload.insert(no_upload.end() - 1, {"--bundle", Path("kept.json")});
  ToolResult kept = Attest(no_upload);
  ASSERT_TRUE(kept.ok) << kept.err;
  EXPECT_TRUE(std::filesystem::exists(Path("kept.json")));
  EXPECT_THAT(Tags(RepoOf(other)), ::testing::ElementsAre("v1"));

  auto trusted = root::NewTrustedRootFromPath(Path("services/trusted_root.json"));
  ASSERT_TRUE(trusted) << trusted.error().message();
  auto bundles = GetBundles(Context::Background(), seeding::Ref(image), seeding::StoreOptions(),
                            seeding::PlainHttp());
  ASSERT_TRUE(bundles) << bundles.error().message();
  ASSERT_EQ(bundles->Bundles.size(), 1u);
  CheckOpts co;
  co.TrustedMaterial = std::make_shared<root::TrustedRoot>(std::move(*trusted));
  co.Identities = {{services_->issuer().issuer(), "user@example.com", "", ""}};
  co.IgnoreSCT = true;
  const registry::Digest digest = *seeding::Ref(image).digest;
  auto verified =
      VerifyNewBundle(Context::Background(), co,
                      verify::WithArtifactDigest(digest.algorithm, HexDecode(digest.hex).value()),
                      bundles->Bundles[0]);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(verified->VerifiedIdentity.has_value());
}

}  // namespace
}  // namespace varnel

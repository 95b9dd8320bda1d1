/*
 * Checks how signatures, attestations, attachments and bundles are named, read and written in a
 * registry. The RemoteTest cases use the registry named by the environment and are skipped without
 * one; the plain cases compute names alone or start a loopback server of their own. In a typical
 * case an image is seeded first, because its digest names the tags and the subject that follow.
 * The case then pushes or writes something tied to that digest and reads it back. Much of the
 * stored content is compared byte for byte through skopeo, so that the client is not checked only
 * against itself.
 */
#include "pkg/oci/remote/remote.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/layout.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/settings.h"
#include "pkg/oci/static/static.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::oci::remote {
namespace {

// The loopback docker-registry started by scripts/registry.
std::string TestRegistry() {
  // getenv gives null for an unset variable, and a std::string cannot be built from null. Mapping
  // it to "" makes unset and empty the same case, which SetUp turns into a skip.
  const char* r = std::getenv("VARNEL_TEST_REGISTRY");
  return r == nullptr ? "" : r;
}

// Holds the registry host, one client and the repository a test works in. Test bodies can use
// client_ and repo_ without checks, because a skip or a fatal failure in SetUp keeps the body from
// running.
class RemoteTest : public ::testing::Test {
 protected:
  // The order matters: Repo reads host_, so host_ has to be set before repo_ is built, and the
  // skip has to come before anything that needs a host.
  void SetUp() override {
    host_ = TestRegistry();
    if (host_.empty()) GTEST_SKIP() << "VARNEL_TEST_REGISTRY not set";
    registry::ClientOptions co;
    auto c = registry::Client::New(co);
    ASSERT_TRUE(c.has_value());
    client_ = *c;
    // A fresh repository per test keeps the tests apart.
    repo_name_ =
        "ocimodel/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Repository names may not hold upper case letters, while test names do: NotFoundAnswers
    // becomes ocimodel/notfoundanswers. The name is the same on each run, so a registry that keeps
    // its data still holds what an earlier run pushed.
    for (auto& ch : repo_name_) ch = static_cast<char>(std::tolower(ch));
    repo_ = Repo(repo_name_);
  }

  // Builds a repository on the test host that is reached over plain http. It depends on host_, and
  // path has to be a valid lower case repository name, since the parse result is unwrapped without
  // a check.
  registry::Repository Repo(const std::string& path) const {
    registry::NameOptions plain_http;
    plain_http.insecure = true;
    return registry::ParseRepository(host_ + "/" + path, plain_http).value();
  }

  // Options for reading. They carry no name options, because the references passed along with them
  // come from Repo, which has already parsed them as plain http.
  std::vector<Option> Opts() const {
    return {WithRemoteOptions(RemoteOptions{client_, Context::Background()})};
  }

  // Writes read references again with the name options: plain http here.
  std::vector<Option> WriteOpts() const {
    registry::NameOptions plain_http;
    plain_http.insecure = true;
    auto opts = Opts();
    opts.push_back(WithNameOptions(plain_http));
    return opts;
  }

  // Pushes an image of the image model, as the registry writer will.
  registry::Descriptor Push(const registry::Reference& ref, const ociimage::Image& img) const {
    registry::ManifestUpload up;
    up.bytes = img.RawManifest().value();
    up.media_type = img.MediaType().value();
    auto m = img.Manifest().value();
    // Digests already queued for upload. A manifest may list one blob many times: a thousand equal
    // signature layers and a config give a thousand and one descriptors but two blobs to send.
    std::map<std::string, bool> seen;
    auto add = [&](const ociimage::Descriptor& d) {
      // operator[] inserts false for a digest it has not met, so the first visit falls through and
      // later ones return.
      if (seen[d.Digest.String()]) return;
      seen[d.Digest.String()] = true;
      registry::BlobSource b;
      b.descriptor.media_type = d.MediaType;
      b.descriptor.digest = d.Digest;
      b.descriptor.size = d.Size;
      // The config descriptor takes this path too, so the image has to answer its config digest
      // from LayerByDigest as well as the digests of its layers.
      auto layer = img.LayerByDigest(d.Digest).value();
      // The layer pointer is captured by copy because the function runs later, inside the client's
      // Push, when this local variable is gone.
      b.open = [layer]() { return layer->Compressed(); };
      up.blobs.push_back(std::move(b));
    };
    add(m.Config);
    for (const auto& l : m.Layers) add(l);
    auto d = client_->Push(Context::Background(), ref, up);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the test goes on with an empty descriptor.
    EXPECT_TRUE(d.has_value()) << d.error().message();
    return d.value_or(registry::Descriptor{});
  }

  // A small OCI application image, seeded with skopeo from a layout.
  registry::Reference SeedApp(const std::string& tag) {
    // The layout lives in this temporary directory, so the copy has to finish before the function
    // returns. The result is a digest reference even though the image is stored under a tag;
    // callers that want the tag build it from repo_.
    TempDir dir;
    auto img =
        ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1).value();
    img = ociimage::WithConfigMediaType(img, ociimage::kOCIConfigJSON).value();
    // The tag is part of the layer's text, so images seeded under different tags have different
    // digests.
    img = ociimage::Append(img, {{ociimage::GzipLayerFromBytes("app " + tag).value(), {}, {}, ""}})
              .value();
    auto layout = ociimage::LayoutPath::Write(dir.File("l"), *ociimage::EmptyIndex()).value();
    // The ref.name annotation "t" is what the ":t" at the end of the skopeo source selects in the
    // layout; the two have to agree.
    EXPECT_TRUE(layout.AppendImage(*img, {{"org.opencontainers.image.ref.name", "t"}}).has_value());
    auto copy = RunTool("skopeo", {"copy", "--dest-tls-verify=false", "oci:" + dir.File("l") + ":t",
                                   "docker://" + repo_.String() + ":" + tag});
    EXPECT_TRUE(copy.ok) << copy.err;
    // The digest comes from the local image, not from the registry's answer. It holds for the
    // pushed one because skopeo copies the OCI manifest unchanged.
    return registry::DigestReference(repo_, img->Digest().value());
  }

  // A signature set image of these signatures.
  ociimage::ImagePtr SetImage(const std::vector<SignaturePtr>& sigs) {
    // Each signature serves as a layer, and its annotations are handed over separately so that
    // they land in the layer's descriptor. An empty list returns the empty set itself, without an
    // Append.
    ociimage::ImagePtr img = empty::Signatures();
    std::vector<ociimage::Addendum> adds;
    for (const auto& s : sigs) adds.push_back({s, s->Annotations().value(), {}, ""});
    if (!adds.empty()) img = ociimage::Append(img, adds).value();
    return img;
  }

  // Returns the manifest exactly as stored: --raw keeps skopeo from parsing and printing it anew,
  // so the result can be compared or hashed byte for byte. If skopeo fails, the test is marked
  // failed and whatever was printed is returned.
  std::string SkopeoRaw(const registry::Reference& ref) {
    auto r =
        RunTool("skopeo", {"inspect", "--tls-verify=false", "--raw", "docker://" + ref.String()});
    EXPECT_TRUE(r.ok) << r.err;
    return r.out;
  }

  std::string host_;
  std::string repo_name_;
  // SeedApp pushes into whatever this holds at the time, so a test that wants another repository
  // has to assign it before seeding.
  registry::Repository repo_;
  std::shared_ptr<const registry::Client> client_;
};

// The name is the prefix, the algorithm, the separator, the hex digits, then a dot and the suffix.
// With "p-", "att" and "-" that gives p-sha256-<hex>.att; an empty suffix drops the dot as well.
// The separator "-" is needed in tags, where a colon is not allowed.
TEST(Tags, TextWithPrefixAndSeparators) {
  auto d = ociimage::Sha256("x");
  EXPECT_EQ(NormalizeWithSeparator(d, "", "sig", "-"), "sha256-" + d.hex + ".sig");
  EXPECT_EQ(NormalizeWithSeparator(d, "p-", "att", "-"), "p-sha256-" + d.hex + ".att");
  EXPECT_EQ(NormalizeWithSeparator(d, "", "", ":"), "sha256:" + d.hex);
  EXPECT_EQ(ArtifactType("sbom"), "application/vnd.dev.varnel.artifact.sbom.v1+json");
}

TEST(Tags, DigestReferencesNeedNoRequest) {
  // Nothing listens on port 1: a request would fail.
  auto repo = registry::ParseRepository("127.0.0.1:1/app").value();
  auto target = registry::ParseRepository("127.0.0.1:1/sigs").value();
  auto ref = registry::DigestReference(repo, ociimage::Sha256("x"));
  // Prefix and target repository are both set, so the cases below show which functions heed them:
  // the signature and attestation tags do, while ResolveDigest returns the reference unchanged.
  std::vector<Option> opts{WithPrefix("p-"), WithTargetRepository(target)};
  auto sig = SignatureTag(ref, opts);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->String(), "127.0.0.1:1/sigs:p-sha256-" + ociimage::Sha256("x").hex + ".sig");
  EXPECT_EQ(AttestationTag(ref, opts)->tag, "p-sha256-" + ociimage::Sha256("x").hex + ".att");
  // Called without options, so the tag falls back to the image's own repository and has no prefix.
  EXPECT_EQ(SBOMTag(ref)->String(),
            "127.0.0.1:1/app:sha256-" + ociimage::Sha256("x").hex + ".sbom");
  EXPECT_EQ(DigestTag(ref)->tag, "sha256:" + ociimage::Sha256("x").hex);
  EXPECT_EQ(ResolveDigest(ref, opts)->String(), ref.String());
  // The counterpart of the cases above: a tag has to be resolved to a digest before a signature
  // tag can be built, which takes a request, and that request fails.
  EXPECT_FALSE(SignatureTag(registry::TagReference(repo, "latest"), opts).has_value());
}

TEST(GetEnvTargetRepository, FromTheEnvironment) {
  {
    // Each block ends one setting before the next begins. An absent and an empty variable both
    // count as success with an empty path, so "no target set" is told by the path and not by an
    // error.
    ScopedEnv env("VARNEL_REPOSITORY", std::nullopt);
    EXPECT_TRUE(GetEnvTargetRepository()->path.empty());
  }
  {
    ScopedEnv env("VARNEL_REPOSITORY", "");
    EXPECT_TRUE(GetEnvTargetRepository()->path.empty());
  }
  {
    ScopedEnv env("VARNEL_REPOSITORY", "127.0.0.1:5000/sigs/here");
    auto r = GetEnvTargetRepository();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->String(), "127.0.0.1:5000/sigs/here");
  }
  {
    ScopedEnv env("VARNEL_REPOSITORY", "Not/A Repo");
    auto r = GetEnvTargetRepository();
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
    // parser's own wording free.
    EXPECT_EQ(r.error().message().rfind("parsing $VARNEL_REPOSITORY: ", 0), 0u);
  }
}

// With nothing but the image pushed, its signature and attestation tags do not exist. That has to
// be reported as an empty set, not an error, so that an unsigned image can be told from a failed
// read.
TEST_F(RemoteTest, AbsentSignatureTagIsTheEmptySet) {
  auto app = SeedApp("v1");
  auto entity = SignedEntity(registry::TagReference(repo_, "v1"), Opts());
  ASSERT_TRUE(entity.has_value()) << entity.error().message();
  EXPECT_EQ((*entity)->Digest().value(), *app.digest);
  auto sigs = (*entity)->Signatures();
  ASSERT_TRUE(sigs.has_value()) << sigs.error().message();
  EXPECT_TRUE(empty::IsEmptySet(**sigs));
  EXPECT_TRUE((*sigs)->Get()->empty());
  EXPECT_TRUE(empty::IsEmptySet(*(*entity)->Attestations().value()));

  auto resolved = ResolveDigest(registry::TagReference(repo_, "v1"), Opts());
  EXPECT_EQ(resolved->String(), app.String());
  // The tag "v1" is resolved first and the name is then built from the digest, so the result has
  // the image's hex digits and nothing of "v1".
  EXPECT_EQ(SignatureTag(registry::TagReference(repo_, "v1"), Opts())->tag,
            "sha256-" + app.digest->hex + ".sig");
}

TEST(Signatures, RefusedReadsAreRegistryErrorsNotEmptySets) {
  // A registry behind basic auth answers an anonymous read with 401.
  auto reg = LoopbackRegistry::Start({.users = {{"user", "secret"}}});
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  registry::NameOptions plain_http;
  plain_http.insecure = true;
  auto repo = registry::ParseRepository((*reg)->host_port() + "/app", plain_http).value();
  auto client = registry::Client::New().value();
  // Passes a made-up but well-formed signature tag. If a refusal were treated like an absent tag,
  // a registry that denies access would make a signed image look unsigned; the 401 has to reach
  // the caller.
  auto sigs = Signatures(registry::TagReference(repo, "sha256-" + std::string(64, 'a') + ".sig"),
                         {WithRemoteOptions({client, Context::Background()})});
  ASSERT_FALSE(sigs.has_value());
  EXPECT_EQ(registry::StatusOf(sigs.error()), 401);
}

TEST_F(RemoteTest, SignaturesUnderPrefixInTargetRepository) {
  auto app = SeedApp("v1");
  auto target = Repo(repo_name_ + "-sigs");
  auto s1 = static_::NewSignature("payload one", "c2ln1=", {static_::WithAnnotations({{"a", "1"}})})
                .value();
  auto s2 = static_::NewSignature("payload two", "c2ln").value();
  auto set = SetImage({s1, s2});
  // Spelled out by hand instead of built with SignatureTag, so that the reader and the comparison
  // with SignatureTag further down are held to a fixed name.
  auto tag = registry::TagReference(target, "p-sha256-" + app.digest->hex + ".sig");
  Push(tag, *set);
  // skopeo reads back exactly what was pushed.
  EXPECT_EQ(SkopeoRaw(tag), set->RawManifest().value());

  std::vector<Option> opts = Opts();
  opts.push_back(WithPrefix("p-"));
  opts.push_back(WithTargetRepository(target));
  auto entity = SignedEntity(app, opts).value();
  auto list = entity->Signatures().value()->Get();
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->Payload().value(), "payload one");
  EXPECT_EQ((*list)[0]->Annotations()->at("a"), "1");
  // SignatureBytes gives the decoded form: the signature was created with the text "c2ln" and
  // comes back as "sig". The list keeps the order of the layers, so index 1 is the second
  // signature.
  EXPECT_EQ((*list)[1]->SignatureBytes().value(), "sig");
  // Tags go to the target repository; the digest stays in the image's own.
  auto resolved = ResolveDigest(registry::TagReference(repo_, "v1"), opts);
  EXPECT_EQ(resolved->String(), app.String());
  EXPECT_EQ(SignatureTag(registry::TagReference(repo_, "v1"), opts)->String(), tag.String());
  // Without the options the image's own repository has none.
  EXPECT_TRUE(SignedEntity(app, Opts()).value()->Signatures().value()->Get()->empty());
}

TEST_F(RemoteTest, ThousandSignaturesReadThousandAndOneRefused) {
  auto app = SeedApp("v1");
  auto sig = static_::NewSignature("same", "c2ln").value();
  // One count at the limit and one just above it, so a check that is off by one fails on one side
  // or the other.
  for (int n : {1000, 1001}) {
    ociimage::ImagePtr img = empty::Signatures();
    std::vector<ociimage::Addendum> adds;
    // The layers share one signature and differ only in the annotation n, which counts from 0. The
    // last of a thousand therefore has "999", which shows that order is kept and that annotations
    // are read for each descriptor, not for each blob.
    for (int i = 0; i < n; ++i) adds.push_back({sig, {{"n", std::to_string(i)}}, {}, ""});
    img = ociimage::Append(img, adds).value();
    auto tag = registry::TagReference(repo_, "n" + std::to_string(n));
    Push(tag, *img);
    // Signatures succeeds for both counts; the limit takes effect in Get, when the layers are
    // turned into a list.
    auto got = Signatures(tag, Opts()).value()->Get();
    if (n == 1000) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->size(), 1000u);
      EXPECT_EQ(got->back()->Annotations()->at("n"), "999");
      EXPECT_EQ(got->back()->Payload().value(), "same");
    } else {
      ASSERT_FALSE(got.has_value());
      // The error is recovered by its type, so a caller can read the count found and the limit
      // from its fields instead of parsing the message.
      auto* e = got.error().As<MaxLayersExceeded>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value, 1001);
      EXPECT_EQ(e->maximum, 1000);
    }
  }
}

TEST_F(RemoteTest, AttachmentsAtTheirTag) {
  auto app = SeedApp("v1");
  auto file = static_::NewFile("the sbom", {static_::WithLayerMediaType("text/spdx")}).value();
  // Attachment(name) looks at the tag sha256-<hex>.<name>, so the suffix pushed here has to equal
  // the name asked for below.
  Push(registry::TagReference(repo_, "sha256-" + app.digest->hex + ".sbom"), *file);
  auto entity = SignedEntity(app, Opts()).value();
  auto att = entity->Attachment("sbom");
  ASSERT_TRUE(att.has_value()) << att.error().message();
  EXPECT_EQ((*att)->Payload().value(), "the sbom");
  EXPECT_EQ((*att)->FileMediaType().value(), "text/spdx");

  auto missing = entity->Attachment("nothing");
  ASSERT_FALSE(missing.has_value());
  // An absent attachment is an error, unlike an absent signature set, which reads as empty.
  EXPECT_TRUE(missing.error().Is(ErrImageNotFound()));

  // Zero or two layers are refused.
  for (int layers : {0, 2}) {
    ociimage::ImagePtr img = empty::Signatures();
    std::vector<ociimage::Addendum> adds;
    for (int i = 0; i < layers; ++i) {
      adds.push_back({ociimage::LayerFromBytes("l" + std::to_string(i), "text/plain"), {}, {}, ""});
    }
    if (!adds.empty()) img = ociimage::Append(img, adds).value();
    std::string name = "bad" + std::to_string(layers);
    Push(registry::TagReference(repo_, "sha256-" + app.digest->hex + "." + name), *img);
    // The entity was fetched before this image was pushed and still finds it, so attachments are
    // looked up when asked for and not when the entity is made.
    auto bad = entity->Attachment(name);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(),
              "expected exactly one layer in attachment, got " + std::to_string(layers));
  }
}

TEST_F(RemoteTest, AttachmentsAsReferrersWarnOnStdoutAndTakeTheLast) {
  auto app = SeedApp("v1");
  ociimage::Descriptor subject;
  subject.MediaType = ociimage::kOCIManifestSchema1;
  subject.Digest = *app.digest;
  // A subject descriptor has to give the size of the manifest as the registry stores it, so the
  // raw bytes are fetched and counted.
  subject.Size = static_cast<int64_t>(SkopeoRaw(app).size());
  std::vector<std::string> payloads = {"first", "second"};
  for (const auto& p : payloads) {
    auto file = static_::NewFile(p).value();
    auto m = file->Manifest().value();
    // Changing the artifact type and subject changes the manifest's bytes. The digest of the
    // original file no longer fits, which is why it is computed again from raw below.
    m.ArtifactType = ArtifactType("foo");
    m.Subject = subject;
    std::string raw = ociimage::Manifest::Describe().Marshal(m);
    // Blobs first, then the manifest with its subject.
    Push(registry::TagReference(repo_, "blobs-" + p), *file);
    // Sends the manifest alone. Its layer and config are already in the repository from the tagged
    // push just before, and the digest reference is the hash of the very bytes sent.
    auto put = client_->PutManifest(Context::Background(),
                                    registry::DigestReference(repo_, ociimage::Sha256(raw)), raw,
                                    ociimage::kOCIManifestSchema1);
    ASSERT_TRUE(put.has_value()) << put.error().message();
  }
  auto listing = Referrers(app, ArtifactType("foo"), Opts());
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  ASSERT_EQ(listing->Manifests.size(), 2u);

  auto entity = SignedEntity(app, Opts()).value();
  ::testing::internal::CaptureStdout();
  // Nothing was pushed at the attachment tag for "foo", so the answer has to come from the
  // referrers. Stdout is captured around this one call so that the comparison below sees its
  // output and nothing else.
  auto att = entity->Attachment("foo");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(att.has_value()) << att.error().message();
  EXPECT_EQ(out, "WARNING: there were a total of 2 references with artifactType " +
                     ArtifactType("foo") + "\n");
  // The expected digest is taken from the listing, not from the payload written second, because
  // the order of the listing is the registry's choice.
  auto last = listing->Manifests.back().Digest;
  EXPECT_EQ((*att)->Digest().value(), last);
}

// One missing tag, three kinds of answer: SignedEntity gives a typed error that wraps the
// registry's own, SignedImage gives the image-not-found error, and SignedImageIndex is recognised
// here by its message.
TEST_F(RemoteTest, NotFoundAnswers) {
  auto missing = registry::TagReference(repo_, "missing");
  auto e = SignedEntity(missing, Opts());
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().As<EntityNotFoundError>(), nullptr);
  EXPECT_EQ(e.error().message().rfind("entity not found in registry, error: ", 0), 0u);
  auto i = SignedImage(missing, Opts());
  ASSERT_FALSE(i.has_value());
  EXPECT_TRUE(i.error().Is(ErrImageNotFound()));
  auto x = SignedImageIndex(missing, Opts());
  ASSERT_FALSE(x.has_value());
  EXPECT_EQ(x.error().message(), "index not found in registry");
}

TEST_F(RemoteTest, IndexesAndTheirChildren) {
  auto app = SeedApp("v1");
  auto child = SignedImage(app, Opts()).value();
  ociimage::ImagePtr child_img = child;
  auto idx = ociimage::AppendManifests(
                 ociimage::EmptyIndex(),
                 {{child_img, {}, ociimage::Platform{"amd64", "linux", "", {}, "", {}}}})
                 .value();
  auto raw = idx->RawManifest().value();
  // Only the index manifest is sent. The child it names is already in this repository, put there
  // by SeedApp.
  auto put = client_->PutManifest(Context::Background(), registry::TagReference(repo_, "multi"),
                                  raw, ociimage::kOCIImageIndex);
  ASSERT_TRUE(put.has_value()) << put.error().message();

  auto entity = SignedEntity(registry::TagReference(repo_, "multi"), Opts());
  ASSERT_TRUE(entity.has_value()) << entity.error().message();
  // SignedEntity returns a base pointer for images and indexes alike, and the cast gives null
  // unless it is an index. The type needs the oci:: prefix because a function of the same name in
  // this namespace hides it.
  auto as_index = std::dynamic_pointer_cast<const oci::SignedImageIndex>(*entity);
  ASSERT_NE(as_index, nullptr);
  auto img = as_index->SignedImage(*app.digest);
  ASSERT_TRUE(img.has_value()) << img.error().message();
  EXPECT_EQ((*img)->Digest().value(), *app.digest);
  EXPECT_EQ(SignedImageIndex(registry::TagReference(repo_, "multi"), Opts())
                .value()
                ->IndexManifest()
                ->Manifests.size(),
            1u);
}

TEST_F(RemoteTest, BundleReferrersNeedOneBundleLayer) {
  // These two layers are wrong in type as well as in number, yet the message is about the number,
  // so the count is checked before the media type. The single JSON layer further down reaches the
  // second check.
  auto two = ociimage::Append(empty::Signatures(),
                              {{ociimage::LayerFromBytes("a", "text/plain"), {}, {}, ""},
                               {ociimage::LayerFromBytes("b", "text/plain"), {}, {}, ""}})
                 .value();
  Push(registry::TagReference(repo_, "two"), *two);
  EXPECT_EQ(Bundle(registry::TagReference(repo_, "two"), Opts()).error().message(),
            "expected exactly one layer");
  auto other = ociimage::Append(empty::Signatures(),
                                {{ociimage::LayerFromBytes("{}", "application/json"), {}, {}, ""}})
                   .value();
  Push(registry::TagReference(repo_, "other"), *other);
  EXPECT_EQ(Bundle(registry::TagReference(repo_, "other"), Opts()).error().message(),
            "expected bundle layer");
}

// ---------------------------------------------------------------- writes

// A repository of its own for each run of a writing test.
std::string Fresh(const std::string& name) {
  // Appends a random number, so that leftovers of an earlier run do not disturb counts and absent
  // tags. The name is not lower-cased here, so callers have to pass one that is valid already.
  return name + "-" + std::to_string(std::random_device{}());
}

// Serves as the media type of the bundle layer, as the artifact type of the referrer manifest and
// as the filter when referrers are listed.
constexpr char kBundleType[] = "application/vnd.dev.bramwick.bundle.v0.3+json";

// A bundle referrer manifest exactly as it is written: one bundle layer, the
// three annotations, an image manifest as subject.
std::string BundleReferrer(const std::string& bundle, const std::string& predicate,
                           const std::string& created, size_t subject_size,
                           const std::string& subject_digest) {
  // Doubled braces stand for literal ones, and numbered fields let the bundle type appear three
  // times from one argument. The result is compared byte for byte, so the order of members and the
  // absence of spaces matter. Values are inserted without JSON escaping, so they must not contain
  // quotes or backslashes.
  return fmt::format(
      R"({{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
      R"("config":{{"mediaType":"application/vnd.oci.empty.v1+json","size":2,)"
      R"("digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a",)"
      R"("artifactType":"{0}"}},)"
      R"("layers":[{{"mediaType":"{0}","size":{1},"digest":"{2}"}}],)"
      R"("annotations":{{"dev.bramwick.bundle.content":"dsse-envelope",)"
      R"("dev.bramwick.bundle.predicateType":"{3}",)"
      R"("org.opencontainers.image.created":"{4}"}},)"
      R"("subject":{{"mediaType":"application/vnd.oci.image.manifest.v1+json","size":{5},)"
      R"("digest":"{6}"}},"artifactType":"{0}"}})",
      kBundleType, bundle.size(), ociimage::Sha256(bundle).String(), predicate, created,
      subject_size, subject_digest);
}

TEST_F(RemoteTest, BundleReferrerInTheFallbackTagOfTheTargetRepository) {
  // Has to come before SeedApp, which pushes into repo_.
  repo_ = Repo("ocimodel/" + Fresh("bundle"));
  auto app = SeedApp("v1");
  auto bundle_bytes = ReadFile("testdata/bundle.json").value();
  auto target = Repo("ocimodel/" + Fresh("bundle-target"));
  std::vector<Option> opts = WriteOpts();
  opts.push_back(WithTargetRepository(target));
  ASSERT_TRUE(
      WriteAttestationNewBundleFormat(app, bundle_bytes, "https://slsa.dev/provenance/v1", opts));

  // The registry has no referrers API: the index at the fallback tag lists
  // the referrer, in the target repository.
  auto curl = RunTool(
      "curl", {"-sSf", "-H", "Accept: application/vnd.oci.image.index.v1+json",
               "http://" + host_ + "/v2/" + target.path + "/manifests/sha256-" + app.digest->hex});
  // With -f curl fails on an HTTP error status, so a fallback tag that was not written stops the
  // test here instead of passing an error body to the parser.
  ASSERT_TRUE(curl.ok) << curl.err;
  auto index = ociimage::IndexManifest::Describe().Unmarshal(curl.out).value();
  ASSERT_EQ(index.Manifests.size(), 1u);
  const auto& entry = index.Manifests[0];
  EXPECT_EQ(entry.ArtifactType, kBundleType);
  EXPECT_EQ(entry.Annotations.at("dev.bramwick.bundle.predicateType"),
            "https://slsa.dev/provenance/v1");
  EXPECT_EQ(entry.Annotations.at("dev.bramwick.bundle.content"), "dsse-envelope");
  // The creation time is the one value the test cannot know beforehand. It is read from the index
  // entry and put into the expected manifest, so that the rest can be compared exactly.
  const std::string created = entry.Annotations.at("org.opencontainers.image.created");
  // Ten characters of date, a T, eight of time and the Z make 20; fractions of a second would make
  // it longer.
  EXPECT_EQ(created.size(), 20u) << created;  // whole seconds, Z
  EXPECT_EQ(created.back(), 'Z');

  // The manifest as stored, member by member.
  auto referrer = registry::DigestReference(target, entry.Digest);
  std::string raw = SkopeoRaw(referrer);
  std::string subject = SkopeoRaw(app);
  std::string expected = BundleReferrer(bundle_bytes, "https://slsa.dev/provenance/v1", created,
                                        subject.size(), app.digest->String());
  EXPECT_EQ(raw, expected);
  EXPECT_EQ(ociimage::Sha256(raw), entry.Digest);

  // Read back through the reading side.
  auto listing = Referrers(registry::DigestReference(target, *app.digest), kBundleType, Opts());
  // The image itself was never pushed to the target repository, yet its referrer is listed there:
  // the lookup goes by the subject's digest and does not need the subject to be present.
  ASSERT_TRUE(listing) << listing.error().message();
  ASSERT_EQ(listing->Manifests.size(), 1u);
  auto stored = SignedImage(referrer, Opts()).value()->Layers().value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadAll(**stored[0]->Compressed()).value(), bundle_bytes);
}

TEST_F(RemoteTest, EmptySetWritesAnImageWithoutLayersAtTheTag) {
  repo_ = Repo("ocimodel/" + Fresh("empty"));
  auto app = SeedApp("v1");
  auto entity = SignedEntity(app, Opts()).value();
  // The entity of the registry answers the empty set for an absent tag.
  ASSERT_TRUE(WriteSignatures(repo_, *entity, Opts()));
  auto raw = SkopeoRaw(SignatureTag(app, Opts()).value());
  auto m = ociimage::Manifest::Describe().Unmarshal(raw).value();
  EXPECT_TRUE(m.Layers.empty());
  // An empty set is written as a real image, equal to the empty set's own manifest. The tag did
  // not exist before, so skopeo could not have read it without the write.
  EXPECT_EQ(raw, empty::Signatures()->RawManifest().value());
}

TEST(WriteReferrers, StandInKeepsReferrerSignaturesAndBundles) {
  // A server of the test's own that answers the referrers API, so this case needs no environment
  // and covers the path on which no fallback tag is written.
  ReferrersStandIn standin;
  ASSERT_TRUE(standin.Start());
  auto client = registry::Client::New({}).value();
  registry::NameOptions plain_http;
  plain_http.insecure = true;
  std::vector<Option> opts = {WithRemoteOptions(RemoteOptions{client, Context::Background()}),
                              WithNameOptions(plain_http)};
  auto repo = registry::ParseRepository(standin.host_port() + "/app", plain_http).value();

  // The subject: a small image.
  auto app = ociimage::Append(ociimage::EmptyImage(),
                              {{ociimage::LayerFromBytes("app", "application/x-app"), {}, {}, ""}})
                 .value();
  auto app_ref = registry::DigestReference(repo, app->Digest().value());
  // Only the manifest of the subject is put; its layer and config are not uploaded, since the
  // referrers need no more than its digest and size.
  auto put = client->PutManifest(Context::Background(), app_ref, app->RawManifest().value(),
                                 app->MediaType().value());
  ASSERT_TRUE(put) << put.error().message();

  // Three signatures as one referrer signature.
  std::vector<SignaturePtr> sigs;
  for (const char* p : {"one", "two", "three"}) {
    sigs.push_back(static_::NewSignature(p, "c2ln").value());
  }
  ociimage::ImagePtr set_image = empty::Signatures();
  std::vector<ociimage::Addendum> adds;
  for (const auto& sig : sigs) adds.push_back({sig, sig->Annotations().value(), {}, ""});
  set_image = ociimage::Append(set_image, adds).value();
  // The smallest entity that carries a given set and digest. Its other members return a null file
  // and an empty set, so it suits writes of signatures and nothing that reads attachments.
  class withSet final : public oci::SignedEntity {
   public:
    withSet(SignaturesPtr set, ociimage::Hash digest) : set_(set), digest_(digest) {}
    Result<FilePtr> Attachment(const std::string&) const override { return FilePtr{}; }
    Result<SignaturesPtr> Attestations() const override { return empty::Signatures(); }
    Result<SignaturesPtr> Signatures() const override { return set_; }
    Result<ociimage::Hash> Digest() const override { return digest_; }

   private:
    SignaturesPtr set_;
    ociimage::Hash digest_;
  };
  // The set as the registry will hold it.
  struct memorySet final : public ForwardImage<oci::Signatures> {
    // The base gets the image while Get answers from the list, so both have to be built from the
    // same signatures in the same order; nothing here compares them.
    memorySet(ociimage::ImagePtr img, std::vector<SignaturePtr> sigs)
        : ForwardImage(std::move(img)), sigs_(std::move(sigs)) {}
    Result<std::vector<SignaturePtr>> Get() const override { return sigs_; }
    std::vector<SignaturePtr> sigs_;
  };
  auto entity = std::make_shared<const withSet>(std::make_shared<const memorySet>(set_image, sigs),
                                                app->Digest().value());

  // Remembers how many requests were made so far, so that the scan below starts at the first
  // request of this write.
  size_t before = standin.server().requests().size();
  ::testing::internal::CaptureStderr();
  auto st = WriteSignaturesExperimentalOCI(app_ref, *entity, opts);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(st) << st.error().message();
  auto found = Referrers(app_ref, ArtifactType("sig"), opts).value();
  ASSERT_EQ(found.Manifests.size(), 1u);
  auto target = registry::DigestReference(repo, found.Manifests[0].Digest);
  // The message names the digest of the new manifest, which is known only after the write, so it
  // is taken from the listing first. The comparison is for equality: any further output on stderr
  // fails it.
  EXPECT_EQ(err, "Uploading signature for [" + app_ref.String() + "] to [" + target.String() +
                     "] with config.mediaType [" + ArtifactType("sig") + "] layers[0].mediaType [" +
                     kSimpleSigningMediaType + "].\n");

  // Blobs (three layers, then the config) before the manifest.
  std::vector<std::string> order;
  const auto requests = standin.server().requests();
  for (size_t i = before; i < requests.size(); ++i) {
    const auto& r = requests[i];
    // Reads are left out, since checks for existing blobs and manifests say nothing about the
    // order of uploads.
    if (r.method == "PUT" || r.method == "POST") order.push_back(r.method + " " + r.path);
  }
  ASSERT_FALSE(order.empty());
  EXPECT_NE(order.back().find("/manifests/sha256:"), std::string::npos) << order.back();
  size_t blob_puts = 0;
  // Stops one short of the end, because the last entry is the manifest. An upload may take a POST
  // and then a PUT, so counting the PUTs alone counts each blob once: three distinct payloads and
  // the config make four.
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    if (order[i].starts_with("PUT ") && order[i].find("/blobs/") != std::string::npos) ++blob_puts;
  }
  EXPECT_EQ(blob_puts, 4u);

  auto m = client->GetManifest(Context::Background(), target).value();
  auto parsed = ociimage::Manifest::Describe().Unmarshal(m.bytes).value();
  EXPECT_EQ(parsed.Config.MediaType, ArtifactType("sig"));
  ASSERT_TRUE(parsed.Subject.has_value());
  EXPECT_EQ(parsed.Subject->Digest, app->Digest().value());
  EXPECT_EQ(parsed.Layers.size(), 3u);

  // A bundle referrer: found with the artifact-type filter of the API.
  auto bundle_bytes = ReadFile("testdata/bundle.json").value();
  ASSERT_TRUE(WriteAttestationNewBundleFormat(app_ref, bundle_bytes, "https://example/p", opts));
  // The image now has two referrers, the signature set and the bundle; the filter has to return
  // just the second.
  auto bundles = Referrers(app_ref, kBundleType, opts).value();
  ASSERT_EQ(bundles.Manifests.size(), 1u);
  auto bundle_manifest =
      client
          ->GetManifest(Context::Background(),
                        registry::DigestReference(repo, bundles.Manifests[0].Digest))
          .value();
  EXPECT_EQ(ociimage::Manifest::Describe()
                .Unmarshal(bundle_manifest.bytes)
                .value()
                .Annotations.at("dev.bramwick.bundle.predicateType"),
            "https://example/p");
  // A referrer whose layer is a signature: its annotations go into the
  // layer's descriptor; the manifest's own annotations are left out when
  // none are given.
  ASSERT_TRUE(WriteReferrer(app_ref, "application/vnd.example.sig", {sigs[0]}, {}, opts));
  auto with_sig = Referrers(app_ref, "application/vnd.example.sig", opts).value();
  ASSERT_EQ(with_sig.Manifests.size(), 1u);
  auto sig_manifest =
      client
          ->GetManifest(Context::Background(),
                        registry::DigestReference(repo, with_sig.Manifests[0].Digest))
          .value();
  auto sig_parsed = ociimage::Manifest::Describe().Unmarshal(sig_manifest.bytes).value();
  ASSERT_EQ(sig_parsed.Layers.size(), 1u);
  EXPECT_EQ(sig_parsed.Layers[0].Annotations, sigs[0]->Annotations().value());
  EXPECT_EQ(sig_manifest.bytes.find("\"annotations\":{\"dev.varnelproject"),
            sig_manifest.bytes.find("\"annotations\""));
  // Equal first and last positions mean the key occurs once in the manifest, namely in the layer's
  // descriptor. Annotations on the manifest itself would add a second occurrence.
  EXPECT_EQ(sig_manifest.bytes.rfind("\"annotations\""),
            sig_manifest.bytes.find("\"annotations\""));

  for (const auto& r : standin.server().requests()) {
    // A fallback tag is written with a hyphen, sha256-<hex>, while digests in paths have a colon.
    // The loop covers the requests of the whole test, not just those of the last write.
    EXPECT_EQ(r.path.find("sha256-"), std::string::npos) << r.path;  // no fallback tag
  }
}

TEST_F(RemoteTest, SavedLayoutPushesByteForByte) {
  repo_ = Repo("ocimodel/" + Fresh("layout"));
  TempDir dir;
  const std::string path = dir.File("saved");

  // Image, signature set and attestation set, saved as save does.
  auto img =
      ociimage::Append(ociimage::EmptyImage(),
                       {{ociimage::LayerFromBytes("saved app", "application/x-app"), {}, {}, ""}})
          .value();
  auto sig = static_::NewSignature("payload", "c2ln").value();
  auto att = static_::NewAttestation(R"({"payload":"e30=","payloadType":"x"})").value();
  auto sig_set =
      ociimage::Append(empty::Signatures(), {{sig, sig->Annotations().value(), {}, ""}}).value();
  auto att_set =
      ociimage::Append(empty::Signatures(), {{att, att->Annotations().value(), {}, ""}}).value();
  {
    auto layout = ociimage::LayoutPath::Write(path, *ociimage::EmptyIndex()).value();
    // The kind annotation in the layout's index tells image, signature set and attestation set
    // apart; as manifests they are all plain images.
    ASSERT_TRUE(layout.AppendImage(*img, {{"kind", "dev.varnelproject.varnel/image"}}));
    ASSERT_TRUE(layout.AppendImage(*sig_set, {{"kind", "dev.varnelproject.varnel/sigs"}}));
    ASSERT_TRUE(layout.AppendImage(*att_set, {{"kind", "dev.varnelproject.varnel/atts"}}));
  }
  const std::string subject_raw = img->RawManifest().value();
  const ociimage::Hash subject = img->Digest().value();

  // Two bundle referrers of the image and one of another digest, as blob
  // files of the layout (layer first, then the manifest naming it).
  auto blob = [&](const std::string& bytes) {
    // A layout finds a blob by its digest, so the file name has to be the hash of exactly these
    // bytes.
    auto d = ociimage::Sha256(bytes);
    EXPECT_TRUE(WriteFileAtomic(path + "/blobs/sha256/" + d.hex, bytes, 0644));
    return d;
  };
  auto referrer = [&](const std::string& bundle, const std::string& subject_digest,
                      const std::string& predicate) {
    // Stores the bundle but only returns the manifest's text; the caller passes that to blob as
    // well, which keeps the layer in place before the manifest that names it.
    blob(bundle);
    return BundleReferrer(bundle, predicate, "2026-12-18T02:00:00Z", subject_raw.size(),
                          subject_digest);
  };
  auto bundle_bytes = ReadFile("testdata/bundle.json").value();
  // The space added to the second bundle changes its size and digest, so the two referrers have
  // separate layers as well as separate predicate types.
  std::vector<std::string> kept = {
      referrer(bundle_bytes, subject.String(), "https://example/a"),
      referrer(bundle_bytes + " ", subject.String(), "https://example/b")};
  std::vector<ociimage::Hash> kept_digests;
  for (const auto& m : kept) kept_digests.push_back(blob(m));
  // Its subject is a made-up digest of 64 times "e", not the saved image, so it has to stay behind
  // when the layout is pushed.
  auto elsewhere = blob(referrer(bundle_bytes, "sha256:" + std::string(64, 'e'), "https://x/c"));
  // Not digests: never opened.
  ASSERT_TRUE(WriteFileAtomic(path + "/blobs/sha256/README", "notes", 0644));

  auto saved = layout::SignedImageIndex(path).value();
  auto dest = registry::TagReference(repo_, "pushed");
  // The bundle manifests were written straight into the blob directory and the layout's index does
  // not list them, so it is the path that leads to them.
  auto st = WriteSignedImageIndexImages(dest, *saved, path, WriteOpts());
  ASSERT_TRUE(st) << st.error().message();

  auto digest_ref = registry::DigestReference(repo_, subject);
  EXPECT_EQ(SkopeoRaw(dest), subject_raw);
  // The layout stores no tags for the two sets; their place in the registry follows from the
  // image's digest, whatever tag the image is pushed to.
  EXPECT_EQ(SkopeoRaw(SignatureTag(digest_ref, Opts()).value()), sig_set->RawManifest().value());
  EXPECT_EQ(SkopeoRaw(AttestationTag(digest_ref, Opts()).value()), att_set->RawManifest().value());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(SkopeoRaw(registry::DigestReference(repo_, kept_digests[i])), kept[i]);
  }
  auto listing = Referrers(digest_ref, kBundleType, Opts()).value();
  // Three bundle manifests lie in the layout and two are listed. The request below shows that the
  // third was not uploaded at all, rather than merely missing from the list.
  EXPECT_EQ(listing.Manifests.size(), 2u);
  auto other = client_->Head(Context::Background(), registry::DigestReference(repo_, elsewhere));
  ASSERT_FALSE(other);
  EXPECT_EQ(registry::StatusOf(other.error()), 404);
}

}  // namespace
}  // namespace varnel::oci::remote

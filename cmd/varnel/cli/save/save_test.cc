/*
 * Runs SaveCmd against a loopback registry and checks the layout directory it leaves. Two tests
 * seed an image or an index, plant signature sets or referrers beside it, save it, and read the
 * result back through the index file and with skopeo. KindsAndName has to run before skopeo and
 * umoci, because it writes the entry names by which they find the images. The last test feeds in
 * inputs that fail and seeds nothing.
 */
#include "cmd/varnel/cli/save/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/io/file.h"
#include "internal/ociimage/manifest.h"
#include "pkg/oci/layout/layout.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::save {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr char kBundleType[] = "application/vnd.dev.bramwick.bundle.v0.3+json";

// The base class prepares registry and environment; gtest builds a new fixture for each test, so
// each has its own out_ folder.
class SaveTest : public seeding::RegistryTest {
 protected:
  Status Save(const std::string& image, const std::string& dir) {
    options::SaveOptions o;
    o.Directory = dir;
    o.Registry.AllowHTTPRegistry = true;
    return SaveCmd(Context::Background(), o, image);
  }

  // The kinds of the entries of the layout's index, in order; names them
  // e0, e1, ... so that skopeo and umoci can address them.
  static std::vector<std::string> KindsAndName(const std::string& dir) {
    const std::string path = dir + "/index.json";
    auto index = ociimage::ParseIndexManifest(ReadFile(path).value()).value();
    std::vector<std::string> kinds;
    for (size_t i = 0; i < index.Manifests.size(); ++i) {
      auto& m = index.Manifests[i];
      // An entry without the annotation yields an empty string here, so it shows up in the
      // comparison as an empty kind.
      kinds.push_back(m.Annotations[oci::layout::kKindAnnotation]);
      m.Annotations["org.opencontainers.image.ref.name"] = "e" + std::to_string(i);
    }
    // Without this write the names would exist only in the copy in memory, and references such as
    // "oci:<dir>:e0" would find nothing.
    EXPECT_TRUE(WriteFileAtomic(path, ociimage::IndexManifest::Describe().Marshal(index), 0644));
    return kinds;
  }

  static std::string Raw(const registry::Reference& ref) {
    return seeding::Client()->GetManifest(Context::Background(), ref).value().bytes;
  }

  // A layout keeps each blob in a file named by its hex digest, so this checks presence only and
  // does not read the content.
  static bool HasBlob(const std::string& dir, const registry::Digest& d) {
    return fs::exists(fs::path(dir) / "blobs" / "sha256" / d.hex);
  }

  TempDir out_;
};

// The image, then its two sets, as entries; every referrer's blobs (bundles
// and others) in the blob folder; what skopeo and umoci read back is what
// the registry holds.
TEST_F(SaveTest, ImageWithSetsAndReferrers) {
  const std::string image = seeding::Repository("save/app") + ":v1";
  auto digest = seeding::SeedUmociImage(seeding::Ref(image), "saved app");
  ASSERT_TRUE(digest) << digest.error().message();
  const registry::Repository& repo = digest->repository;
  const registry::Reference sig = seeding::ArtifactTag(repo, *digest, "sig");
  const registry::Reference att = seeding::ArtifactTag(repo, *digest, "att");
  ASSERT_TRUE(seeding::Push(sig, *seeding::SignatureSet({"saved signature"})));
  ASSERT_TRUE(seeding::Push(att, *seeding::SignatureSet({"saved attestation"})));
  // An SBOM tag is neither a signature set nor an attestation set; its text must be absent from
  // the layout further down.
  ASSERT_TRUE(
      seeding::Push(seeding::ArtifactTag(repo, *digest, "sbom"), *seeding::SBOMImage("not saved")));
  auto bundle = seeding::PlantReferrer(*digest, kBundleType, kBundleType, "{\"saved\":true}",
                                       {{"dev.bramwick.bundle.predicateType", "p"}});
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto note = seeding::PlantReferrer(*digest, "application/vnd.example.note", "text/plain",
                                     "saved note", {});
  ASSERT_TRUE(note) << note.error().message();

  const std::string dir = out_.File("layout");
  auto st = Save(image, dir);
  ASSERT_TRUE(st) << st.error().message();

  EXPECT_THAT(KindsAndName(dir),
              ElementsAre(oci::layout::kImageKind, oci::layout::kSigsKind, oci::layout::kAttsKind));
  for (const auto& ref : {*bundle, *note}) EXPECT_TRUE(HasBlob(dir, *ref.digest)) << ref.String();
  // The line above looks for the referrers' manifests, this one for the layer inside the bundle.
  // PlantReferrer stores that layer as plain bytes, so the blob's digest is the hash of its text.
  EXPECT_TRUE(HasBlob(dir, registry::Sha256("{\"saved\":true}")));
  EXPECT_FALSE(HasBlob(dir, registry::Sha256("not saved")));

  seeding::Skopeo skopeo;
  const std::pair<std::string, registry::Reference> entries[] = {
      {"e0", *digest}, {"e1", sig}, {"e2", att}};
  for (const auto& [name, ref] : entries) {
    ToolResult raw = skopeo.Inspect("oci:" + dir + ":" + name, true);
    ASSERT_TRUE(raw.ok) << raw.err;
    EXPECT_EQ(raw.out, Raw(ref)) << name;
  }
  ToolResult stat = RunTool("umoci", {"stat", "--image", dir + ":e0"});
  EXPECT_TRUE(stat.ok) << stat.err;
  // Every blob is there and matches: skopeo copies the image out again.
  ToolResult copy = skopeo.Copy("oci:" + dir + ":e0", "oci:" + out_.File("again") + ":x");
  EXPECT_TRUE(copy.ok) << copy.err;
}

TEST_F(SaveTest, IndexWithItsImages) {
  const std::string image = seeding::Repository("save/multi") + ":v1";
  auto digest = seeding::SeedIndex(seeding::Ref(image), "saved index");
  ASSERT_TRUE(digest) << digest.error().message();
  ASSERT_TRUE(seeding::Push(seeding::ArtifactTag(digest->repository, *digest, "sig"),
                            *seeding::SignatureSet({"index signature"})));
  const std::string dir = out_.File("layout");
  auto st = Save(image, dir);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_THAT(KindsAndName(dir), ElementsAre(oci::layout::kImageIndexKind, oci::layout::kSigsKind));
  seeding::Skopeo skopeo;
  ToolResult raw = skopeo.Inspect("oci:" + dir + ":e0", true);
  ASSERT_TRUE(raw.ok) << raw.err;
  EXPECT_EQ(raw.out, Raw(*digest));
  // The last argument adds --all, so skopeo copies the images under the index too and fails if one
  // of their blobs is absent.
  ToolResult copy = skopeo.Copy("oci:" + dir + ":e0", "oci:" + out_.File("again") + ":x", true);
  EXPECT_TRUE(copy.ok) << copy.err;
}

TEST_F(SaveTest, FailuresSayWhichStep) {
  const std::string dir = out_.File("layout");
  auto bad = Save("Not A Reference", dir);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("parsing image name Not A Reference: "));
  // This name parses but nothing was pushed there, so the failure comes from ResolveDigest, and
  // the registry's 404 can still be read through the added prefix.
  auto missing = Save(seeding::Repository("save/missing") + ":v1", dir);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("resolving digest: "));
  EXPECT_EQ(registry::StatusOf(missing.error()), 404);
  // Set last, because it makes a Save in this scope fail before the image name is parsed.
  ScopedEnv env("VARNEL_REPOSITORY", "Not/A Repository");
  auto options = Save(seeding::Repository("save/app") + ":v1", dir);
  ASSERT_FALSE(options);
  EXPECT_THAT(options.error().message(),
              StartsWith("constructing client options: parsing $VARNEL_REPOSITORY: "));
  // None of the three failures got as far as writing, so the directory was never created.
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace varnel::save

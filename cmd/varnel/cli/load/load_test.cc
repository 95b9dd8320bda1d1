/*
 * Runs save and load back to back against a loopback registry and compares what arrives with what
 * was seeded. The fixture's Save and Load share one layout directory, so a test seeds an image,
 * saves it, loads it under another name and reads the copy back through skopeo or the registry
 * client. The remaining tests check the error prefix of the failing step and the plain http rule.
 */
#include "cmd/varnel/cli/load/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/varnel/cli/save/save.h"
#include "cmd/varnel/cli/seeding/seeding.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::load {
namespace {

using ::testing::StartsWith;

constexpr char kBundleType[] = "application/vnd.dev.bramwick.bundle.v0.3+json";

class LoadTest : public seeding::RegistryTest {
 protected:
  // Writes the layout that Load reads from the same dir_, so it must run first in a round trip.
  Status Save(const std::string& image) {
    options::SaveOptions o;
    o.Directory = dir_;
    o.Registry = PlainHttpOptions();
    return save::SaveCmd(Context::Background(), o, image);
  }

  // Plain http is allowed by default because the registry needs it; a test of that rule passes its
  // own options. The Status is returned unchecked so that failures can be examined.
  Status Load(const std::string& image, const options::RegistryOptions& ro = PlainHttpOptions()) {
    options::LoadOptions o;
    o.Directory = dir_;
    o.Registry = ro;
    return LoadCmd(Context::Background(), o, image);
  }

  static Result<registry::Manifest> Get(const registry::Reference& ref) {
    return seeding::Client()->GetManifest(Context::Background(), ref);
  }

  // Saves `from` and loads it to `to`; skopeo then reads there the manifest
  // of `digest`.
  void SaveLoadAndCompare(const std::string& from, const std::string& to,
                          const registry::Reference& digest) {
    // Each step is asserted because the next depends on it: without a layout there is nothing to
    // load, and without a load nothing to inspect.
    auto saved = Save(from);
    ASSERT_TRUE(saved) << saved.error().message();
    auto loaded = Load(to);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ToolResult raw = seeding::Skopeo().Inspect("docker://" + to, true);
    ASSERT_TRUE(raw.ok) << raw.err;
    // The digest still names the source repository, so this compares the copy with the original
    // byte for byte. Equal JSON in another layout would not do, since the digest is taken over the
    // bytes.
    EXPECT_EQ(raw.out, Get(digest)->bytes);
  }

  // Must stay above dir_, whose initializer calls it; members are initialized in the order they
  // are declared.
  TempDir out_;
  std::string dir_ = out_.File("layout");
};

// Saved from one repository, loaded into another: the same image, its sets
// at the same tags, and its bundle referrer listed there.
TEST_F(LoadTest, RoundTripIntoANewRepository) {
  const std::string from = seeding::Repository("load/source") + ":v1";
  auto digest = seeding::SeedUmociImage(seeding::Ref(from), "loaded app");
  ASSERT_TRUE(digest) << digest.error().message();
  // The tags are derived from the image digest, not from v1 or v2, so the same names are expected
  // in the copy.
  const registry::Reference sig = seeding::ArtifactTag(digest->repository, *digest, "sig");
  const registry::Reference att = seeding::ArtifactTag(digest->repository, *digest, "att");
  ASSERT_TRUE(seeding::Push(sig, *seeding::SignatureSet({"loaded signature"})));
  ASSERT_TRUE(seeding::Push(att, *seeding::SignatureSet({"loaded attestation"})));
  ASSERT_TRUE(seeding::PlantReferrer(*digest, kBundleType, kBundleType, "{\"loaded\":1}",
                                     {{"dev.bramwick.bundle.predicateType", "p"}}));
  const std::string to = seeding::Repository("load/copy") + ":v2";
  // An ASSERT inside the helper returns from the helper alone; this wrapper stops the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(SaveLoadAndCompare(from, to, *digest));
  const registry::Repository copy = seeding::Ref(to).repository;
  for (const auto& tag : {sig, att}) {
    auto there = Get(registry::TagReference(copy, tag.tag));
    ASSERT_TRUE(there) << tag.tag << ": " << there.error().message();
    EXPECT_EQ(there->bytes, Get(tag)->bytes);
  }
  // Asks by the source's digest in the new repository, which works because the manifest kept its
  // bytes.
  auto referrers = seeding::Client()->Referrers(Context::Background(),
                                                registry::DigestReference(copy, *digest->digest));
  ASSERT_TRUE(referrers) << referrers.error().message();
  // Fatal, since the next line reads element 0.
  ASSERT_EQ(referrers->size(), 1u);
  EXPECT_EQ((*referrers)[0].artifact_type, kBundleType);
}

// The byte comparison covers the index manifest alone, so a child image missing from the copy
// would pass it; the full skopeo copy at the end finds that.
TEST_F(LoadTest, IndexRoundTrip) {
  const std::string from = seeding::Repository("load/multi") + ":v1";
  auto digest = seeding::SeedIndex(seeding::Ref(from), "loaded index");
  ASSERT_TRUE(digest) << digest.error().message();
  const std::string to = seeding::Repository("load/multi-copy") + ":v1";
  ASSERT_NO_FATAL_FAILURE(SaveLoadAndCompare(from, to, *digest));
  // skopeo finds every image of the index there.
  ToolResult all =
      seeding::Skopeo().Copy("docker://" + to, "oci:" + out_.File("check") + ":x", true);
  EXPECT_TRUE(all.ok) << all.err;
}

TEST_F(LoadTest, FailuresSayWhichStep) {
  // Spaces and capitals make the reference invalid. It is parsed before the layout is opened, so
  // no Save is needed here.
  auto bad = Load("Not A Reference");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("parsing image name Not A Reference: "));
  // Not a layout: the directory holds no index.json.
  TempDir empty;
  // Points Load at a directory that exists but is empty, with a valid reference, so the failure
  // comes from reading the layout.
  dir_ = empty.path().string();
  auto not_layout = Load(seeding::Repository("load/none") + ":v1");
  ASSERT_FALSE(not_layout);
  EXPECT_THAT(not_layout.error().message(), StartsWith("signed image index: "));
}

// Plain http only when allowed: the loopback registry speaks nothing else.
TEST_F(LoadTest, PlainHttpOnlyWhenAllowed) {
  const std::string from = seeding::Repository("load/plain") + ":v1";
  ASSERT_TRUE(seeding::SeedImage(seeding::Ref(from), "plain"));
  ASSERT_TRUE(Save(from));
  // Default options replace the fixture's plain http ones for this load; the layout was saved with
  // http allowed, so the load is the step that fails.
  EXPECT_FALSE(Load(seeding::Repository("load/plain-copy") + ":v1", options::RegistryOptions{}));
  options::RegistryOptions insecure;
  insecure.AllowInsecure = true;
  // The same layout and destination as the refused load, with AllowInsecure as the one difference,
  // so the flag alone explains the change in outcome.
  auto st = Load(seeding::Repository("load/plain-copy") + ":v1", insecure);
  EXPECT_TRUE(st) << st.error().message();
}

}  // namespace
}  // namespace varnel::load

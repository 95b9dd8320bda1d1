/*
 * Tests the platform text form and the choice of one child from an index. MakeIndex builds an
 * in-memory index from platform texts and remembers the digest of each child, so that a test can
 * name the expected child by its position. A table drives the matching rules and their error
 * messages; separate tests cover plain images, an index whose manifest cannot be parsed, and the
 * order and text form of the platform list.
 */
#include "pkg/oci/platform/platform.h"

#include <gtest/gtest.h>

#include "internal/ociimage/image.h"
#include "pkg/oci/signed/signed.h"

namespace varnel::oci::platform {
namespace {

// Dereferences the parse unchecked, so it is for valid texts.
ociimage::Platform P(std::string_view text) { return *ociimage::ParsePlatform(text); }

// A hand-made multi-platform index: one small distinct image per platform
// (an entry with no platform when the text is empty).
struct Fixture {
  SignedImageIndexPtr index;
  std::vector<ociimage::Hash> digests;
};

// digests[i] belongs to platforms[i]. The text goes into the image manifest as an annotation so
// that different texts give different digests; two equal texts, such as two empty ones, give the
// same image twice.
Fixture MakeIndex(const std::vector<std::string>& platforms) {
  Fixture f;
  std::vector<ociimage::IndexAddendum> adds;
  for (const std::string& p : platforms) {
    auto image = ociimage::WithManifestAnnotations(ociimage::EmptyImage(), {{"platform", p}});
    EXPECT_TRUE(image);
    f.digests.push_back(*(*image)->Digest());
    ociimage::IndexAddendum add{*image, {}, std::nullopt};
    // An empty text leaves the descriptor without a platform, rather than with a platform whose
    // fields are empty.
    if (!p.empty()) add.Platform = P(p);
    adds.push_back(std::move(add));
  }
  auto index = ociimage::AppendManifests(ociimage::EmptyIndex(), adds);
  EXPECT_TRUE(index);
  f.index = signed_::ImageIndex(*index);
  return f;
}

TEST(ParsePlatformTest, TextFormsRoundTrip) {
  struct Case {
    std::string text;
    ociimage::Platform want;
  } cases[] = {
      {"linux", {.OS = "linux"}},
      {"linux/arm64", {.Architecture = "arm64", .OS = "linux"}},
      {"linux/arm/v7", {.Architecture = "arm", .OS = "linux", .Variant = "v7"}},
      {"windows/amd64:10.0.17763",
       {.Architecture = "amd64", .OS = "windows", .OSVersion = "10.0.17763"}},
  };
  for (const Case& c : cases) {
    auto p = ociimage::ParsePlatform(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(*p, c.want) << c.text;
    EXPECT_EQ(p->String(), c.text);
  }
  // Three slashes, where os/arch/variant uses two at most.
  auto bad = ociimage::ParsePlatform("a/b/c/d");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "too many slashes in platform spec: a/b/c/d");
}

TEST(SignedEntityForPlatformTest, MatchingTable) {
  // In the row that wants windows/amd64:10.0.17763.1 the version already has four numbers, so the
  // revision rule does not apply and 10.0.17763.1.2 is not found.
  struct Case {
    std::vector<std::string> children;
    std::string wanted;
    int chosen;          // index into children, or -1 for an error
    std::string error;   // expected message when chosen < 0
  } cases[] = {
      // An empty wanted variant matches any variant.
      {{"linux/amd64", "linux/arm64/v8", "windows/amd64"}, "linux/arm64", 1, ""},
      {{"linux/arm/v6", "linux/arm/v7"}, "linux/arm/v7", 1, ""},
      // A Windows build revision is ignored; on Linux versions match exactly.
      {{"linux/amd64", "windows/amd64:10.0.17763.1879"}, "windows/amd64:10.0.17763", 1, ""},
      {{"linux/amd64:10.0.17763.1879"}, "linux/amd64:10.0.17763", -1,
       "unable to find an entity for linux/amd64:10.0.17763"},
      {{"linux/amd64:10.0.17763"}, "linux/amd64:10.0.17763", 0, ""},
      {{"windows/amd64:10.0.17763.1.2"}, "windows/amd64:10.0.17763.1", -1,
       "unable to find an entity for windows/amd64:10.0.17763.1"},
      // Descriptors without platforms are never candidates.
      {{"", ""}, "linux/amd64", -1, "unable to find an entity for linux/amd64"},
      {{"", "linux/s390x"}, "linux", 1, ""},
      {{"linux/amd64", "linux/arm64", "windows/amd64"}, "linux", -1,
       "platform spec matches more than one image architecture: linux/amd64, linux/arm64"},
      {{"linux/amd64"}, "a/b/c/d", -1,
       "parsing platform: too many slashes in platform spec: a/b/c/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    Fixture f = MakeIndex(c.children);
    auto got = SignedEntityForPlatform(f.index, c.wanted);
    if (c.chosen < 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // The result is typed as a plain entity; the cast shows that it is a signed image and not the
    // index handed in.
    ASSERT_NE(std::dynamic_pointer_cast<const SignedImage>(*got), nullptr);
    EXPECT_EQ(*(*got)->Digest(), f.digests[c.chosen]);
  }
}

TEST(SignedEntityForPlatformTest, PlainImageAndEmptyPlatform) {
  auto image = signed_::Image(ociimage::EmptyImage());
  auto same = SignedEntityForPlatform(image, "");
  ASSERT_TRUE(same);
  // Compares pointers: the entity itself comes back, not a copy.
  EXPECT_EQ(same->get(), image.get());
  // The platform text is valid here, so the refusal can come from the entity's type alone.
  auto refused = SignedEntityForPlatform(image, "linux/amd64");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "specified reference is not a multiarch image");
}

// An index whose manifest is not JSON and which has no children.
class BrokenIndex final : public ociimage::ManifestIndex {
 public:
  // The base class receives the broken text as its raw manifest, and the failure shows when the
  // manifest is parsed, before a child is asked for.
  BrokenIndex() : ManifestIndex("{not json") {}
  Result<ociimage::ImagePtr> Image(const ociimage::Hash&) const override {
    return Fail(Errorf("no children"));
  }
  Result<ociimage::IndexPtr> ImageIndex(const ociimage::Hash&) const override {
    return Fail(Errorf("no children"));
  }
};

TEST(SignedEntityForPlatformTest, UnreadableIndexManifest) {
  auto broken = signed_::ImageIndex(std::make_shared<BrokenIndex>());
  auto got = SignedEntityForPlatform(broken, "linux/amd64");
  ASSERT_FALSE(got);
  // Just the prefixes are compared, since the rest is the JSON reader's own message. They show two
  // layers of wrapping: SignedEntityForPlatform outside, GetIndexPlatforms inside.
  EXPECT_TRUE(got.error().message().starts_with(
      "getting available platforms: fetching index manifest: "))
      << got.error().message();
}

TEST(ListTest, StringAndOrder) {
  EXPECT_EQ(List{}.String(), "");
  Fixture f = MakeIndex({"linux/amd64", "", "linux/arm/v7", "windows/amd64:10.0.17763.1879"});
  auto list = GetIndexPlatforms(*f.index);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), 3u);
  // Child 1 names no platform and is left out, so entry 1 is child 2.
  EXPECT_EQ(list->entries[1].Hash, f.digests[2]);
  EXPECT_EQ(list->String(), "linux/amd64, linux/arm/v7, windows/amd64:10.0.17763.1879");
}

}  // namespace
}  // namespace varnel::oci::platform

/*
 * Saves signed entities to temporary layouts and checks what comes back, through the view, through
 * the raw index entries and through outside tools. SetOf, TestImage and AppImage build the input,
 * with sets handed in directly so that no registry is needed, and Kinds reduces a layout to the
 * ordered list of its entry kinds. Several tests edit or replace "index.json" by hand to reach
 * states the writer doesn't produce. The round-trip test needs skopeo and sha256sum on the
 * machine.
 */
#include "pkg/oci/layout/layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/io/file.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/layout.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/settings.h"
#include "pkg/oci/signed/signed.h"
#include "pkg/oci/static/static.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::oci::layout {
namespace {

// A stored set: the image of its signatures, listed as given.
class StoredSet final : public ForwardImage<oci::Signatures> {
 public:
  // The image and the list are independent here, so a test can store an image with many layers
  // beside an empty list, or make the listing fail while the image stays readable.
  StoredSet(ociimage::ImagePtr img, std::vector<SignaturePtr> sigs, bool fail = false)
      : ForwardImage(std::move(img)), sigs_(std::move(sigs)), fail_(fail) {}
  Result<std::vector<SignaturePtr>> Get() const override {
    if (fail_) return Fail(Error::New("listing broke"));
    return sigs_;
  }

 private:
  std::vector<SignaturePtr> sigs_;
  bool fail_;
};

// Builds the image and the list from the same payloads in the same order. No payloads gives an
// image without layers, which is still a stored set and not the empty set.
SignaturesPtr SetOf(const std::vector<std::string>& payloads, bool fail = false) {
  ociimage::ImagePtr img =
      ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1).value();
  img = ociimage::WithConfigMediaType(img, ociimage::kOCIConfigJSON).value();
  std::vector<SignaturePtr> sigs;
  std::vector<ociimage::Addendum> adds;
  for (const auto& p : payloads) {
    auto sig = static_::NewSignature(p, "c2ln", {static_::WithAnnotations({{"n", p}})}).value();
    // The annotation "n" repeats the payload, so a test can tell whether annotations stayed with
    // their own layer. "c2ln" is base64 for "sig".
    adds.push_back({sig, sig->Annotations().value(), {}, ""});
    sigs.push_back(sig);
  }
  if (!adds.empty()) img = ociimage::Append(img, adds).value();
  return std::make_shared<const StoredSet>(img, sigs, fail);
}

// Returns the sets exactly as given, which lets a test choose a normal, empty or failing set for
// either side.
class TestImage final : public ForwardImage<SignedImage> {
 public:
  TestImage(ociimage::ImagePtr img, SignaturesPtr sigs, SignaturesPtr atts)
      : ForwardImage(std::move(img)), sigs_(std::move(sigs)), atts_(std::move(atts)) {}
  Result<SignaturesPtr> Signatures() const override { return sigs_; }
  Result<SignaturesPtr> Attestations() const override { return atts_; }
  Result<FilePtr> Attachment(const std::string&) const override {
    return Fail(Error::New("unimplemented"));
  }

 private:
  SignaturesPtr sigs_;
  SignaturesPtr atts_;
};

// Each call builds the same image again, and tests rely on two calls having equal digests.
ociimage::ImagePtr AppImage() {
  auto img = ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1).value();
  img = ociimage::WithConfigMediaType(img, ociimage::kOCIConfigJSON).value();
  return ociimage::Append(img, {{ociimage::GzipLayerFromBytes("app").value(), {}, {}, ""}}).value();
}

std::vector<std::string> Kinds(const std::string& path) {
  auto idx = ociimage::LayoutPath::FromPath(path)->ImageIndex().value();
  std::vector<std::string> out;
  auto m = idx->IndexManifest().value();
  // at() throws if an entry has no kind, so an untagged entry fails the test and can't go
  // unnoticed.
  for (const auto& d : m.Manifests) out.push_back(d.Annotations.at("kind"));
  return out;
}

// An image without signatures must leave one entry, and absent sets must read as null instead of
// as errors or empty lists.
TEST(WriteSignedImage, WithoutSetsListsOnlyTheImage) {
  TempDir dir;
  ASSERT_TRUE(WriteSignedImage(dir.File("l"), *signed_::Image(AppImage())).has_value());
  EXPECT_EQ(Kinds(dir.File("l")), std::vector<std::string>{kImageKind});
  auto view = SignedImageIndex(dir.File("l")).value();
  EXPECT_EQ(view->Signatures().value(), nullptr);
  EXPECT_EQ(view->Attestations().value(), nullptr);
  // The empty digest asks for the entry of the index kind; this layout holds just an image, so the
  // answer is null.
  EXPECT_EQ(view->SignedIndex({}).value(), nullptr);
  auto img = view->SignedImage({}).value();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Digest().value(), AppImage()->Digest().value());
  EXPECT_EQ(view->Attachment("sbom").error().message(), "not yet implemented");
}

// Two signatures and one attestation give three entries in a fixed order. The first half reads
// them through the view, the second has other programs read the same files.
TEST(WriteSignedImage, SetsRoundTripAndOtherToolsReadThem) {
  TempDir dir;
  std::string path = dir.File("l");
  TestImage entity(AppImage(), SetOf({"one", "two"}), SetOf({"att"}));
  ASSERT_TRUE(WriteSignedImage(path, entity).has_value());
  EXPECT_EQ(Kinds(path), (std::vector<std::string>{kImageKind, kSigsKind, kAttsKind}));

  auto view = SignedImageIndex(path).value();
  auto sigs = view->Signatures().value();
  ASSERT_NE(sigs, nullptr);
  auto list = sigs->Get().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->Payload().value(), "two");
  // Layer 1 must carry the annotation of layer 1: a pairing that slipped by one would show "one"
  // here.
  EXPECT_EQ(list[1]->Annotations()->at("n"), "two");
  EXPECT_EQ(list[1]->SignatureBytes().value(), "sig");
  EXPECT_EQ(view->Attestations().value()->Get()->size(), 1u);

  // skopeo (which names images of a layout by tag only) reads each entry
  // from a copy of the layout that lists that entry alone, and checks its
  // blobs while copying it.
  auto idx = ociimage::LayoutPath::FromPath(path)->ImageIndex().value();
  auto m = idx->IndexManifest().value();
  for (size_t i = 0; i < m.Manifests.size(); ++i) {
    const auto& d = m.Manifests[i];
    std::string one = dir.File("entry" + std::to_string(i));
    std::filesystem::copy(path, one, std::filesystem::copy_options::recursive);
    // Narrowing the copied index to a single entry lets skopeo find it without a tag. The blobs of
    // the other entries stay in the copy unlisted.
    ociimage::IndexManifest single;
    single.Manifests = {d};
    ASSERT_TRUE(WriteFileAtomic(one + "/index.json",
                                ociimage::IndexManifest::Describe().Marshal(single), 0644)
                    .has_value());
    auto raw = RunTool("skopeo", {"inspect", "--raw", "oci:" + one});
    ASSERT_TRUE(raw.ok) << raw.err;
    // Compares the manifest byte for byte, because its digest covers the exact bytes and a
    // reformatted manifest would no longer match.
    EXPECT_EQ(raw.out, idx->Image(d.Digest).value()->RawManifest().value());
    auto copy = RunTool("skopeo", {"copy", "oci:" + one, "oci:" + dir.File("copy") + ":x"});
    EXPECT_TRUE(copy.ok) << copy.err;
  }
  for (const auto& e : std::filesystem::directory_iterator(path + "/blobs/sha256")) {
    auto sum = RunTool("sha256sum", {e.path().string()});
    // sha256sum prints 64 hex digits before the file name, and a blob's file name is its digest,
    // so the two must be equal.
    EXPECT_EQ(sum.out.substr(0, 64), e.path().filename().string());
  }
}

TEST(WriteSignedImage, EmptySetSkippedStoredEmptySetWrittenFailingListingRefused) {
  TempDir dir;
  // Neither set has a signature, yet they are treated differently: the empty set leaves no entry,
  // while the stored image without layers gets one. A check on the list's length would lose that
  // difference.
  TestImage with_empty(AppImage(), empty::Signatures(), SetOf({}));
  ASSERT_TRUE(WriteSignedImage(dir.File("a"), with_empty).has_value());
  EXPECT_EQ(Kinds(dir.File("a")), (std::vector<std::string>{kImageKind, kAttsKind}));

  // The set's image is sound and could be written, so the error can come just from the listing
  // made before the append.
  TestImage failing(AppImage(), SetOf({"x"}, true), empty::Signatures());
  auto st = WriteSignedImage(dir.File("b"), failing);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "listing signatures: listing broke");
}

// The second save has no sets, so a signature entry left over from the first would show in Kinds.
// The old payload blob must still be on disk.
TEST(WriteSignedImage, ReplacesIndexKeepsBlobs) {
  TempDir dir;
  std::string path = dir.File("l");
  TestImage entity(AppImage(), SetOf({"one"}), empty::Signatures());
  ASSERT_TRUE(WriteSignedImage(path, entity).has_value());
  auto sig_digest = ociimage::Sha256("one");
  // The extra annotation changes the manifest and so its digest, which makes the second image a
  // different one from the first.
  auto other = ociimage::WithManifestAnnotations(AppImage(), {{"v", "2"}}).value();
  ASSERT_TRUE(WriteSignedImage(path, *signed_::Image(other)).has_value());
  EXPECT_EQ(Kinds(path), std::vector<std::string>{kImageKind});
  EXPECT_TRUE(std::filesystem::exists(path + "/blobs/sha256/" + sig_digest.hex));
}

// The child image must be stored so that the index stays complete, but must not appear as an entry
// beside its parent.
TEST(WriteSignedImageIndex, ChildrenInBlobsNotListed) {
  TempDir dir;
  std::string path = dir.File("l");
  auto child = AppImage();
  auto idx =
      ociimage::AppendManifests(ociimage::EmptyIndex(),
                                {{child, {}, ociimage::Platform{"amd64", "linux", "", {}, "", {}}}})
          .value();
  ASSERT_TRUE(WriteSignedImageIndex(path, *signed_::ImageIndex(idx)).has_value());
  EXPECT_EQ(Kinds(path), std::vector<std::string>{kImageIndexKind});
  EXPECT_TRUE(std::filesystem::exists(path + "/blobs/sha256/" + child->Digest()->hex));
  auto view = SignedImageIndex(path).value();
  // The child is an image but not an entry of this layout, so asking for the image kind finds
  // nothing.
  EXPECT_EQ(view->SignedImage({}).value(), nullptr);
  auto sub = view->SignedIndex({}).value();
  ASSERT_NE(sub, nullptr);
  // A real digest skips the search by kind and finds the child through the index that lists it.
  auto img = sub->SignedImage(child->Digest().value()).value();
  EXPECT_EQ(img->RawManifest().value(), child->RawManifest().value());
  // The child's own sets are empty: only the layout's sets are reached.
  EXPECT_TRUE(img->Signatures().value()->Get()->empty());
}

// Checks both sides of the limit: 1000 layers are read through to the last one, 1001 are refused
// with the count and the maximum in the error.
TEST(LayoutSigs, ThousandLayersReadThousandAndOneRefused) {
  TempDir dir;
  for (int n : {1000, 1001}) {
    // One payload blob listed n times keeps the layout small; the
    // annotations tell the layers apart.
    auto img =
        ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1).value();
    std::vector<ociimage::Addendum> adds;
    auto sig = static_::NewSignature("same", "c2ln").value();
    for (int i = 0; i < n; ++i) adds.push_back({sig, {{"n", std::to_string(i)}}, {}, ""});
    img = ociimage::Append(img, adds).value();
    std::string path = dir.File("l" + std::to_string(n));
    // The listing is empty, so the check made while saving passes for 1001 layers as well and the
    // limit is met when the set is read back.
    TestImage entity(AppImage(),
                     std::make_shared<const StoredSet>(img, std::vector<SignaturePtr>{}),
                     empty::Signatures());
    ASSERT_TRUE(WriteSignedImage(path, entity).has_value());
    auto got = SignedImageIndex(path).value()->Signatures().value()->Get();
    if (n == 1000) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->size(), 1000u);
      EXPECT_EQ((*got)[999]->Payload().value(), "same");
      // The payloads are identical, so the annotation is the proof that index 999 is paired with
      // descriptor 999.
      EXPECT_EQ((*got)[999]->Annotations()->at("n"), "999");
    } else {
      ASSERT_FALSE(got.has_value());
      auto* e = got.error().As<MaxLayersExceeded>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value, 1001);
      EXPECT_EQ(e->maximum, 1000);
    }
  }
}

// Covers two kinds of edited index: a duplicate kind, where manifest order decides, and a digest
// that spells a path in place of hex digits.
TEST(LayoutView, FirstSigsEntryWinsAndHostileDigestsAreRefused) {
  TempDir dir;
  std::string path = dir.File("l");
  TestImage entity(AppImage(), SetOf({"first"}), SetOf({"second"}));
  ASSERT_TRUE(WriteSignedImage(path, entity).has_value());
  // Hand-edit: mark the attestation entry as a second signature set.
  auto raw = ReadFile(path + "/index.json").value();
  // The attestation kind occurs once in this file, so the first match is the entry to change.
  auto pos = raw.find(kAttsKind);
  ASSERT_NE(pos, std::string::npos);
  raw.replace(pos, std::string(kAttsKind).size(), kSigsKind);
  ASSERT_TRUE(WriteFileAtomic(path + "/index.json", raw, 0644).has_value());
  auto list = SignedImageIndex(path).value()->Signatures().value()->Get().value();
  // A size of 1 also shows that the two sets are not merged: "first" is returned and "second" is
  // left out.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->Payload().value(), "first");

  dir.Write(
      "l/index.json",
      R"({"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
      R"("size":2,"digest":"sha256:../../../../etc/passwd","annotations":{"kind":"dev.varnelproject.varnel/sigs"}}]})");
  // Opening the layout must already fail, before a set is asked for and the digest could be used
  // to build a file name.
  EXPECT_FALSE(SignedImageIndex(path).has_value());
}

// The system's own message has to reach the caller, so that a wrong path can be told from a
// damaged layout.
TEST(LayoutView, MissingIndexIsTheFileSystemError) {
  TempDir dir;
  auto v = SignedImageIndex(dir.File("none"));
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace varnel::oci::layout

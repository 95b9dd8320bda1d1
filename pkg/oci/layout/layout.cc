/*
 * Writes a signed entity and its sets as entries of one on-disk index, and reads such an index
 * back as a signed index. Writing appends the entity, then its signatures, then its attestations,
 * each tagged with a kind annotation. Reading goes the other way: FindKind looks for the tag, the
 * entry's digest leads to the image, and layoutSigs turns that image into a list of signatures
 * when Get is called. An absent entry is a null pointer in a successful result, so callers must
 * test for both.
 */
#include "pkg/oci/layout/layout.h"

#include <optional>
#include <utility>

#include "internal/ociimage/layout.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/internal/signature/layer.h"
#include "pkg/oci/signed/signed.h"

namespace varnel::oci::layout {
namespace {

using ociimage::LayoutPath;

// The image is turned into signatures on each Get, so the limit on the number of layers applies
// when the set is listed, not when it is found.
class layoutSigs final : public ForwardImage<oci::Signatures> {
 public:
  using ForwardImage::ForwardImage;

  Result<std::vector<SignaturePtr>> Get() const override { return signature::List(*image()); }
};

// The descriptor of the first entry of that kind; none when there is none.
Result<std::optional<ociimage::Descriptor>> FindKind(const ociimage::Index& index,
                                                     std::string_view kind) {
  auto m = index.IndexManifest();
  if (!m) return Fail(m.error());
  // Manifest order decides between duplicates: with two entries of one kind the first is returned
  // and the second is not reached.
  for (auto& d : m->Manifests) {
    auto it = d.Annotations.find(kKindAnnotation);
    if (it != d.Annotations.end() && it->second == kind) {
      return std::optional<ociimage::Descriptor>(std::move(d));
    }
  }
  return std::optional<ociimage::Descriptor>();
}

class layoutIndex final : public ForwardIndex<oci::SignedImageIndex> {
 public:
  using ForwardIndex::ForwardIndex;

  Result<SignaturesPtr> Signatures() const override { return SetOfKind(kSigsKind); }
  Result<SignaturesPtr> Attestations() const override { return SetOfKind(kAttsKind); }
  Result<FilePtr> Attachment(const std::string&) const override {
    return Fail(Error::New("not yet implemented"));
  }

  // A given digest is looked up directly, without regard to the entry's kind. This is how children
  // of an index are reached, since they carry no kind of their own in what is written here.
  Result<SignedImagePtr> SignedImage(const ociimage::Hash& digest) const override {
    ociimage::Hash h = digest;
    if (h.hex.empty()) {
      auto d = FindKind(*this->index(), kImageKind);
      if (!d) return Fail(d.error());
      if (!*d) return SignedImagePtr();
      h = (*d)->Digest;
    }
    auto img = Image(h);
    if (!img) return Fail(img.error());
    return signed_::Image(std::move(*img));
  }

  Result<SignedImageIndexPtr> SignedIndex(const ociimage::Hash& digest) const override {
    ociimage::Hash h = digest;
    if (h.hex.empty()) {
      auto d = FindKind(*this->index(), kImageIndexKind);
      if (!d) return Fail(d.error());
      if (!*d) return SignedImageIndexPtr();
      h = (*d)->Digest;
    }
    auto idx = ImageIndex(h);
    if (!idx) return Fail(idx.error());
    // The nested index gets the same kind of view, so its sets and its empty-digest lookups search
    // its own manifest, not that of the layout it was found in.
    return SignedImageIndexPtr(std::make_shared<const layoutIndex>(std::move(*idx)));
  }

 private:
  // Shared by both sets, which differ just in the kind they look for. Null means the layout lists
  // no such entry; an entry whose image can't be opened is an error.
  Result<SignaturesPtr> SetOfKind(std::string_view kind) const {
    auto d = FindKind(*this->index(), kind);
    if (!d) return Fail(d.error());
    if (!*d) return SignaturesPtr();
    auto img = Image((*d)->Digest);
    if (!img) return Fail(img.error());
    return SignaturesPtr(std::make_shared<const layoutSigs>(std::move(*img)));
  }
};

// Appends the set unless it is absent or the empty set; a listing that fails
// is reported, so that a broken set is never silently left out of a save.
Status AppendSet(LayoutPath& layout, const SignaturesPtr& set, std::string_view kind,
                 std::string_view name) {
  if (!set || empty::IsEmptySet(*set)) return {};
  // The list itself is thrown away. The call is made for its error, and before AppendImage, so a
  // set that can't be listed gets no index entry.
  if (auto list = set->Get(); !list) return Fail(Errorf("listing {}: {}", name, list.error()));
  if (auto st = layout.AppendImage(*set, {{kKindAnnotation, std::string(kind)}}); !st) {
    return Fail(Errorf("appending {}: {}", name, st.error()));
  }
  return {};
}

// Stops at the first failure, so attestations are not attempted when the signatures could not be
// written.
Status AppendSets(LayoutPath& layout, const SignedEntity& entity) {
  auto sigs = entity.Signatures();
  if (!sigs) return Fail(Errorf("getting signatures: {}", sigs.error()));
  if (auto st = AppendSet(layout, *sigs, kSigsKind, "signatures"); !st) return st;
  auto atts = entity.Attestations();
  if (!atts) return Fail(Error::New("getting atts"));
  return AppendSet(layout, *atts, kAttsKind, "atts");
}

}  // namespace

Status WriteSignedImage(const std::string& path, const SignedImage& image) {
  // Starting from the empty index drops the entries of an earlier save. Without that, a second
  // save to the same path would leave two entries of one kind and FindKind would return the older.
  auto layout = LayoutPath::Write(path, *ociimage::EmptyIndex());
  if (!layout) return Fail(layout.error());
  if (auto st = layout->AppendImage(image, {{kKindAnnotation, kImageKind}}); !st) {
    return Fail(Errorf("appending signed image: {}", st.error()));
  }
  return AppendSets(*layout, image);
}

Status WriteSignedImageIndex(const std::string& path, const oci::SignedImageIndex& idx) {
  auto layout = LayoutPath::Write(path, *ociimage::EmptyIndex());
  if (!layout) return Fail(layout.error());
  if (auto st = layout->AppendIndex(idx, {{kKindAnnotation, kImageIndexKind}}); !st) {
    return Fail(Errorf("appending signed image index: {}", st.error()));
  }
  return AppendSets(*layout, idx);
}

// The view reads the entries of "index.json" as its own manifest, so the saved entity is one entry
// of the returned index, not the index itself.
Result<SignedImageIndexPtr> SignedImageIndex(const std::string& path) {
  auto layout = LayoutPath::FromPath(path);
  if (!layout) return Fail(layout.error());
  auto idx = layout->ImageIndex();
  if (!idx) return Fail(idx.error());
  return SignedImageIndexPtr(std::make_shared<const layoutIndex>(std::move(*idx)));
}

}  // namespace varnel::oci::layout

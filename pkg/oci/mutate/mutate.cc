/*
 * Adds signatures and attestations to entities without changing the entity passed in, and rewrites
 * trees of indexes. Attaching wraps the entity with the new item and its options; the stored set
 * is fetched and combined in dedupeAndReplace when Signatures() or Attestations() is called. That
 * yields the stored set itself or a sigAppender, an image paired with the list it stands for. Map
 * walks an index depth first, hands its nodes to the caller's function and rebuilds the index when
 * a child was dropped or swapped.
 */
#include "pkg/oci/mutate/mutate.h"

#include <map>
#include <utility>
#include <variant>

#include "internal/base/format.h"
#include "internal/ociimage/image.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/settings.h"
#include "pkg/oci/signed/signed.h"

namespace varnel::oci::mutate {
namespace {

using EntityPtr = std::shared_ptr<const SignedEntity>;
using SetSource = std::function<Result<SignaturesPtr>()>;

// ---------------------------------------------------------------- sets

// A signature image built over a stored set: its image operations are the
// new image's, its list the stored list followed by the added signatures.
class sigAppender final : public ForwardImage<oci::Signatures> {
 public:
  sigAppender(ociimage::ImagePtr img, SignaturesPtr base, std::vector<SignaturePtr> sigs)
      : ForwardImage(std::move(img)), base_(std::move(base)), sigs_(std::move(sigs)) {}

  Result<std::vector<SignaturePtr>> Get() const override {
    auto list = base_->Get();
    if (!list) return Fail(list.error());
    // The limit applies to the joined list: with a maximum of 1000, 999 stored and 2 added make
    // 1001 and fail, though each part alone would pass.
    int64_t total = static_cast<int64_t>(list->size() + sigs_.size());
    if (total > kMaxLayers) return Fail(NewMaxLayersExceeded(total, kMaxLayers));
    list->insert(list->end(), sigs_.begin(), sigs_.end());
    return list;
  }

 private:
  SignaturesPtr base_;
  // Empty when the set came from ReplaceSignatures, in which case Get returns the base list as it
  // is.
  std::vector<SignaturePtr> sigs_;
};

// Makes one layer per signature in the given order. The signature serves as the layer itself, and
// its annotations travel beside it because they belong in the manifest, not in the layer's bytes.
// One failing signature fails the whole list.
Result<std::vector<ociimage::Addendum>> LayersOf(const std::vector<SignaturePtr>& sigs) {
  std::vector<ociimage::Addendum> adds;
  adds.reserve(sigs.size());
  for (const auto& sig : sigs) {
    auto ann = sig->Annotations();
    if (!ann) return Fail(ann.error());
    adds.push_back({sig, std::move(*ann), std::nullopt, ""});
  }
  return adds;
}

// Decides what a wrapped entity answers for one of its sets. The checks run in a fixed order: no
// new item, then duplicate, then replace, then append. The stored set is fetched anew on each call
// and the result is not kept, so repeated calls do the work again.
Result<SignaturesPtr> dedupeAndReplace(const SignaturePtr& sig, const SetSource& source,
                                       const SignOpts& so) {
  auto stored = source();
  if (!stored) return Fail(stored.error());
  // Nothing to add for this kind of set, so the stored answer passes through, null included. This
  // is how an entity given a signature still shows its own attestations.
  if (!sig) return stored;
  // A layout that holds no set answers none: the new item starts a set.
  if (!*stored) stored = empty::Signatures();
  if (so.dd) {
    auto found = so.dd->Find(*stored, sig);
    if (!found) return Fail(found.error());
    // A match means the item is already there; the set is returned unchanged and neither replacing
    // nor appending is tried.
    if (*found) return stored;
  }
  if (so.ro) {
    // Replace has already put the new item in the set it returns, so the item is not appended
    // again. so.rct plays no part on this path.
    auto replaced = so.ro->Replace(*stored, sig);
    if (!replaced) return Fail(replaced.error());
    return ReplaceSignatures(*replaced);
  }
  return AppendSignatures(*stored, so.rct, {sig});
}

// Options run in order on one SignOpts, so a later option overrides an earlier one that sets the
// same field.
SignOpts Apply(const std::vector<SignOption>& opts) {
  SignOpts so;
  for (const auto& opt : opts) opt(so);
  return so;
}

// ---------------------------------------------------------------- attached

// What every attached entity holds beside the wrapped entity.
struct Attached {
  // Of sig and att, the helpers below fill one and leave the other null; a null one makes
  // dedupeAndReplace pass the stored set through.
  SignaturePtr sig;
  SignaturePtr att;
  SignOpts so;
  std::map<std::string, FilePtr> attachments;

  Result<SignaturesPtr> Signatures(const SignedEntity& e) const {
    // The source is a callable so that the stored set is fetched, and its error reported, inside
    // dedupeAndReplace. Capturing e by reference works because the lambda is called before this
    // method returns.
    return dedupeAndReplace(
        sig, [&e] { return e.Signatures(); }, so);
  }
  Result<SignaturesPtr> Attestations(const SignedEntity& e) const {
    return dedupeAndReplace(
        att, [&e] { return e.Attestations(); }, so);
  }
  Result<FilePtr> Attachment(const std::string& name) const {
    auto it = attachments.find(name);
    if (it == attachments.end()) return Fail(Errorf("attachment {} not found", Quote(name)));
    return it->second;
  }
};

class signedImage final : public ForwardImage<oci::SignedImage> {
 public:
  signedImage(SignedImagePtr wrapped, Attached a)
      : ForwardImage(wrapped), wrapped_(std::move(wrapped)), a_(std::move(a)) {}
  Result<SignaturesPtr> Signatures() const override { return a_.Signatures(*wrapped_); }
  Result<SignaturesPtr> Attestations() const override { return a_.Attestations(*wrapped_); }
  Result<FilePtr> Attachment(const std::string& name) const override { return a_.Attachment(name); }

 private:
  SignedImagePtr wrapped_;
  Attached a_;
};

class signedImageIndex final : public ForwardIndex<oci::SignedImageIndex> {
 public:
  signedImageIndex(SignedImageIndexPtr wrapped, Attached a)
      : ForwardIndex(wrapped), wrapped_(std::move(wrapped)), a_(std::move(a)) {}
  Result<SignaturesPtr> Signatures() const override { return a_.Signatures(*wrapped_); }
  Result<SignaturesPtr> Attestations() const override { return a_.Attestations(*wrapped_); }
  Result<FilePtr> Attachment(const std::string& name) const override { return a_.Attachment(name); }
  Result<SignedImagePtr> SignedImage(const ociimage::Hash& h) const override {
    // Children come straight from the wrapped index: an item attached to the index is not attached
    // to the images or indexes below it.
    return wrapped_->SignedImage(h);
  }
  Result<SignedImageIndexPtr> SignedIndex(const ociimage::Hash& h) const override {
    return wrapped_->SignedIndex(h);
  }

 private:
  SignedImageIndexPtr wrapped_;
  Attached a_;
};

// For entities that are neither an image nor an index. A digest is the one thing it can forward,
// so there is no ForwardImage or ForwardIndex base.
class signedUnknown final : public SignedEntity {
 public:
  signedUnknown(EntityPtr wrapped, Attached a) : wrapped_(std::move(wrapped)), a_(std::move(a)) {}
  Result<SignaturesPtr> Signatures() const override { return a_.Signatures(*wrapped_); }
  Result<SignaturesPtr> Attestations() const override { return a_.Attestations(*wrapped_); }
  Result<FilePtr> Attachment(const std::string& name) const override { return a_.Attachment(name); }
  Result<ociimage::Hash> Digest() const override { return wrapped_->Digest(); }

 private:
  EntityPtr wrapped_;
  Attached a_;
};

Attached SigAttached(SignaturePtr sig, const std::vector<SignOption>& opts) {
  return Attached{std::move(sig), nullptr, Apply(opts), {}};
}
Attached AttAttached(SignaturePtr att, const std::vector<SignOption>& opts) {
  return Attached{nullptr, std::move(att), Apply(opts), {}};
}

// Picks the wrapper by the run-time type, so the result can still be cast to an image or an index.
// Without that, Map and other callers that cast would lose the entity's content. A failed cast
// leaves se as it was for the next attempt.
EntityPtr AttachToEntity(EntityPtr se, Attached a) {
  if (auto img = std::dynamic_pointer_cast<const oci::SignedImage>(se)) {
    return std::make_shared<const signedImage>(std::move(img), std::move(a));
  }
  if (auto idx = std::dynamic_pointer_cast<const oci::SignedImageIndex>(se)) {
    return std::make_shared<const signedImageIndex>(std::move(idx), std::move(a));
  }
  return std::make_shared<const signedUnknown>(std::move(se), std::move(a));
}

}  // namespace

SignOption WithDupeDetector(std::shared_ptr<const DupeDetector> dd) {
  // The lambda copies the pointer into so instead of moving it, so the same option can be applied
  // to several entities.
  return [dd = std::move(dd)](SignOpts& so) { so.dd = dd; };
}
SignOption WithReplaceOp(std::shared_ptr<const ReplaceOp> ro) {
  return [ro = std::move(ro)](SignOpts& so) { so.ro = ro; };
}
SignOption WithRecordCreationTimestamp(bool rct) {
  return [rct](SignOpts& so) { so.rct = rct; };
}

// No set is read here. An error in fetching or combining the sets appears later, when the returned
// entity is asked for them.
EntityPtr AttachSignatureToEntity(EntityPtr se, SignaturePtr sig,
                                  const std::vector<SignOption>& opts) {
  return AttachToEntity(std::move(se), SigAttached(std::move(sig), opts));
}
EntityPtr AttachAttestationToEntity(EntityPtr se, SignaturePtr att,
                                    const std::vector<SignOption>& opts) {
  return AttachToEntity(std::move(se), AttAttached(std::move(att), opts));
}

// The static type is already known, so this builds the wrapper directly and keeps the image type
// in the result, where the entity version would need a cast.
SignedImagePtr AttachSignatureToImage(SignedImagePtr si, SignaturePtr sig,
                                      const std::vector<SignOption>& opts) {
  return std::make_shared<const signedImage>(std::move(si), SigAttached(std::move(sig), opts));
}
SignedImagePtr AttachAttestationToImage(SignedImagePtr si, SignaturePtr att,
                                        const std::vector<SignOption>& opts) {
  return std::make_shared<const signedImage>(std::move(si), AttAttached(std::move(att), opts));
}
SignedImageIndexPtr AttachSignatureToImageIndex(SignedImageIndexPtr sii, SignaturePtr sig,
                                                const std::vector<SignOption>& opts) {
  return std::make_shared<const signedImageIndex>(std::move(sii),
                                                  SigAttached(std::move(sig), opts));
}
SignedImageIndexPtr AttachAttestationToImageIndex(SignedImageIndexPtr sii, SignaturePtr att,
                                                  const std::vector<SignOption>& opts) {
  return std::make_shared<const signedImageIndex>(std::move(sii),
                                                  AttAttached(std::move(att), opts));
}
EntityPtr AttachSignatureToUnknown(EntityPtr se, SignaturePtr sig,
                                   const std::vector<SignOption>& opts) {
  return std::make_shared<const signedUnknown>(std::move(se), SigAttached(std::move(sig), opts));
}
EntityPtr AttachAttestationToUnknown(EntityPtr se, SignaturePtr att,
                                     const std::vector<SignOption>& opts) {
  return std::make_shared<const signedUnknown>(std::move(se), AttAttached(std::move(att), opts));
}

// Builds the new image and its list side by side: the image is the base image with added layers,
// the list is the base list with the same signatures in the same order. The two must agree,
// because a layer's position ties it to its signature.
Result<SignaturesPtr> AppendSignatures(const SignaturesPtr& base, bool rct,
                                       const std::vector<SignaturePtr>& sigs) {
  auto adds = LayersOf(sigs);
  if (!adds) return Fail(adds.error());
  auto img = ociimage::Append(base, *adds);
  if (!img) return Fail(img.error());
  // Done after the append, on the finished image. With the flag off the step is skipped and no
  // time is asked for.
  if (rct) {
    auto t = Now();
    if (!t) return Fail(t.error());
    img = ociimage::WithCreatedAt(*img, *t);
    if (!img) return Fail(img.error());
  }
  return SignaturesPtr(std::make_shared<const sigAppender>(std::move(*img), base, sigs));
}

// Lays the listed signatures out as layers on the empty set, so layers of an earlier image that
// are no longer in the list don't carry over. With A and B stored and a list of just B, the image
// gets one layer.
Result<SignaturesPtr> ReplaceSignatures(const SignaturesPtr& set) {
  auto list = set->Get();
  if (!list) return Fail(list.error());
  auto adds = LayersOf(*list);
  if (!adds) return Fail(adds.error());
  auto img = ociimage::Append(empty::Signatures(), *adds);
  if (!img) return Fail(img.error());
  // The list is taken from the set itself and nothing is added; passing the signatures as
  // additions too would show each of them twice.
  return SignaturesPtr(
      std::make_shared<const sigAppender>(std::move(*img), set, std::vector<SignaturePtr>{}));
}

// ---------------------------------------------------------------- Map

namespace {

// The address of this object is the key of the pass marker.
const char kPassKey = 0;

// The marker is stored as a shared const std::string, and MapPass casts back to that exact type,
// so the two must change together.
Context WithPass(const Context& ctx, const char* pass) {
  return ctx.WithValue(&kPassKey, std::make_shared<const std::string>(pass));
}

// The entity a SkipChildren error hands back.
struct SkippedEntity : ErrorDetail {
  explicit SkippedEntity(EntityPtr e) : entity(std::move(e)) {}
  EntityPtr entity;
};

struct IndexAddendum {
  EntityPtr add;  // a SignedImage or a SignedImageIndex
  ociimage::IndexAddendum entry;
};

// The index a rebuild yields. It answers the children it was given; it
// has no signatures, attestations or attachments of its own.
class indexWrapper final : public ForwardIndex<oci::SignedImageIndex> {
 public:
  // In Map, rebuilt is the index with its entries and ogbase is the bare index from before they
  // were appended.
  indexWrapper(ociimage::IndexPtr rebuilt, ociimage::IndexPtr ogbase,
               std::vector<IndexAddendum> addendum)
      : ForwardIndex(std::move(rebuilt)),
        ogbase_(std::move(ogbase)),
        addendum_(std::move(addendum)) {}

  // The rebuilt index has a new digest, so signatures of the index it replaces are not carried
  // over.
  Result<SignaturesPtr> Signatures() const override { return empty::Signatures(); }
  Result<SignaturesPtr> Attestations() const override { return empty::Signatures(); }
  Result<FilePtr> Attachment(const std::string&) const override {
    return Fail(Error::New("unimplemented"));
  }
  Result<SignedImagePtr> SignedImage(const ociimage::Hash& h) const override {
    // Children are matched by digest among the mapped entities first. This returns the very object
    // the caller's function gave, with whatever was attached to it, instead of a plain image read
    // from the index.
    for (const auto& a : addendum_) {
      auto img = std::dynamic_pointer_cast<const oci::SignedImage>(a.add);
      if (!img) continue;
      auto d = img->Digest();
      if (!d) return Fail(d.error());
      if (*d == h) return img;
    }
    if (auto sii = std::dynamic_pointer_cast<const oci::SignedImageIndex>(ogbase_)) {
      return sii->SignedImage(h);
    }
    // A plain index can't answer with signed entities, so the image it finds is wrapped as one.
    auto img = ogbase_->Image(h);
    if (!img) return Fail(img.error());
    return signed_::Image(std::move(*img));
  }
  Result<SignedImageIndexPtr> SignedIndex(const ociimage::Hash& h) const override {
    for (const auto& a : addendum_) {
      auto idx = std::dynamic_pointer_cast<const oci::SignedImageIndex>(a.add);
      if (!idx) continue;
      auto d = idx->Digest();
      if (!d) return Fail(d.error());
      if (*d == h) return idx;
    }
    if (auto sii = std::dynamic_pointer_cast<const oci::SignedImageIndex>(ogbase_)) {
      return sii->SignedIndex(h);
    }
    auto idx = ogbase_->ImageIndex(h);
    if (!idx) return Fail(idx.error());
    return signed_::ImageIndex(std::move(*idx));
  }

 private:
  ociimage::IndexPtr ogbase_;
  std::vector<IndexAddendum> addendum_;
};

}  // namespace

// One shared object, so that errors made by SkipChildren can be recognised with Is().
const Error& ErrSkipChildren() {
  static const Error e = Error::Sentinel("skip child entities");
  return e;
}

// Carries two things: the sentinel as a cause, which Map tests with Is(), and the entity as the
// typed detail, which Map takes out with As().
Error SkipChildren(EntityPtr entity) {
  return Error::Typed(ErrSkipChildren().message(),
                      std::make_shared<const SkippedEntity>(std::move(entity)),
                      {ErrSkipChildren()});
}

// Empty for a context without a marker. Map passes the caller's context unchanged for images found
// inside an index, so they normally see the empty string here.
std::string MapPass(const Context& ctx) {
  auto v = ctx.Value(&kPassKey);
  return v ? *static_cast<const std::string*>(v.get()) : std::string();
}

// For an index with images A and B where fn drops B, the calls are fn(index) in the "before" pass,
// fn(A), fn(B), then fn(rebuilt index with A) in the "after" pass. If nothing changes, the last
// call is not made. A nested index goes through the same steps before its parent is rebuilt.
Result<EntityPtr> Map(const Context& ctx, EntityPtr entity, const MapFunc& fn) {
  auto top = fn(WithPass(ctx, "before"), entity);
  if (!top) {
    if (top.error().Is(ErrSkipChildren())) {
      const auto* skipped = top.error().As<SkippedEntity>();
      // The bare sentinel carries no entity and gives null, which a parent index treats like a
      // dropped child.
      return skipped ? skipped->entity : EntityPtr{};
    }
    return Fail(top.error());
  }
  if (!*top) return EntityPtr{};
  // The walk goes on with what fn returned, not with what was passed in, so fn can swap the index
  // before its children are visited. Anything that is not an index ends here.
  auto sii = std::dynamic_pointer_cast<const oci::SignedImageIndex>(*top);
  if (!sii) return *top;

  auto im = sii->IndexManifest();
  if (!im) return Fail(im.error());
  bool changed = false;
  std::vector<IndexAddendum> adds;
  for (const auto& desc : im->Manifests) {
    Result<EntityPtr> mapped = EntityPtr{};
    EntityPtr child;
    if (ociimage::IsIndexMediaType(desc.MediaType)) {
      auto ci = sii->SignedIndex(desc.Digest);
      if (!ci) return Fail(ci.error());
      if (!*ci) return Fail(Errorf("no index {} in the index", desc.Digest.String()));
      child = *ci;
      // Recursion gives the child index its own two passes, so what comes back is already rebuilt
      // if something below it changed.
      mapped = Map(ctx, child, fn);
    } else if (ociimage::IsImageMediaType(desc.MediaType)) {
      auto ci = sii->SignedImage(desc.Digest);
      if (!ci) return Fail(ci.error());
      if (!*ci) return Fail(Errorf("no image {} in the index", desc.Digest.String()));
      child = *ci;
      mapped = fn(ctx, child);
    } else {
      // An entry of an unknown type stops the walk. Skipping it would drop it silently from a
      // rebuilt index.
      return Fail(Errorf("unknown mime type: {}", desc.MediaType));
    }
    if (!mapped) return Fail(mapped.error());
    if (!*mapped) {
      // Leaving the child out of adds is what removes it, and the flag makes sure the index is
      // rebuilt even if the other children stayed the same.
      changed = true;
      continue;
    }
    // Compares pointers, not content: returning the same object means unchanged, while a new
    // wrapper counts as a change even when its digest is equal.
    if (*mapped != child) changed = true;
    IndexAddendum a;
    a.add = *mapped;
    if (auto img = std::dynamic_pointer_cast<const oci::SignedImage>(*mapped)) {
      a.entry.Add = ociimage::ImagePtr(img);
    } else if (auto idx = std::dynamic_pointer_cast<const oci::SignedImageIndex>(*mapped)) {
      a.entry.Add = ociimage::IndexPtr(idx);
    } else {
      // The entry can hold just an image or an index, so a replacement of another type can't be
      // listed.
      return Fail(Errorf("entity for {} is neither an image nor an index", desc.Digest.String()));
    }
    // Annotations and platform belong to the entry in the parent and would be lost with a new
    // child. Digest and size are not copied, since they describe the old child.
    a.entry.Annotations = desc.Annotations;
    a.entry.Platform = desc.Platform;
    adds.push_back(std::move(a));
  }
  // Returning the index untouched keeps its exact bytes and so its digest, and with that the
  // signatures made over it.
  if (!changed) return *top;

  // The new index starts empty and takes over the media type and annotations of the walked one, so
  // just the list of children differs. If the children were all dropped, an index without entries
  // is still built.
  auto base = ociimage::WithIndexMediaType(ociimage::EmptyIndex(), im->MediaType);
  if (!base) return Fail(base.error());
  base = ociimage::WithIndexAnnotations(*base, im->Annotations);
  if (!base) return Fail(base.error());
  std::vector<ociimage::IndexAddendum> entries;
  entries.reserve(adds.size());
  for (const auto& a : adds) entries.push_back(a.entry);
  auto rebuilt = ociimage::AppendManifests(*base, entries);
  if (!rebuilt) return Fail(rebuilt.error());
  // The wrapper gets the empty base and not the walked index, so a dropped child can't be found
  // again through the old one. adds is moved here, after its entries were copied out above.
  EntityPtr wrapper =
      std::make_shared<const indexWrapper>(std::move(*rebuilt), *base, std::move(adds));
  // This result is final: fn may replace or drop the rebuilt index, and its children are not
  // walked a second time.
  return fn(WithPass(ctx, "after"), wrapper);
}

}  // namespace varnel::oci::mutate

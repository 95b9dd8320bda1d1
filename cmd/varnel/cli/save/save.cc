/*
 * Resolves the image name to a digest once, then writes each referrer that has an artifact type
 * into the layout directory, and last the entity itself, as an image or as an index. The registry
 * reads all use the store options built first and the digest found by the first of them. An error
 * from one of those reads gets a prefix that names its step, while an error from the layout writer
 * is passed on unchanged.
 */
#include "cmd/varnel/cli/save/save.h"

#include <memory>

#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/registry/registry.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::save {

Status SaveCmd(const Context& ctx, const options::SaveOptions& opts, const std::string& image_ref) {
  const registry::NameOptions names = storeopts::ReferenceNameOptions(opts.Registry);
  auto store = storeopts::StoreOptions(ctx, opts.Registry, names);
  if (!store) return Fail(Errorf("constructing client options: {}", store.error()));
  auto ref = registry::ParseReference(image_ref, names);
  if (!ref) return Fail(Errorf("parsing image name {}: {}", image_ref, ref.error()));

  auto digest_ref = oci::remote::ResolveDigest(*ref, *store);
  if (!digest_ref) return Fail(Errorf("resolving digest: {}", digest_ref.error()));

  auto index = oci::remote::Referrers(*digest_ref, "", *store);
  if (!index) return Fail(Errorf("getting referrers: {}", index.error()));
  for (const ociimage::Descriptor& d : index->Manifests) {
    // A descriptor without an artifact type is passed over: it is not fetched here and is no
    // error.
    if (d.ArtifactType.empty()) continue;
    auto referrer = oci::remote::SignedImage(
        registry::DigestReference(digest_ref->repository, d.Digest), *store);
    if (!referrer) return Fail(Errorf("getting signed image: {}", referrer.error()));
    if (auto st = oci::layout::WriteSignedImage(opts.Directory, **referrer); !st) return st;
  }

  // The entity is read at the digest resolved above, so that what is saved
  // is the image whose referrers were saved, even if the tag moved since.
  auto entity = oci::remote::SignedEntity(*digest_ref, *store);
  if (!entity) return Fail(Errorf("signed entity: {}", entity.error()));
  // The cast gives null when the entity is of the other kind, so an index falls through to the
  // second test and anything else to the error at the end.
  if (auto image = std::dynamic_pointer_cast<const oci::SignedImage>(*entity)) {
    return oci::layout::WriteSignedImage(opts.Directory, *image);
  }
  if (auto idx = std::dynamic_pointer_cast<const oci::SignedImageIndex>(*entity)) {
    return oci::layout::WriteSignedImageIndex(opts.Directory, *idx);
  }
  return Fail(Error::New("unknown signed entity"));
}

}  // namespace varnel::save

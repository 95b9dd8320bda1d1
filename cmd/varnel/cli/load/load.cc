#include "cmd/varnel/cli/load/load.h"

#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/registry/registry.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::load {

Status LoadCmd(const Context& ctx, const options::LoadOptions& opts, const std::string& image_ref) {
  // Plain http only where the user allowed it; the pushes read the
  // destination again with the same options.
  const registry::NameOptions names = storeopts::ReferenceNameOptions(opts.Registry);
  auto ref = registry::ParseReference(image_ref, names);
  if (!ref) return Fail(Errorf("parsing image name {}: {}", image_ref, ref.error()));

  auto saved = oci::layout::SignedImageIndex(opts.Directory);
  if (!saved) return Fail(Errorf("signed image index: {}", saved.error()));

  auto store = storeopts::StoreOptions(ctx, opts.Registry, names);
  if (!store) return Fail(store.error());
  return oci::remote::WriteSignedImageIndexImages(*ref, **saved, opts.Directory, *store);
}

}  // namespace varnel::load

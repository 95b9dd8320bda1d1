/*
 * Works out where the store keeps one kind of attachment for an image and prints that reference.
 * MungeCmd parses the image and builds the store options with the same name options, then lets the
 * type pick the tag function.
 */
#include "cmd/varnel/cli/triangulate/triangulate.h"

#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/ui/messages.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::triangulate {

Status MungeCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                const std::string& type, const std::string& image) {
  const registry::NameOptions names = storeopts::ReferenceNameOptions(regOpts);
  auto ref = registry::ParseReference(image, names);
  if (!ref) return Fail(ref.error());
  auto opts = storeopts::StoreOptions(ctx, regOpts, names);
  if (!opts) return Fail(Errorf("constructing client options: {}", opts.error()));

  // Starting from the failure means a type that matches no branch below ends as the "unknown
  // attachment type" error.
  Result<registry::Reference> tag = Fail(Errorf("unknown attachment type {}", type));
  std::string separator = ":";
  if (type == "signature") {
    tag = oci::remote::SignatureTag(*ref, *opts);
  } else if (type == "attestation") {
    tag = oci::remote::AttestationTag(*ref, *opts);
  } else if (type == "sbom") {
    ui::Infof(ctx, "{}", options::SBOMDeprecationWarning());
    tag = oci::remote::SBOMTag(*ref, *opts);
  } else if (type == "digest") {
    tag = oci::remote::DigestTag(*ref, *opts);
    // A digest is joined to its repository with "@", where the tags take ":".
    separator = "@";
  }
  if (!tag) return Fail(tag.error());
  ui::Printf(ctx, "{}{}{}\n", tag->repository.String(), separator, tag->tag);
  return {};
}

}  // namespace varnel::triangulate

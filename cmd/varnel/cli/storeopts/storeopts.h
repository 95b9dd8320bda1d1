// How the registry commands (clean, tree, save, load) read the image
// reference they are given and reach the signature store: plain http is
// allowed where the user allowed it with either --allow-http-registry or
// --allow-insecure-registry, and then for the VARNEL_REPOSITORY target as
// well, since it is spoken to over the same connection settings.
#pragma once

#include <vector>

#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/registry/registry.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::storeopts {

// The reference-parsing options of the registry commands.
registry::NameOptions ReferenceNameOptions(const options::RegistryOptions& ro);

// ClientOpts of `ro`, with these name options for every reference the store
// reads again, and a VARNEL_REPOSITORY target reached the same way. Fails
// only as ClientOpts does.
Result<std::vector<oci::remote::Option>> StoreOptions(const Context& ctx,
                                                      const options::RegistryOptions& ro,
                                                      const registry::NameOptions& names);

}  // namespace varnel::storeopts

/*
 * Carries the permission for plain http from the registry flags to the signature store: the names
 * from ReferenceNameOptions are meant to be passed on to StoreOptions.
 */
#include "cmd/varnel/cli/storeopts/storeopts.h"

namespace varnel::storeopts {

registry::NameOptions ReferenceNameOptions(const options::RegistryOptions& ro) {
  registry::NameOptions names = ro.NameOptions();
  // The flag can only add permission; a true value from NameOptions stays true.
  names.insecure = names.insecure || ro.AllowInsecure;
  return names;
}

Result<std::vector<oci::remote::Option>> StoreOptions(const Context& ctx,
                                                      const options::RegistryOptions& ro,
                                                      const registry::NameOptions& names) {
  auto opts = ro.ClientOpts(ctx);
  if (!opts) return Fail(opts.error());
  opts->push_back(oci::remote::WithNameOptions(names));
  // Only a target the environment named is set over an empty repository.
  registry::Repository target = oci::remote::MakeOptions({}, *opts).TargetRepository;
  // An empty path means no target was set, and one already marked insecure needs no second option.
  if (!target.path.empty() && names.insecure && !target.registry.insecure) {
    target.registry.insecure = true;
    opts->push_back(oci::remote::WithTargetRepository(target));
  }
  return opts;
}

}  // namespace varnel::storeopts

// The ordered registry of identity-token providers. The process-wide
// registry holds the seven built-in providers in the order they are tried:
// "envvar", "filesystem", "github-actions", "spiffe",
// "google-workload-identity", "google-impersonate", "buildkite-agent".
//
// Every operation holds the registry's lock for its whole run, including
// the calls into the providers, so registry calls never overlap.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/providers/interface.h"

namespace varnel::providers {

struct ProviderEntry {
  std::string Name;
  std::shared_ptr<const Interface> Provider;
};

class Registry {
 public:
  // Appends a provider. A name already registered is a programming error and
  // stops the program ("duplicate provider for name ...").
  void Register(const std::string& name, std::shared_ptr<const Interface> provider);

  // True as soon as one provider, asked in order, is enabled.
  bool Enabled(const Context& ctx) const;

  // The token of the first enabled provider whose Provide succeeds; when all
  // enabled ones failed, the last one's result. Fails with "no providers are
  // enabled, check providers.Enabled() before providers.Provide()" when none
  // is enabled.
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const;

  // The provider registered under exactly `name` (its Enabled is not asked);
  // "<name> is not a valid provider" otherwise.
  Result<std::shared_ptr<const Interface>> ProvideFrom(const Context& ctx,
                                                       const std::string& name) const;

  // The entries in registration order.
  std::vector<ProviderEntry> Providers() const;

 private:
  mutable std::mutex mu_;
  std::vector<ProviderEntry> entries_;
};

// The process-wide registry with the built-in providers, filled on first use.
Registry& DefaultRegistry();

// The same operations on the process-wide registry.
void Register(const std::string& name, std::shared_ptr<const Interface> provider);
bool Enabled(const Context& ctx);
Result<std::string> Provide(const Context& ctx, const std::string& audience);
Result<std::shared_ptr<const Interface>> ProvideFrom(const Context& ctx, const std::string& name);
std::vector<ProviderEntry> Providers();

}  // namespace varnel::providers

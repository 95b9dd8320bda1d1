/*
 * Keeps a list of named token providers and walks it front to back, both to tell whether a token
 * can be had and to fetch one. Registration only appends, so the order of Register calls is the
 * order of trial. The free functions at the end forward to one shared instance, which is filled
 * the first time it is asked for. Providers are called with the mutex held, and std::mutex is not
 * recursive, so a provider must not call back into the registry that holds it.
 */
#include "pkg/providers/registry.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/ui/messages.h"
#include "pkg/providers/buildkite.h"
#include "pkg/providers/envvar.h"
#include "pkg/providers/filesystem.h"
#include "pkg/providers/github.h"
#include "pkg/providers/google.h"
#include "pkg/providers/spiffe.h"

namespace varnel::providers {
namespace {

// typeid on a reference to a polymorphic object gives the type of the object itself, so the result
// names the concrete provider and not Interface. If demangling fails, the mangled name is used.
std::string TypeName(const Interface& p) {
  const char* mangled = typeid(p).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && demangled != nullptr ? demangled : mangled;
  // __cxa_demangle allocates its result with malloc. The copy in out is made before this, and free
  // accepts the null of a failed call.
  std::free(demangled);
  return "*" + out;
}

}  // namespace

void Registry::Register(const std::string& name, std::shared_ptr<const Interface> provider) {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    if (e.Name == name) {
      std::string msg = fmt::format("duplicate provider for name {}, {} and {}", Quote(name),
                                    TypeName(*e.Provider), TypeName(*provider));
      ui::Infof(Context::Background(), "{}", msg);
      std::abort();  // registering a provider twice is a bug in the tool
    }
  }
  entries_.push_back({name, std::move(provider)});
}

bool Registry::Enabled(const Context& ctx) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    if (e.Provider->Enabled(ctx)) return true;
  }
  return false;
}

Result<std::string> Registry::Provide(const Context& ctx, const std::string& audience) const {
  std::lock_guard lock(mu_);
  // Stays unset until an enabled provider has been asked, which keeps "none enabled" apart from
  // "all failed".
  std::optional<Result<std::string>> last;
  for (const auto& e : entries_) {
    if (!e.Provider->Enabled(ctx)) continue;
    last = e.Provider->Provide(ctx, audience);
    if (last->has_value()) return *last;
  }
  if (last) return *last;
  return Fail(Error::New("no providers are enabled, check providers.Enabled() before "
                         "providers.Provide()"));
}

Result<std::shared_ptr<const Interface>> Registry::ProvideFrom(const Context&,
                                                               const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    // The caller gets shared ownership, so the provider stays usable after the lock is released.
    if (e.Name == name) return e.Provider;
  }
  return Fail(Errorf("{} is not a valid provider", name));
}

std::vector<ProviderEntry> Registry::Providers() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers can iterate without the lock, and later registrations do not appear
  // in it.
  return entries_;
}

Registry& DefaultRegistry() {
  // The instance is never deleted, so it can still be used while other static objects are
  // destroyed at exit. The lambda registers on r directly: the free Register would call
  // DefaultRegistry again while this static is still being initialized.
  static Registry* registry = [] {
    auto* r = new Registry();
    r->Register("envvar", std::make_shared<EnvVar>());
    r->Register("filesystem", std::make_shared<Filesystem>());
    r->Register("github-actions", std::make_shared<GithubActions>());
    r->Register("spiffe", std::make_shared<Spiffe>());
    r->Register("google-workload-identity", std::make_shared<GoogleWorkloadIdentity>());
    r->Register("google-impersonate", std::make_shared<GoogleImpersonate>());
    r->Register("buildkite-agent", std::make_shared<BuildkiteAgent>());
    return r;
  }();
  return *registry;
}

// The built-in providers are already in place when this appends, so a provider added here is tried
// after them, and reusing a name such as "envvar" aborts.
void Register(const std::string& name, std::shared_ptr<const Interface> provider) {
  DefaultRegistry().Register(name, std::move(provider));
}
bool Enabled(const Context& ctx) { return DefaultRegistry().Enabled(ctx); }
Result<std::string> Provide(const Context& ctx, const std::string& audience) {
  return DefaultRegistry().Provide(ctx, audience);
}
Result<std::shared_ptr<const Interface>> ProvideFrom(const Context& ctx, const std::string& name) {
  return DefaultRegistry().ProvideFrom(ctx, name);
}
std::vector<ProviderEntry> Providers() { return DefaultRegistry().Providers(); }

}  // namespace varnel::providers

/*
 * Asks each registered identity-token provider whether it is enabled in this context and hands
 * `out` one formatted line per provider.
 */
#include "cmd/varnel/cli/debug/debug.h"

#include <fmt/format.h>

#include "pkg/providers/registry.h"

namespace varnel::debug {

Status ProviderCmd(const Context& ctx, const std::function<void(std::string_view)>& out) {
  for (const providers::ProviderEntry& p : providers::Providers()) {
    out(fmt::format("{}: {}\n", p.Name, p.Provider->Enabled(ctx)));
  }
  return {};
}

}  // namespace varnel::debug

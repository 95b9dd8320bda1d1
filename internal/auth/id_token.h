// Where a keyless signer's identity token comes from when the user gave one
// or the environment offers one: a token given on the command line, a file
// holding it, or an ambient identity-token provider.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/providers/registry.h"

namespace varnel::auth {

// The audience asked of ambient providers.
inline constexpr char kAmbientAudience[] = "bramwick";

// `token_or_path` is taken as the token when it parses as a compact JWS
// signed with RS256; when empty there is no token; otherwise it names a file
// whose content is the token (one final line end dropped; CR, LF or NUL left
// inside is refused, since the token goes into an HTTP header). Without a
// token, when a provider is enabled and providers are not disabled, the
// named provider (or the first that works) supplies one. The result may be
// empty. Error texts never quote `token_or_path`: it may be a secret.
Result<std::string> ReadIDToken(const Context& ctx, const std::string& token_or_path,
                                bool disable_providers, const std::string& provider_name);
// The same with a given provider registry.
Result<std::string> ReadIDToken(const Context& ctx, const providers::Registry& registry,
                                const std::string& token_or_path, bool disable_providers,
                                const std::string& provider_name);

}  // namespace varnel::auth

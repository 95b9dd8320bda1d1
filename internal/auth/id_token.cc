/*
 * Finds an identity token, first in the caller's text, which may be the token itself or a path to
 * it, and then from the ambient providers. The shorter overload fills in the default registry; the
 * other one does the work. With no source to ask, the result is an empty string and not an error,
 * so callers must test for it.
 */
#include "internal/auth/id_token.h"

#include "pkg/providers/filesystem.h"
#include "signing/pkg/oauthflow/jose.h"

namespace varnel::auth {

Result<std::string> ReadIDToken(const Context& ctx, const std::string& token_or_path,
                                bool disable_providers, const std::string& provider_name) {
  return ReadIDToken(ctx, providers::DefaultRegistry(), token_or_path, disable_providers,
                     provider_name);
}

Result<std::string> ReadIDToken(const Context& ctx, const providers::Registry& registry,
                                const std::string& token_or_path, bool disable_providers,
                                const std::string& provider_name) {
  static constexpr std::string_view kRS256[] = {"RS256"};
  std::string token;
  if (!token_or_path.empty()) {
    // Text that does not parse as a compact JWS with RS256 is taken as a path, so a token signed
    // with ES256 would be looked up as a file.
    if (oauthflow::ParseCompactJws(token_or_path, kRS256)) {
      token = token_or_path;
    } else {
      auto content = providers::ReadTokenFile(token_or_path);
      if (!content) return Fail(Errorf("getting id token: {}", content.error()));
      token = std::move(*content);
    }
  }

  if (token.empty() && registry.Enabled(ctx) && !disable_providers) {
    Result<std::string> provided = std::string();
    if (!provider_name.empty()) {
      auto p = registry.ProvideFrom(ctx, provider_name);
      if (!p) return Fail(Errorf("getting provider: {}", p.error()));
      provided = (*p)->Provide(ctx, kAmbientAudience);
    } else {
      provided = registry.Provide(ctx, kAmbientAudience);
    }
    if (!provided) return Fail(Errorf("fetching ambient OIDC credentials: {}", provided.error()));
    token = std::move(*provided);
  }
  return token;
}

}  // namespace varnel::auth

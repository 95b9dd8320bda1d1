/*
 * Takes the subject from the given token's payload and returns it beside the unchanged token text.
 */
#include "signing/pkg/oauthflow/static_token.h"

#include "signing/pkg/oauthflow/claims.h"
#include "signing/pkg/oauthflow/jose.h"

namespace varnel::oauthflow {

Result<OIDCIDToken> StaticTokenGetter::GetIDToken(const Context&, const Provider*,
                                                  const OAuthConfig&) const {
  // A token that cannot be parsed under the allowed algorithms fails before its claims are read.
  auto jws = ParseCompactJws(RawToken, kAllowedSignatureAlgorithms);
  if (!jws) return Fail(jws.error());
  auto subject = SubjectFromUnverifiedToken(jws->payload);
  if (!subject) return Fail(subject.error());
  return OIDCIDToken{RawToken, *subject};
}

}  // namespace varnel::oauthflow

// The identity an identity token names: its verified e-mail address, or
// else its subject.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "signing/pkg/oauthflow/provider.h"

namespace varnel::oauthflow {

// A boolean written as true, "true", "True", false, "false" or "False";
// anything else fails with "invalid value for boolean".
Result<bool> StringAsBool(const JsonValue& value);

// The subject rule over a claims object: a non-empty "email" when
// "email_verified" is true (else "not verified by identity provider"), else
// a non-empty "sub", else "no subject found in claims". A JSON error is
// returned as it is.
Result<std::string> SubjectFromUnverifiedToken(std::string_view claims_json);

// The same rule over a verified token ("oidc: claims not set" without claims).
Result<std::string> SubjectFromToken(const VerifiedIDToken& token);

}  // namespace varnel::oauthflow

// Google Cloud default credentials, as the Google providers use them: the
// credentials file named by GOOGLE_APPLICATION_CREDENTIALS when it is set,
// else the Compute Engine instance's own service account (metadata server).
//
// File forms read:
// - "service_account": a JWT assertion signed (RS256) with the file's
//   private key is exchanged at the file's token_uri, for an access token
//   or, with a target audience, directly for an ID token;
// - "external_account": a subject token read from a file or fetched from a
//   URL (text, or a member of a JSON object) is exchanged at the file's STS
//   token_url for a federated access token, which is then traded for the
//   access token of service_account_impersonation_url when the file names
//   one.
// Every endpoint is the one the file names, so tests point them at loopback.
// An answer outside 2xx is an error that carries the status and the answer.
// The private key and tokens never reach an error text.
#pragma once

#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/json/json.h"

namespace varnel::providers {

struct GoogleEndpoints;

// The parsed credentials file, or nullopt when GOOGLE_APPLICATION_CREDENTIALS
// is unset or empty.
Result<std::optional<JsonValue>> LoadGoogleCredentialsFile();

// An OAuth access token of the default credentials (cloud-platform scope).
Result<std::string> GoogleAccessToken(const Context& ctx, const GoogleEndpoints& endpoints);

// An ID token for `audience` of the default credentials, with the e-mail
// claim. An external account can only make one through the service account
// it impersonates.
Result<std::string> GoogleIdToken(const Context& ctx, const GoogleEndpoints& endpoints,
                                  const std::string& audience);

// generateIdToken of the IAM credentials API at `url` (the full
// ".../serviceAccounts/<account>:generateIdToken" address), authorised by
// `access_token`.
Result<std::string> GenerateIdToken(const Context& ctx, const std::string& url,
                                    const std::string& access_token,
                                    const std::string& audience);

}  // namespace varnel::providers

/*
 * Builds the proof-key values of one login. NewPKCE picks the method from the raw discovery
 * document, draws a random verifier and hashes it into the challenge. AuthURLOpts then supplies
 * the challenge for the authorization request and TokenURLOpts the verifier for the token
 * exchange, so both must be called on the same PKCE object.
 */
#include "signing/pkg/oauthflow/pkce.h"

#include <re2/re2.h>

#include <cstdio>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "signing/pkg/cryptoutils/random.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::oauthflow {
namespace {

const RE2& AzureRegex() {
  // The slash after the host is part of the match: a host that merely starts with
  // "login.microsoftonline.com." does not count.
  static const RE2 re(R"(^https://login\.(microsoftonline\.com|microsoftonline\.us)/)");
  return re;
}

}  // namespace

FormValues PKCE::AuthURLOpts() const {
  return {{"code_challenge_method", Method}, {"code_challenge", Challenge}};
}

FormValues PKCE::TokenURLOpts() const { return {{"code_verifier", Value}}; }

bool ProviderIsAzureBacked(const Provider* provider) {
  return provider != nullptr && RE2::PartialMatch(provider->authorization_endpoint, AzureRegex());
}

Result<PKCE> NewPKCE(const Provider* provider) {
  if (provider == nullptr) return Fail(Error::New("oidc: claims not set"));
  auto doc = ParseJson(provider->raw_document);
  if (!doc) return Fail(doc.error());
  std::string chosen;
  if (const JsonValue* list = doc->is_object() ? doc->Find("code_challenge_methods_supported")
                                               : nullptr) {
    if (!list->is_null() && !list->is_array()) {
      return Fail(Error::New(
          "json: cannot unmarshal code_challenge_methods_supported: value is not a list"));
    }
    for (const JsonValue& m : list->items()) {
      if (!m.is_string()) {
        return Fail(Error::New(
            "json: cannot unmarshal code_challenge_methods_supported: item is not a string"));
      }
      if (m.text() == "S256") {
        chosen = "S256";
        // Later entries are neither checked nor reported: ["S256","S512"] prints nothing.
        break;
      }
      if (m.text() == "plain") continue;
      std::string notice = "Unsupported code challenge method in list: '" + m.text() + "'";
      ui::Printf(Context::Background(), "{}", notice);
    }
  }
  if (chosen.empty()) {
    if (!ProviderIsAzureBacked(provider)) {
      return Fail(Errorf("PKCE is not supported by OIDC provider '{}'",
                         provider->authorization_endpoint));
    }
    // Azure-backed providers get S256 even when their document does not list it.
    chosen = "S256";
  }
  PKCE p;
  p.Method = chosen;
  // 384 random bits at 6 bits per character give a 64-character verifier, within the 43 to 128
  // that RFC 7636 allows.
  p.Value = GenerateRandomURLSafeString(384);
  // The digest covers the verifier's text as sent; its 32 bytes become 43 characters without
  // padding.
  p.Challenge = Base64Encode(signature::Digest(signature::Hash::kSHA256, p.Value),
                             Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  return p;
}

}  // namespace varnel::oauthflow

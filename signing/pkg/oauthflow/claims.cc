/*
 * Turns the JSON claims of an identity token into the one string that names its holder.
 * SubjectFromToken passes a verified token's payload to SubjectFromUnverifiedToken, which reads
 * the address, its verified flag and the subject before it picks one. That function checks no
 * signature, so a direct caller must not take its result as proven.
 */
#include "signing/pkg/oauthflow/claims.h"

namespace varnel::oauthflow {
namespace {

constexpr std::string_view kClaimNames[] = {"email", "email_verified", "sub"};

// An absent claim and a JSON null both give an empty string, so callers test only for emptiness.
Result<std::string> TextClaim(const JsonValue& claims, std::string_view name) {
  const JsonValue* v = claims.FindField(name, kClaimNames);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) {
    return Fail(Errorf("json: cannot unmarshal claim \"{}\": value is not a string", name));
  }
  return v->text();
}

}  // namespace

Result<bool> StringAsBool(const JsonValue& value) {
  if (value.is_bool()) return value.as_bool();
  if (value.is_string()) {
    const std::string& t = value.text();
    if (t == "true" || t == "True") return true;
    if (t == "false" || t == "False") return false;
  }
  return Fail(Error::New("invalid value for boolean"));
}

Result<std::string> SubjectFromUnverifiedToken(std::string_view claims_json) {
  auto claims = ParseJson(claims_json);
  if (!claims) return Fail(claims.error());
  if (!claims->is_object()) {
    return Fail(Error::New("json: cannot unmarshal claims: not a JSON object"));
  }
  auto email = TextClaim(*claims, "email");
  if (!email) return Fail(email.error());
  bool verified = false;
  // The flag is converted even without an address: {"sub":"s","email_verified":null} fails
  // although the subject alone would do.
  if (const JsonValue* v = claims->FindField("email_verified", kClaimNames)) {
    auto b = StringAsBool(*v);
    if (!b) return Fail(b.error());
    verified = *b;
  }
  auto sub = TextClaim(*claims, "sub");
  if (!sub) return Fail(sub.error());

  if (!email->empty()) {
    if (!verified) return Fail(Error::New("not verified by identity provider"));
    return *email;
  }
  if (!sub->empty()) return *sub;
  return Fail(Error::New("no subject found in claims"));
}

Result<std::string> SubjectFromToken(const VerifiedIDToken& token) {
  if (token.payload.empty()) return Fail(Error::New("oidc: claims not set"));
  return SubjectFromUnverifiedToken(token.payload);
}

}  // namespace varnel::oauthflow

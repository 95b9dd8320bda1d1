/*
 * Finds the default Google credentials and turns them into an access token or an ID token.
 * GoogleAccessToken and GoogleIdToken both load the credentials file first and use the metadata
 * server only when no file is named; a named but broken file is an error, not a fallback. The
 * file's type then picks the path: a service account trades a signed JWT at its token_uri, an
 * external account trades a subject token for a federated one and, where needed, that one for a
 * token of the impersonated account. Nothing is cached, so each call repeats its chain.
 */
#include "pkg/providers/google_credentials.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/io/reader.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "pkg/providers/google.h"
#include "pkg/providers/interface.h"

namespace varnel::providers {
namespace {

constexpr char kScope[] = "https://www.googleapis.com/auth/cloud-platform";

// A missing member, a member that is not a string and a non-object all give "", so callers that
// need a value test for the empty text.
std::string Text(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.is_object() ? object.FindExact(name) : nullptr;
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = FileReader::Open(path);
  if (!file) return Fail(file.error());
  return ReadAll(*file);
}

// Fields keep their order, and escaping stops a value from splitting into two fields: {"a",
// "x&y"}, {"b", "1"} becomes a=x%26y&b=1.
std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += EscapeQueryComponent(name) + "=" + EscapeQueryComponent(value);
  }
  return out;
}

// Sends the request and reads a JSON object from a 2xx answer.
Result<JsonValue> Exchange(const Context& ctx, std::string_view what, HttpRequest req) {
  auto resp = HttpClient(TokenHttpOptions()).Do(ctx, req);
  // The request was taken by value, so its body and headers can be wiped here, ahead of each
  // return below.
  OPENSSL_cleanse(req.body.data(), req.body.size());
  for (auto& [name, value] : req.headers) OPENSSL_cleanse(value.data(), value.size());
  if (!resp) return Fail(Errorf("{}: {}", what, resp.error()));
  // Any 2xx passes here, unlike in GenerateIdToken, which takes 200 alone.
  if (resp->status < 200 || resp->status > 299) {
    return Fail(Errorf("{}: status code {}: {}", what, resp->status, Quote(resp->body)));
  }
  auto doc = ParseJson(resp->body);
  if (!doc || !doc->is_object()) {
    // The body is not quoted here, because a 2xx answer may hold a token.
    return Fail(Errorf("{}: the answer is not a JSON object", what));
  }
  return doc;
}

// A member that must be a non-empty text.
Result<std::string> Required(const JsonValue& doc, std::string_view what, std::string_view name) {
  // {"access_token": 5} fails just like {}, since Text gives "" for both.
  std::string v = Text(doc, name);
  if (v.empty()) return Fail(Errorf("{}: the answer has no {}", what, name));
  return v;
}

// An RS256 JWT over `claims`, signed with the file's private key.
Result<std::string> SignAssertion(const JsonValue& file, const std::string& claims) {
  std::string pem = Text(file, "private_key");
  if (pem.empty()) return Fail(Error::New("google: the credentials file has no private_key"));
  // A memory BIO reads from the bytes of pem without copying them, so pem must stay alive and
  // unwiped until the key has been parsed.
  openssl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  openssl::EvpPkeyPtr key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // The wipe comes before the check, so it also happens when the key cannot be parsed.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!key) return Fail(openssl::OpensslError("google: reading private_key"));
  // An EC key, for example, would parse well enough but could not make the RS256 signature that
  // the header announces.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return Fail(Error::New("google: private_key is not an RSA key"));
  }
  JsonWriter header;
  header.BeginObject();
  header.Key("alg");
  header.String("RS256");
  header.Key("typ");
  header.String("JWT");
  // The kid tells the server which of the account's keys to verify with; it is left out when the
  // file names none.
  if (std::string kid = Text(file, "private_key_id"); !kid.empty()) {
    header.Key("kid");
    header.String(kid);
  }
  header.EndObject();
  // JWT parts use the URL-safe alphabet without padding.
  auto b64 = [](std::string_view s) {
    return Base64Encode(s, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  };
  // The signature covers exactly these bytes, so neither part may be written anew after signing.
  std::string signing_input = b64(header.Take()) + "." + b64(claims);
  openssl::EvpMdCtxPtr md(EVP_MD_CTX_new());
  size_t len = 0;
  // With a null output, EVP_DigestSign signs nothing and only puts the room needed into len: 256
  // for a 2048-bit key.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    return Fail(openssl::OpensslError("google: signing the assertion"));
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    return Fail(openssl::OpensslError("google: signing the assertion"));
  }
  // The second call set len to the number of bytes written, which may be less than the size first
  // reported.
  sig.resize(len);
  return signing_input + "." + b64(sig);
}

// Exchanges a service account's assertion at its token_uri. `target_audience`
// empty: an access token; else an ID token for that audience.
Result<std::string> ServiceAccountToken(const Context& ctx, const JsonValue& file,
                                        const std::string& target_audience) {
  std::string email = Text(file, "client_email");
  std::string token_uri = Text(file, "token_uri");
  if (email.empty() || token_uri.empty()) {
    return Fail(Error::New("google: the credentials file needs client_email and token_uri"));
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  JsonWriter claims;
  claims.BeginObject();
  claims.Key("iss");
  claims.String(email);
  // The claim chosen here decides what kind of token the server issues, so it must agree with the
  // member name read at the end.
  if (target_audience.empty()) {
    claims.Key("scope");
    claims.String(kScope);
  } else {
    claims.Key("target_audience");
    claims.String(target_audience);
  }
  // This is the endpoint that receives the assertion, not the audience of the token wanted.
  claims.Key("aud");
  claims.String(token_uri);
  claims.Key("iat");
  claims.Int(now);
  claims.Key("exp");
  // One hour is the longest life Google accepts for an assertion: iat 1000 gives exp 4600.
  claims.Int(now + 3600);
  claims.EndObject();
  auto assertion = SignAssertion(file, claims.Take());
  if (!assertion) return Fail(assertion.error());
  HttpRequest req{"POST", token_uri, {{"Content-Type", "application/x-www-form-urlencoded"}},
                  Form({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                        {"assertion", *assertion}})};
  auto doc = Exchange(ctx, "google: exchanging the service account assertion", std::move(req));
  if (!doc) return Fail(doc.error());
  return Required(*doc, "google: exchanging the service account assertion",
                  target_audience.empty() ? "access_token" : "id_token");
}

// The subject token of an external account's credential_source.
Result<std::string> SubjectToken(const Context& ctx, const JsonValue& source) {
  std::string token;
  // The file wins when a source names both a file and a url.
  if (std::string file = Text(source, "file"); !file.empty()) {
    auto content = ReadWholeFile(file);
    if (!content) return Fail(Errorf("google: reading the subject token: {}", content.error()));
    token = std::move(*content);
  } else if (std::string url = Text(source, "url"); !url.empty()) {
    HttpHeaders headers;
    if (const JsonValue* h = source.FindExact("headers"); h != nullptr && h->is_object()) {
      for (const auto& [name, value] : h->members()) {
        // Header values that are not strings are left out without an error.
        if (value.is_string()) headers.emplace_back(name, value.text());
      }
    }
    auto resp = HttpClient(TokenHttpOptions()).Get(ctx, url, std::move(headers));
    if (!resp) return Fail(Errorf("google: fetching the subject token: {}", resp.error()));
    if (resp->status < 200 || resp->status > 299) {
      return Fail(Errorf("google: fetching the subject token: status code {}", resp->status));
    }
    token = std::move(resp->body);
  } else {
    return Fail(Error::New(
        "google: only file and url credential sources of external accounts are supported"));
  }
  const JsonValue* format = source.FindExact("format");
  std::string type = format != nullptr ? Text(*format, "type") : "";
  // Plain text goes back byte for byte, with no line end trimmed.
  if (type.empty() || type == "text") return token;
  if (type != "json") return Fail(Errorf("google: unknown subject token format {}", Quote(type)));
  // A null format cannot reach this point, as it gives an empty type and has returned above. With
  // the field name "value", the content {"value":"abc"} yields "abc".
  std::string field = Text(*format, "subject_token_field_name");
  auto doc = ParseJson(token);
  // The lookup below runs after this wipe, so doc must not depend on the bytes of token.
  OPENSSL_cleanse(token.data(), token.size());
  std::string value = doc ? Text(*doc, field) : "";
  // Content that is not JSON, a missing field name and a member that is absent or not a string all
  // end in this one error.
  if (field.empty() || value.empty()) {
    return Fail(Errorf("google: the subject token has no member {}", Quote(field)));
  }
  return value;
}

// The federated access token of an external account (STS token exchange).
Result<std::string> FederatedToken(const Context& ctx, const JsonValue& file) {
  std::string token_url = Text(file, "token_url");
  if (token_url.empty()) return Fail(Error::New("google: the credentials file has no token_url"));
  const JsonValue* source = file.FindExact("credential_source");
  if (source == nullptr || !source->is_object()) {
    return Fail(Error::New("google: the credentials file has no credential_source"));
  }
  auto subject = SubjectToken(ctx, *source);
  if (!subject) return Fail(subject.error());
  // The audience and subject_token_type are passed on as the file has them, empty if absent; it is
  // left to the token endpoint to judge them.
  HttpRequest req{"POST", token_url, {{"Content-Type", "application/x-www-form-urlencoded"}},
                  Form({{"audience", Text(file, "audience")},
                        {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                        {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                        {"scope", kScope},
                        {"subject_token", *subject},
                        {"subject_token_type", Text(file, "subject_token_type")}})};
  // Form has already copied the token into the request body, which Exchange wipes after sending.
  OPENSSL_cleanse(subject->data(), subject->size());
  std::string client_id = Text(file, "client_id");
  // Client authentication is added only for a file with a client_id: id "a" and secret "b" send
  // "Basic YTpi", the Base64 of "a:b".
  if (!client_id.empty()) {
    req.headers.emplace_back(
        "Authorization", "Basic " + Base64Encode(client_id + ":" + Text(file, "client_secret")));
  }
  auto doc = Exchange(ctx, "google: exchanging the subject token", std::move(req));
  if (!doc) return Fail(doc.error());
  return Required(*doc, "google: exchanging the subject token", "access_token");
}

// The access token of the service account an external account impersonates.
Result<std::string> ImpersonatedAccessToken(const Context& ctx, const std::string& url,
                                            const std::string& federated) {
  // The body is joined by hand, which works because kScope holds no character that JSON must
  // escape; a value from outside would need JsonWriter.
  HttpRequest req{"POST",
                  url,
                  {{"Authorization", "Bearer " + federated}, {"Content-Type", "application/json"}},
                  std::string(R"({"lifetime":"3600s","scope":[")") + kScope + "\"]}"};
  auto doc = Exchange(ctx, "google: impersonating the service account", std::move(req));
  if (!doc) return Fail(doc.error());
  // This API spells the member accessToken, while the token exchange spells it access_token.
  return Required(*doc, "google: impersonating the service account", "accessToken");
}

// A file without a type fails here as well. Both callers treat whatever passes and is not
// "service_account" as an external account, so a type added here needs its own branch in each of
// them.
Status CheckType(const JsonValue& file, std::string_view type) {
  if (type == "service_account" || type == "external_account") return {};
  return Fail(Errorf("google: unsupported credentials type {}", Quote(Text(file, "type"))));
}

Result<std::string> MetadataToken(const Context& ctx, const GoogleEndpoints& endpoints) {
  if (!OnGoogleComputeEngine(endpoints)) {
    return Fail(Error::New("google: could not find default credentials"));
  }
  auto source = GoogleMetadataGet(ctx, endpoints,
                                  "/computeMetadata/v1/instance/service-accounts/default/token");
  if (!source) return Fail(source.error());
  auto doc = ParseJson(*source);
  // An answer that is not JSON and one without the member both leave this empty and share one
  // error.
  std::string access = doc ? Text(*doc, "access_token") : "";
  if (access.empty()) return Fail(Error::New("impersonate: metadata server gave no access token"));
  return access;
}

}  // namespace

// There are three outcomes: an error, success with an empty optional when no file is named, and
// success with the parsed object. Callers therefore test !file first and !*file after it.
Result<std::optional<JsonValue>> LoadGoogleCredentialsFile() {
  const char* path = std::getenv("GOOGLE_APPLICATION_CREDENTIALS");
  if (path == nullptr || *path == '\0') return std::optional<JsonValue>();
  auto text = ReadWholeFile(path);
  if (!text) return Fail(Errorf("google: reading the credentials file: {}", text.error()));
  auto doc = ParseJson(*text);
  // The raw text may hold a private key, so it is wiped before the result of parsing is looked at.
  OPENSSL_cleanse(text->data(), text->size());
  if (!doc || !doc->is_object()) {
    return Fail(Errorf("google: the credentials file {} is not a JSON object", Quote(path)));
  }
  return std::optional<JsonValue>(std::move(*doc));
}

Result<std::string> GoogleAccessToken(const Context& ctx, const GoogleEndpoints& endpoints) {
  auto file = LoadGoogleCredentialsFile();
  if (!file) return Fail(file.error());
  if (!*file) return MetadataToken(ctx, endpoints);
  // f refers into file, which must therefore outlive each use of f below.
  const JsonValue& f = **file;
  std::string type = Text(f, "type");
  if (auto st = CheckType(f, type); !st) return Fail(st.error());
  if (type == "service_account") return ServiceAccountToken(ctx, f, "");
  auto federated = FederatedToken(ctx, f);
  if (!federated) return Fail(federated.error());
  std::string url = Text(f, "service_account_impersonation_url");
  // Without an impersonation address the federated token is itself the result; otherwise it is
  // only a step, and is wiped after use.
  if (url.empty()) return federated;
  auto token = ImpersonatedAccessToken(ctx, url, *federated);
  OPENSSL_cleanse(federated->data(), federated->size());
  return token;
}

Result<std::string> GoogleIdToken(const Context& ctx, const GoogleEndpoints& endpoints,
                                  const std::string& audience) {
  auto file = LoadGoogleCredentialsFile();
  if (!file) return Fail(file.error());
  if (!*file) {
    if (!OnGoogleComputeEngine(endpoints)) {
      return Fail(Error::New("google: could not find default credentials"));
    }
    // The identity endpoint answers with the bare token, not JSON, so only line ends need
    // removing. "format=full" adds details of the instance to its claims.
    auto token = GoogleMetadataGet(
        ctx, endpoints,
        "/computeMetadata/v1/instance/service-accounts/default/identity?audience=" +
            EscapeQueryComponent(audience) + "&format=full");
    if (!token) return Fail(token.error());
    std::string t = *token;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (t.empty()) return Fail(Error::New("idtoken: metadata server returned an empty token"));
    return t;
  }
  const JsonValue& f = **file;
  std::string type = Text(f, "type");
  if (auto st = CheckType(f, type); !st) return Fail(st.error());
  if (type == "service_account") return ServiceAccountToken(ctx, f, audience);
  // An external account makes ID tokens only as the account it impersonates,
  // at that account's generateIdToken address.
  std::string url = Text(f, "service_account_impersonation_url");
  const std::string suffix = ":generateAccessToken";
  // Checking before FederatedToken lets an unusable file fail without network traffic. It also
  // ensures that the address is at least as long as the suffix, so the subtraction below cannot
  // wrap.
  if (!url.ends_with(suffix)) {
    return Fail(Error::New(
        "idtoken: external account credentials need a service_account_impersonation_url "
        "ending in :generateAccessToken to make ID tokens"));
  }
  // Both are methods of the same account, so changing the end suffices: "acct:generateAccessToken"
  // becomes "acct:generateIdToken".
  url.replace(url.size() - suffix.size(), suffix.size(), ":generateIdToken");
  auto federated = FederatedToken(ctx, f);
  if (!federated) return Fail(federated.error());
  auto token = GenerateIdToken(ctx, url, *federated, audience);
  OPENSSL_cleanse(federated->data(), federated->size());
  return token;
}

// The url must already end in the generateIdToken method. The access token belongs to the account
// that asks, while the ID token is issued for the account named in the url.
Result<std::string> GenerateIdToken(const Context& ctx, const std::string& url,
                                    const std::string& access_token,
                                    const std::string& audience) {
  JsonWriter body;
  body.BeginObject();
  body.Key("audience");
  body.String(audience);
  body.Key("includeEmail");
  // Without this the ID token carries no email claims for the service account.
  body.Bool(true);
  body.EndObject();
  HttpRequest req{
      "POST",
      url,
      {{"Authorization", "Bearer " + access_token}, {"Content-Type", "application/json"}},
      body.Take()};
  auto resp = HttpClient(TokenHttpOptions()).Do(ctx, req);
  // This wipes the request's copy of the access token; the caller's string is untouched and stays
  // the caller's to wipe.
  for (auto& [name, value] : req.headers) OPENSSL_cleanse(value.data(), value.size());
  if (!resp) return Fail(Errorf("impersonate: unable to generate ID token: {}", resp.error()));
  if (resp->status != 200) {
    return Fail(Errorf("impersonate: status code {}: {}", resp->status, Quote(resp->body)));
  }
  auto doc = ParseJson(resp->body);
  if (!doc) return Fail(Error::New("impersonate: unable to parse ID token response"));
  // Text gives "" for an answer that is not an object, so that case needs no check of its own.
  std::string token = Text(*doc, "token");
  if (token.empty()) return Fail(Error::New("impersonate: unable to parse ID token response"));
  return token;
}

}  // namespace varnel::providers

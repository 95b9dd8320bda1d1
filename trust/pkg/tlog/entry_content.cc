// What an entry's body records about the signature: read from the
// canonical body, which for every kind is the JSON of its spec.

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "tlog2/pkg/types/verifier/verifier.h"
#include "trust/pkg/tlog/entry.h"

namespace varnel::tlog {

namespace {

// Follows a path of member names and array positions ("0").
const JsonValue* At(const JsonValue& root, std::initializer_list<std::string_view> path) {
  const JsonValue* v = &root;
  for (auto step : path) {
    // Arrays can only be entered at their first element, so an entry with several signatures
    // yields the first. A path that continues past a string or number ends in null.
    if (v->is_array()) {
      if (step != "0" || v->items().empty()) return nullptr;
      v = &v->items().front();
    } else if (v->is_object()) {
      v = v->FindExact(step);
      if (v == nullptr) return nullptr;
    } else {
      return nullptr;
    }
  }
  return v;
}

// A missing member, a non-string and undecodable text all give an empty string, which KeyFromPEM
// and Signature's callers see as "nothing recorded".
std::string B64At(const JsonValue& root, std::initializer_list<std::string_view> path) {
  const JsonValue* v = At(root, path);
  if (v == nullptr || !v->is_string()) return {};
  return Base64Decode(v->text()).value_or("");
}

// The bytes carry no label saying what they are, so the certificate form is tried first and the
// bare key second. Bytes that fit neither give monostate, not an error.
KeyOrCertificate KeyFromDER(std::string_view der) {
  if (der.empty()) return std::monostate{};
  if (auto cert = Certificate::ParseDER(der)) return *cert;
  if (auto key = ParsePKIXPublicKey(der)) return *key;
  return std::monostate{};
}

KeyOrCertificate KeyFromPEM(std::string_view pem) {
  // The PEM label is not looked at; the decoded bytes alone decide between certificate and key.
  auto block = DecodePem(pem);
  if (!block) return std::monostate{};
  return KeyFromDER(block->bytes);
}

// The result points into `e` and is valid only as long as `e` is. For dsse it is the first
// signature, the same one ValidateEntry looks at.
const dev::bramwick::pelto::v2::Signature* V2Signature(const dev::bramwick::pelto::v2::Entry& e) {
  if (e.spec().has_hashed_peltod_v002()) {
    const auto& s = e.spec().hashed_peltod_v002();
    return s.has_signature() ? &s.signature() : nullptr;
  }
  if (e.spec().has_dsse_v002()) {
    const auto& s = e.spec().dsse_v002();
    return s.signatures().empty() ? nullptr : &s.signatures(0);
  }
  return nullptr;
}

}  // namespace

std::string Entry::Signature() const {
  if (v2_) {
    const auto* sig = V2Signature(*v2_);
    return sig ? sig->content() : std::string();
  }
  // The body is parsed again on each call and nothing is cached, so callers that need the
  // signature repeatedly should keep the result.
  auto body = ParseJson(tle_->canonicalized_body());
  if (!body) return {};
  if (kind_ == "dsse" && version_ == "0.0.1")
    return B64At(*body, {"spec", "signatures", "0", "signature"});
  if (kind_ == "hashedpeltod" && version_ == "0.0.1") {
    return B64At(*body, {"spec", "signature", "content"});
  }
  // Two decodings are needed here: signature bytes "abc" are "YWJj" as base64 and "WVdKag==" in
  // the body. B64At undoes the outer layer and the second call the inner one.
  if (kind_ == "intoto" && version_ == "0.0.2") {
    // The envelope's signature is itself base64 text inside the byte field.
    return Base64Decode(B64At(*body, {"spec", "content", "envelope", "signatures", "0", "sig"}))
        .value_or("");
  }
  return {};
}

KeyOrCertificate Entry::PublicKey() const {
  if (v2_) {
    const auto* sig = V2Signature(*v2_);
    if (sig == nullptr || !sig->has_verifier()) return std::monostate{};
    const auto& v = sig->verifier();
    // Tile-based entries hold DER directly, while the first-generation ones below hold base64 of
    // PEM text and need KeyFromPEM.
    if (v.has_public_key()) return KeyFromDER(v.public_key().raw_bytes());
    if (v.has_x509_certificate()) return KeyFromDER(v.x509_certificate().raw_bytes());
    return std::monostate{};
  }
  auto body = ParseJson(tle_->canonicalized_body());
  if (!body) return std::monostate{};
  if (kind_ == "dsse" && version_ == "0.0.1") {
    return KeyFromPEM(B64At(*body, {"spec", "signatures", "0", "verifier"}));
  }
  if (kind_ == "hashedpeltod" && version_ == "0.0.1") {
    return KeyFromPEM(B64At(*body, {"spec", "signature", "publicKey", "content"}));
  }
  // Unlike the signature of this kind, the key has a single base64 layer around its PEM, so B64At
  // alone is enough.
  if (kind_ == "intoto" && version_ == "0.0.2") {
    return KeyFromPEM(
        B64At(*body, {"spec", "content", "envelope", "signatures", "0", "publicKey"}));
  }
  return std::monostate{};
}

Status ValidateEntry(const Entry& entry) {
  if (const auto* v2 = entry.PeltoV2Entry()) {
    if (v2->spec().has_hashed_peltod_v002()) {
      const auto& s = v2->spec().hashed_peltod_v002();
      // An empty signature is refused like an absent one, so after success Signature() returns at
      // least one byte for this kind.
      if (!s.has_signature() || s.signature().content().empty()) {
        return Fail(Error::New("missing signature"));
      }
      if (!s.signature().has_verifier()) return Fail(Error::New("missing verifier"));
      if (!s.has_data()) return Fail(Error::New("missing digest"));
      return tlog2::verifier::Validate(s.signature().verifier());
    }
    if (v2->spec().has_dsse_v002()) {
      const auto& s = v2->spec().dsse_v002();
      if (!s.has_payloadhash()) return Fail(Error::New("missing payload"));
      if (s.signatures().empty()) return Fail(Error::New("missing signatures"));
      // An unset verifier reaches Validate as protobuf's empty default message. Signatures after
      // the first are not examined.
      return tlog2::verifier::Validate(s.signatures(0).verifier());
    }
    return {};
  }
  // The kinds' own readers checked the schema when the body was read.
  const std::string kv = entry.Kind() + "/" + entry.Version();
  if (kv == "dsse/0.0.1" || kv == "hashedpeltod/0.0.1" || kv == "intoto/0.0.2") return {};
  return Fail(Errorf("unsupported entry type: {}/{}", entry.Kind(), entry.Version()));
}

}  // namespace varnel::tlog

/*
 * Splits a compact token into decoded parts, turns a provider's key set into OpenSSL keys, and
 * checks a token's signature with one of them. The caller joins the steps: it parses the token,
 * picks a key from the parsed set and passes both to VerifyJwsSignature; until that succeeds the
 * payload is only decoded, not proven. The algorithm name is held against the caller's list while
 * parsing and against the key's family and curve while verifying. No state is kept between calls.
 */
#include "signing/pkg/oauthflow/jose.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/openssl/owned.h"

namespace varnel::oauthflow {
namespace {

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Names the part but drops the decoder's own error, so that nothing of the token can reach the
// message. Base64Member reads key sets instead and does pass that error on.
Result<std::string> DecodeSegment(std::string_view part, std::string_view what) {
  auto raw = Base64Decode(part, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  if (!raw) return Fail(Errorf("oidc: malformed jwt: illegal base64 data in {}", what));
  return *raw;
}

// An absent member and one that is not a string both come back empty, so a key whose "kty" is a
// number is skipped by ParseKey like an unknown type.
std::string StringMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* v = obj.Find(name);
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

Result<std::string> Base64Member(const JsonValue& obj, std::string_view name) {
  const JsonValue* v = obj.Find(name);
  if (v == nullptr || !v->is_string() || v->text().empty()) {
    return Fail(Errorf("jwk: missing member {}", name));
  }
  auto raw = Base64Decode(v->text(), Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  if (!raw) return Fail(Errorf("jwk: member {}: {}", name, raw.error()));
  return *raw;
}

// The null check comes first because callers pass the OpenSSL helper's result straight in. After
// release() the smart pointer no longer frees the key; Adopt takes it over.
Result<signature::PublicKey> Adopted(openssl::EvpPkeyPtr pkey, std::string_view type) {
  if (!pkey) return Fail(Errorf("jwk: invalid {} key", type));
  return signature::PublicKey::Adopt(pkey.release());
}

Result<signature::PublicKey> RsaKey(const JsonValue& jwk) {
  auto n = Base64Member(jwk, "n");
  if (!n) return Fail(n.error());
  auto e = Base64Member(jwk, "e");
  if (!e) return Fail(e.error());
  return Adopted(openssl::RsaPublicKeyFromBytes(*n, *e), "RSA");
}

// `size` is the byte width of one coordinate on the curve. For P-521 it is 66, since 65 bytes hold
// only 520 bits.
Result<signature::PublicKey> EcKey(const JsonValue& jwk, const char* group, size_t size) {
  auto x = Base64Member(jwk, "x");
  if (!x) return Fail(x.error());
  auto y = Base64Member(jwk, "y");
  if (!y) return Fail(y.error());
  // RFC 7518 asks for full-width coordinates, but some encoders drop leading
  // zero bytes; those values are still unambiguous, so they are padded back.
  if (x->size() > size || y->size() > size || x->empty() || y->empty()) {
    return Fail(Error::New("jwk: invalid EC key coordinates"));
  }
  // An uncompressed point is the byte 4 followed by X and Y at full width. On P-256 a 31-byte x
  // gets one zero in front, and the point is 1 + 32 + 32 = 65 bytes. The check above must come
  // first: for a longer coordinate the subtraction would wrap around to a huge count.
  std::string point = "\x04" + std::string(size - x->size(), '\0') + *x +
                      std::string(size - y->size(), '\0') + *y;
  return Adopted(openssl::EcPublicKeyFromPoint(group, point), "EC");
}

// Parses one key; an empty key (no error) means "not a kind we use".
Result<signature::PublicKey> ParseKey(const JsonValue& jwk) {
  std::string kty = StringMember(jwk, "kty");
  if (kty == "RSA") return RsaKey(jwk);
  if (kty == "EC") {
    std::string crv = StringMember(jwk, "crv");
    if (crv == "P-256") return EcKey(jwk, "prime256v1", 32);
    if (crv == "P-384") return EcKey(jwk, "secp384r1", 48);
    if (crv == "P-521") return EcKey(jwk, "secp521r1", 66);
    return signature::PublicKey();
  }
  if (kty == "OKP" && StringMember(jwk, "crv") == "Ed25519") {
    auto x = Base64Member(jwk, "x");
    if (!x) return Fail(x.error());
    return signature::PublicKey::Ed25519FromBytes(*x);
  }
  return signature::PublicKey();
}

// Looks only at the last three characters: "PS384" gives SHA-384, and "EdDSA" ends in "DSA" and
// gives null. The prefix is not judged here, so VerifyJwsSignature has to check the family itself.
// The digests are OpenSSL's static objects and are not freed.
const EVP_MD* Digest(std::string_view alg) {
  std::string_view bits = alg.size() >= 3 ? alg.substr(alg.size() - 3) : "";
  if (bits == "256") return EVP_sha256();
  if (bits == "384") return EVP_sha384();
  if (bits == "512") return EVP_sha512();
  return nullptr;
}

// JOSE carries ECDSA signatures as r || s of fixed width; OpenSSL wants DER.
Result<std::string> EcdsaRawToDer(std::string_view raw, size_t width) {
  // DER integers vary in length, but the raw form has no lengths at all, so the exact size is what
  // makes the split certain. For ES256 that is 64 bytes, r in the first 32 and s in the rest.
  if (raw.size() != 2 * width) return Fail(Error::New("invalid ECDSA signature size"));
  openssl::EcdsaSigPtr sig(ECDSA_SIG_new());
  openssl::BignumPtr r(BN_bin2bn(Bytes(raw.substr(0, width)), static_cast<int>(width), nullptr));
  openssl::BignumPtr s(BN_bin2bn(Bytes(raw.substr(width)), static_cast<int>(width), nullptr));
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then the smart pointers must
  // keep them, or a failure would leak; once it has succeeded they must let go, or both numbers
  // would be freed twice.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    // OpenSSL queues errors per thread; entries left behind could be taken for the failure of a
    // later, unrelated call.
    ERR_clear_error();
    return Fail(Error::New("invalid ECDSA signature"));
  }
  // The signature owns both numbers now.
  (void)r.release();
  (void)s.release();
  auto der = openssl::I2d(i2d_ECDSA_SIG, sig.get());
  if (!der) {
    ERR_clear_error();
    return Fail(Error::New("invalid ECDSA signature"));
  }
  return std::move(*der);
}

}  // namespace

std::string_view JwsHashName(std::string_view alg) {
  // Tested first because the ending "DSA" matches no digest below.
  if (alg == "EdDSA") return "SHA512";
  std::string_view bits = alg.size() >= 3 ? alg.substr(alg.size() - 3) : "";
  if (bits == "256") return "SHA256";
  if (bits == "384") return "SHA384";
  if (bits == "512") return "SHA512";
  return "";
}

Result<Jws> ParseCompactJws(std::string_view token,
                            std::span<const std::string_view> allowed_algs) {
  // In "a.b.c" the dots are at 1 and 3, so the payload starts at 2 and is 3 - 1 - 1 = 1 character
  // long. A token ending in its second dot passes this check with an empty signature part.
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Fail(Error::New("oidc: malformed jwt, expected 3 parts"));
  }
  Jws jws;
  jws.signing_input = std::string(token.substr(0, second));
  auto header = DecodeSegment(token.substr(0, first), "header");
  if (!header) return Fail(header.error());
  auto payload = DecodeSegment(token.substr(first + 1, second - first - 1), "payload");
  if (!payload) return Fail(payload.error());
  auto sig = DecodeSegment(token.substr(second + 1), "signature");
  if (!sig) return Fail(sig.error());
  auto parsed = ParseJson(*header);
  if (!parsed || !parsed->is_object()) {
    return Fail(Error::New("oidc: malformed jwt: header is not a JSON object"));
  }
  const JsonValue* alg = parsed->Find("alg");
  if (alg == nullptr || !alg->is_string()) {
    return Fail(Error::New("oidc: malformed jwt: header has no algorithm"));
  }
  // The comparison is exact, including case, and the list comes from the caller, so the same token
  // may parse for one caller and be refused by another.
  if (std::find(allowed_algs.begin(), allowed_algs.end(), alg->text()) == allowed_algs.end()) {
    // The name is not shown: the text may not be a token at all.
    return Fail(Error::New("oidc: malformed jwt: unsupported signature algorithm"));
  }
  jws.alg = alg->text();
  jws.kid = StringMember(*parsed, "kid");
  jws.header_json = std::move(*header);
  jws.payload = std::move(*payload);
  jws.signature = std::move(*sig);
  return jws;
}

Result<std::vector<JsonWebKey>> ParseJwks(std::string_view json) {
  auto doc = ParseJson(json);
  if (!doc) return Fail(Errorf("oidc: failed to decode keys: {}", doc.error()));
  const JsonValue* keys = doc->is_object() ? doc->Find("keys") : nullptr;
  if (keys == nullptr || !keys->is_array()) {
    return Fail(Error::New("oidc: failed to decode keys: no \"keys\" list"));
  }
  // Entries keep the order of the document, and duplicate kids are all kept. An empty list gives
  // an empty result, not an error, and "use" is recorded but not enforced here.
  std::vector<JsonWebKey> out;
  for (const JsonValue& item : keys->items()) {
    if (!item.is_object()) continue;
    auto key = ParseKey(item);
    if (!key) return Fail(Errorf("oidc: failed to decode keys: {}", key.error()));
    if (key->empty()) continue;
    out.push_back({StringMember(item, "kid"), StringMember(item, "alg"), StringMember(item, "use"),
                   std::move(*key)});
  }
  return out;
}

Status VerifyJwsSignature(const Jws& jws, const signature::PublicKey& key) {
  using signature::Curve;
  using signature::KeyFamily;
  const std::string& alg = jws.alg;
  // A copy, because ECDSA needs the signature rewritten as DER while the Jws stays unchanged.
  std::string sig = jws.signature;
  const EVP_MD* md = Digest(alg);
  bool fits = false;
  if (alg.starts_with("RS") || alg.starts_with("PS")) {
    fits = key.family() == KeyFamily::kRSA;
  } else if (alg.starts_with("ES")) {
    // A width of 0 means that algorithm and curve do not match, as for ES256 with a P-384 key. The
    // 512 in ES512 names the hash; its curve is P-521, hence 66 and not 64.
    size_t width = 0;
    if (alg == "ES256" && key.curve() == Curve::kP256) width = 32;
    if (alg == "ES384" && key.curve() == Curve::kP384) width = 48;
    if (alg == "ES512" && key.curve() == Curve::kP521) width = 66;
    fits = width != 0;
    if (fits) {
      auto der = EcdsaRawToDer(sig, width);
      if (!der) return Fail(Errorf("failed to verify signature: {}", der.error()));
      sig = std::move(*der);
    }
  } else if (alg == "EdDSA") {
    fits = key.family() == KeyFamily::kEd25519;
    // Ed25519 does its own hashing, and OpenSSL requires a null digest for it.
    md = nullptr;
  }
  // OpenSSL picks the scheme from the key, not from the token: without this check an RS256 token
  // paired with an EC key would be verified as ECDSA. Unknown algorithms also end here, since
  // `fits` starts out false.
  if (!fits) {
    return Fail(Error::New("failed to verify signature: key does not fit the token's algorithm"));
  }

  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  // Set by EVP_DigestVerifyInit and owned by ctx, so it is never freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.evp()) == 1;
  // RSA keys default to PKCS #1 v1.5 padding, so PSS has to be chosen after the init and before
  // the verify. The salt must be as long as the digest, 48 bytes for PS384.
  if (ok && alg.starts_with("PS")) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1;
  }
  // The result is 1 for a match, 0 for a mismatch and possibly negative for an error, so it must
  // be compared with 1. Ed25519 works only through this one-shot call.
  ok = ok && EVP_DigestVerify(ctx.get(), Bytes(sig), sig.size(), Bytes(jws.signing_input),
                              jws.signing_input.size()) == 1;
  ERR_clear_error();
  if (!ok) return Fail(Error::New("failed to verify signature: invalid signature"));
  return {};
}

}  // namespace varnel::oauthflow

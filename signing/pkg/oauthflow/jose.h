// Compact JSON Web Signatures (RFC 7515) and JSON Web Keys (RFC 7517), as far
// as OIDC identity tokens need them: splitting and decoding a token, reading
// a provider's key set, and checking a signature with one of its keys.
//
// Error texts never quote the token or any of its parts: a string handed to
// us as a token may be a secret of another kind.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"

namespace varnel::oauthflow {

// The algorithms accepted when an identity token's signature is verified.
inline constexpr std::string_view kAsymmetricJwsAlgorithms[] = {
    "RS256", "RS384", "RS512", "PS256", "PS384", "PS512",
    "ES256", "ES384", "ES512", "EdDSA"};

struct Jws {
  std::string alg;            // header "alg"
  std::string kid;            // header "kid", may be empty
  std::string header_json;    // decoded protected header
  std::string payload;        // decoded payload bytes
  std::string signature;      // decoded signature bytes
  std::string signing_input;  // "<header>.<payload>" as it stood in the token
};

// Splits and decodes a compact JWS. The header must be a JSON object whose
// "alg" is one of `allowed_algs`; an unsecured token ("none") never is.
Result<Jws> ParseCompactJws(std::string_view token,
                            std::span<const std::string_view> allowed_algs);

struct JsonWebKey {
  std::string kid;
  std::string alg;  // may be empty
  std::string use;  // may be empty
  signature::PublicKey key;
};

// The keys of a JWK set document ({"keys": [...]}). Keys of a type or curve
// we cannot use (symmetric keys, X25519, ...) are skipped; a key of a known
// type with malformed members is an error.
Result<std::vector<JsonWebKey>> ParseJwks(std::string_view json);

// Checks the signature of `jws` with `key` under the token's algorithm. The
// key's family (and curve for ECDSA) must fit the algorithm.
Status VerifyJwsSignature(const Jws& jws, const signature::PublicKey& key);

// The digest name ("SHA256", ...) an algorithm hashes with; Ed25519 uses
// SHA-512 for access-token hashes. Empty for unknown algorithms.
std::string_view JwsHashName(std::string_view alg);

}  // namespace varnel::oauthflow

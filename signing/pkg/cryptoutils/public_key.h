// Public keys as PEM and DER, their subject key identifiers, and equality.
// Keys are RSA, ECDSA (P-224, P-256, P-384, P-521) or Ed25519; the readers
// refuse every other kind.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"

namespace varnel {

// The key of the first PEM block in `pem` (anything after it is ignored).
// "PUBLIC KEY" blocks are read as PKIX SubjectPublicKeyInfo, "RSA PUBLIC
// KEY" blocks as PKCS#1; any other type is refused with "unknown Public key
// PEM file type: <type>. Are you passing the correct public key?".
Result<signature::PublicKey> UnmarshalPEMToPublicKey(std::string_view pem);

// PKIX SubjectPublicKeyInfo DER; "empty key" for an empty key.
Result<std::string> MarshalPublicKeyToDER(const signature::PublicKey& key);
// One "PUBLIC KEY" block over MarshalPublicKeyToDER.
Result<std::string> MarshalPublicKeyToPEM(const signature::PublicKey& key);

// Parses PKIX SubjectPublicKeyInfo DER (the whole input).
Result<signature::PublicKey> ParsePKIXPublicKey(std::string_view der);
// Parses a PKCS#1 RSAPublicKey DER (the whole input).
Result<signature::PublicKey> ParsePKCS1PublicKey(std::string_view der);

// The 20-byte subject key identifier of RFC 5280 section 4.2.1.2 method 1:
// SHA-1 of the subjectPublicKey bits.
Result<std::string> SKID(const signature::PublicKey& key);

// Success when both keys are the same key. Otherwise "<kind> public keys are
// not equal", followed by " (<skid1>, <skid2>)" in lowercase hex when both
// identifiers can be computed; the kind ("rsa", "ecdsa", "ed25519") is the
// first key's. A first key of another kind, or none: "unsupported key type".
Status EqualKeys(const signature::PublicKey& first, const signature::PublicKey& second);

}  // namespace varnel

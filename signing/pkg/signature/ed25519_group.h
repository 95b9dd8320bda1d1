// The Ed25519 verification equation over a caller's digest, at the cost of
// libsodium's own verification: one variable-time double-scalar
// multiplication ([s]B - [k]A, sliding windows) instead of two separate
// multiplications and a subgroup test. libsodium does not export that
// routine, so the field and group arithmetic (radix 2^51) lives here; it is
// variable-time and therefore only ever sees public values (keys,
// signatures, digests). Internal to this folder.
#pragma once

#include <string_view>

namespace varnel::signature::internal {

enum class Ed25519Check { kOk, kBadKey, kBadSignature };

// The checks of libsodium's Ed25519 verification after its test that S is
// canonical (the caller's): A canonically encoded, not of small order and
// on the curve (else kBadKey); R not of small order; then [s]B - [k]A must
// encode to exactly R. `k` is the reduced challenge scalar. All arguments
// are 32 bytes.
Ed25519Check Ed25519VerifyEquation(const unsigned char* r_enc, const unsigned char* s,
                                   const unsigned char* a_enc, const unsigned char* k);

// Whether a 32-byte public key passes the key checks above.
bool Ed25519PublicKeyUsable(const unsigned char* a_enc);

// Whether a 32-byte encoding is one of the points of small order (by its
// y-coordinate modulo p, sign bit ignored), as libsodium's blocklist.
bool Ed25519HasSmallOrder(const unsigned char* enc);

}  // namespace varnel::signature::internal

// Signatures whose randomness comes from a caller's source (WithRand), so
// that a fixed source gives the same signature: ECDSA nonces and RSA-PSS
// salts. The backend draws from its own generator and cannot be handed one,
// so these two computations are done here over its big-number and curve
// primitives; each signature is verified by the backend before it is
// returned. Internal to this folder.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::signature::internal {

// True when `rand` is absent or the backend's own generator: the backend
// then draws its randomness itself.
bool UsesBackendRandom(const Reader* rand);

// ASN.1 DER ECDSA signature of `digest`. The nonce is derived from bytes of
// `rand` together with the private key and the digest, so a weak or
// repeating source never repeats a nonce for different digests.
Result<std::string> EcdsaSignWithRand(EVP_PKEY* key, const std::string& digest, Reader& rand);

// RSASSA-PSS signature of `digest` (made with `hash`, MGF1 over the same
// hash) with a salt read from `rand`. `salt_length` is a byte count or one
// of the backend's RSA_PSS_SALTLEN_DIGEST / RSA_PSS_SALTLEN_MAX.
Result<std::string> RsaPssSignWithRand(EVP_PKEY* key, const std::string& digest, Hash hash,
                                       int salt_length, Reader& rand);

}  // namespace varnel::signature::internal

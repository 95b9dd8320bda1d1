// Ed25519ph (RFC 8032, section 5.1, with dom2(1, "") and an empty context)
// over a supplied SHA-512 digest, built on libsodium's curve and scalar
// primitives: neither backend on this platform signs or verifies a
// pre-hashed message given only its digest. Internal to this folder.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::signature::internal {

// The 64-byte signature of `digest` (SHA-512 of the message) with the key
// whose 32-byte seed is `seed` and public key `public_key`.
Result<std::string> Ed25519phSignDigest(std::string_view seed, std::string_view public_key,
                                        std::string_view digest);

// Checks `signature` over `digest`: [S]B = R + [k]A, with S canonical and A
// a point of the prime-order subgroup.
Status Ed25519phVerifyDigest(std::string_view public_key, std::string_view digest,
                             std::string_view signature);

}  // namespace varnel::signature::internal

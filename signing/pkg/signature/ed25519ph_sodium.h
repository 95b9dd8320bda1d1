// Ed25519ph (RFC 8032, section 5.1, with dom2(1, "") and an empty context)
// over a supplied SHA-512 digest, built on libsodium's curve and scalar
// primitives: neither backend on this platform signs or verifies a
// pre-hashed message given only its digest. Internal to this folder.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel::signature::internal {

// The 64-byte signature of `digest` (SHA-512 of the message) with the key
// whose 32-byte seed is `seed` and public key `public_key`.
Result<std::string> Ed25519phSignDigest(std::string_view seed, std::string_view public_key,
                                        std::string_view digest);

// Checks `signature` over `digest` exactly as libsodium's Ed25519ph
// verification does: S canonical, A canonical and not of small order, R not
// of small order, and [S]B - [k]A encoding to R.
Status Ed25519phVerifyDigest(std::string_view public_key, std::string_view digest,
                             std::string_view signature);

// libsodium's own verification with the message at hand: the message is
// streamed through its hash (read errors: "hashing message: %w"), then the
// signature is read ("reading signature: %w") and checked. Results are those
// of Ed25519phVerifyDigest over the message's digest, and its errors come
// wrapped as the verifier reports them ("failed to verify signature: %w").
Status Ed25519phVerifyMessage(std::string_view public_key, Reader& message, Reader& signature);

}  // namespace varnel::signature::internal

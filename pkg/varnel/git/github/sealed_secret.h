// Sealing a value for the GitHub Actions secrets API: an anonymous NaCl
// sealed box (libsodium crypto_box_seal) to the repository's or
// organisation's Curve25519 public key. Only the holder of the matching
// private key (the service) can open it; we cannot read it back.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::github {

// Seals `value` to `public_key_b64` (standard base64 as the service hands it
// out; its first 32 bytes are the key) with fresh randomness and returns
// the sealed box in standard base64. Fails with "failed to decode public
// key: %w" (also when the key is shorter than 32 bytes) or "failed to
// encrypt body: %w".
Result<std::string> encryptSecretWithPublicKey(std::string_view public_key_b64,
                                               std::string_view value);

}  // namespace varnel::github

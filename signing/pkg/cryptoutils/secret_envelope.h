// The published encrypted-secret envelope: a password-derived key (scrypt)
// and NaCl secretbox, carried as one JSON object:
//   {"kdf":{"name":"scrypt","params":{"N":..,"r":..,"p":..},"salt":"<b64>"},
//    "cipher":{"name":"nacl/secretbox","nonce":"<b64>"},
//    "ciphertext":"<b64 of authenticator || encrypted plaintext>"}
// Writing always uses N 65536, r 8, p 1 (64 MiB of scrypt memory) with a
// fresh 32-byte salt and 24-byte nonce; reading accepts N 32768, 65536 and
// 131072 with r 8 and p 1, and nothing else.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/secret/secret_bytes.h"

namespace varnel {

// The JSON bytes of an envelope holding `plaintext` under `password`.
Result<std::string> EncryptSecret(std::string_view plaintext, const SecretBytes& password);

// The plaintext of an envelope. A wrong password or an altered envelope
// fails with "encrypted: decryption failed".
Result<SecretBytes> DecryptSecret(std::string_view envelope, const SecretBytes& password);

}  // namespace varnel

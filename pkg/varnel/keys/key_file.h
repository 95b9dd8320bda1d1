// The tool's own key-pair format: a private key encrypted under a password
// and wrapped in PEM, with its public key in PEM beside it.
//
// The private-key file is one PEM block of type "ENCRYPTED BRAMWICK PRIVATE
// KEY" (the reader also takes "ENCRYPTED VARNEL PRIVATE KEY") whose bytes
// are the JSON of the encrypted-secret envelope (scrypt N 65536, r 8, p 1
// and NaCl secretbox) over the PKCS#8 DER of the key. The public-key file is
// one "PUBLIC KEY" block.
//
// Passwords and decrypted key bytes live in SecretBytes and are wiped after
// use; no error text of this file carries either.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/secret/secret_bytes.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/signer.h"

namespace varnel {

// The password callback. With `confirm` set it asks twice and compares. An
// empty callback stands for the empty password.
using PassFunc = std::function<Result<SecretBytes>(bool confirm)>;

// A generated or imported key pair, ready to be written or stored.
struct KeysBytes {
  KeysBytes(std::string private_bytes, std::string public_bytes, SecretBytes password)
      : PrivateBytes(std::move(private_bytes)),
        PublicBytes(std::move(public_bytes)),
        password_(std::move(password)) {}

  std::string PrivateBytes;  // the encrypted private-key PEM
  std::string PublicBytes;   // the public-key PEM

  // The bytes the private key was encrypted with.
  const SecretBytes& Password() const { return password_; }

 private:
  SecretBytes password_;
};

inline constexpr std::string_view kEncryptedKeyPemType = "ENCRYPTED BRAMWICK PRIVATE KEY";
inline constexpr std::string_view kVarnelEncryptedKeyPemType = "ENCRYPTED VARNEL PRIVATE KEY";

// A new ECDSA P-256 pair, the private key encrypted under the password that
// `pf` gives with confirmation.
Result<KeysBytes> GenerateKeyPair(const PassFunc& pf);

// Reads an unencrypted PEM private key ("RSA PRIVATE KEY" PKCS#1, "EC
// PRIVATE KEY" SEC1 or "PRIVATE KEY" PKCS#8), checks its public half
// against the weak-key policy and re-encrypts it in our format.
Result<KeysBytes> ImportKeyPair(const std::string& path, const PassFunc& pf);

// Decrypts a key file into a signer-verifier of the key's family. Without
// `opts` the key loads with WithED25519ph(true), so an Ed25519 key signs
// pre-hashed; a given list, even an empty one, is used as it is.
Result<std::shared_ptr<signature::SignerVerifier>> LoadPrivateKey(
    std::string_view pem, const SecretBytes& password,
    const std::optional<signature::LoadOptions>& opts = std::nullopt);

}  // namespace varnel

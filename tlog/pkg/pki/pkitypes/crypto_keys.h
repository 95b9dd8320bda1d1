// Public keys of the signing library built from their numbers, as key
// formats carry them (SSH and OpenPGP key material).
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"

namespace varnel::pki {

// An RSA key from the big-endian unsigned exponent and modulus.
// "invalid RSA public key" when OpenSSL refuses them.
Result<signature::PublicKey> RsaPublicKey(std::string_view e, std::string_view n);

// An EC key on the OpenSSL group ("prime256v1", "secp384r1", "secp521r1")
// from its encoded point; "invalid curve point" when it is not on the curve.
Result<signature::PublicKey> EcPublicKey(const char* group, std::string_view point);

}  // namespace varnel::pki

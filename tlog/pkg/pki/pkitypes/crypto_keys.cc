/*
 * Builds signature::PublicKey objects from raw RSA numbers or an encoded curve point, reporting
 * failure as an Error.
 */
#include "tlog/pkg/pki/pkitypes/crypto_keys.h"

#include "internal/openssl/owned.h"

namespace varnel::pki {

Result<signature::PublicKey> RsaPublicKey(std::string_view e_bytes, std::string_view n_bytes) {
  // The helper takes the modulus first, the reverse of this function's own parameters.
  openssl::EvpPkeyPtr key = openssl::RsaPublicKeyFromBytes(n_bytes, e_bytes);
  if (!key) return Fail(Error::New("invalid RSA public key"));
  // Adopt takes over the pointer that release gives up.
  return signature::PublicKey::Adopt(key.release());
}

Result<signature::PublicKey> EcPublicKey(const char* group, std::string_view point) {
  openssl::EvpPkeyPtr key = openssl::EcPublicKeyFromPoint(group, point);
  if (!key) return Fail(Error::New("invalid curve point"));
  return signature::PublicKey::Adopt(key.release());
}

}  // namespace varnel::pki

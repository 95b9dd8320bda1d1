/*
 * Decodes the recipient key, checks its length, then seals the value and encodes the result for
 * use in JSON.
 */
#include "pkg/varnel/git/github/sealed_secret.h"

#include <sodium.h>

#include <vector>

#include "internal/encoding/encoding.h"

namespace varnel::github {

Result<std::string> encryptSecretWithPublicKey(std::string_view public_key_b64,
                                               std::string_view value) {
  auto key = Base64Decode(public_key_b64);
  if (!key) return Fail(Errorf("failed to decode public key: {}", key.error()));
  // crypto_box_seal takes a bare pointer and reads 32 bytes from it, so a shorter key would be
  // read past its end.
  if (key->size() < crypto_box_PUBLICKEYBYTES) {
    return Fail(Errorf("failed to decode public key: {}",
                       Errorf("public key is {} bytes long, need at least {}", key->size(),
                              crypto_box_PUBLICKEYBYTES)));
  }
  // May run on each call: once libsodium is initialised it returns 1, and only a negative result
  // is a failure.
  if (sodium_init() < 0) {
    return Fail(Errorf("failed to encrypt body: {}", Error::New("libsodium failed to start")));
  }
  // A sealed box is 48 bytes longer than its value: 12 bytes become 60.
  std::vector<unsigned char> sealed(crypto_box_SEALBYTES + value.size());
  if (crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(value.data()),
                      value.size(), reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    return Fail(Errorf("failed to encrypt body: {}", Error::New("sealing failed")));
  }
  return Base64Encode(
      std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
}

}  // namespace varnel::github

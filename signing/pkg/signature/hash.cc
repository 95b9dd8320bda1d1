/*
 * Maps each hash value to its size, name and OpenSSL digest, and hashes whole byte strings. The
 * switches must stay in step when a hash is added.
 */
#include "signing/pkg/signature/hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "signing/pkg/signature/evp_util.h"

namespace varnel::signature {

size_t HashSize(Hash hash) {
  switch (hash) {
    case Hash::kSHA1:
      return 20;
    case Hash::kSHA224:
      return 28;
    case Hash::kSHA256:
      return 32;
    case Hash::kSHA384:
      return 48;
    case Hash::kSHA512:
      return 64;
    default:
      return 0;
  }
}

std::string HashName(Hash hash) {
  switch (hash) {
    case Hash::kNone:
      return "none";
    case Hash::kSHA1:
      return "SHA-1";
    case Hash::kSHA224:
      return "SHA-224";
    case Hash::kSHA256:
      return "SHA-256";
    case Hash::kSHA384:
      return "SHA-384";
    case Hash::kSHA512:
      return "SHA-512";
  }
  // Reached only by numbers outside the enumeration, so 1 gives "unknown hash value 1".
  return fmt::format("unknown hash value {}", static_cast<int>(hash));
}

std::string Digest(Hash hash, std::string_view data) {
  const EVP_MD* md = MessageDigest(hash);
  if (md == nullptr) return "";
  // The buffer starts at OpenSSL's largest digest size and is then cut to the size reported, 32
  // bytes for SHA-256.
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size,
                 md, nullptr) != 1) {
    ERR_clear_error();
    return "";
  }
  out.resize(size);
  return out;
}

}  // namespace varnel::signature

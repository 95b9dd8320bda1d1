#include "signing/pkg/signature/hash.h"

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
  return fmt::format("unknown hash value {}", static_cast<int>(hash));
}

}  // namespace varnel::signature

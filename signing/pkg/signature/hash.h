// The hash functions of the signing library. The numbers are fixed: they
// travel in the messages of KMS plug-ins.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <openssl/types.h>

namespace varnel::signature {

enum class Hash : int {
  kNone = 0,  // the message itself is signed (pure Ed25519)
  kSHA1 = 3,
  kSHA224 = 4,
  kSHA256 = 5,
  kSHA384 = 6,
  kSHA512 = 7,
};

// Digest size in bytes: 20, 28, 32, 48, 64; 0 for none and unknown values.
size_t HashSize(Hash hash);
// "SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512"; "none" for kNone;
// "unknown hash value N" for a number the enumeration does not know.
std::string HashName(Hash hash);

// The digest of `data` under `hash`: the one way a whole byte string is
// hashed. Empty for kNone and unknown values.
std::string Digest(Hash hash, std::string_view data);

// The backend's digest for `hash`, fetched once per process and shared
// read-only between threads; null for kNone and unknown values. For callers
// that hash a stream or hand the digest to OpenSSL themselves.
const EVP_MD* MessageDigest(Hash hash);

}  // namespace varnel::signature

template <>
struct fmt::formatter<varnel::signature::Hash> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(varnel::signature::Hash h, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(varnel::signature::HashName(h), ctx);
  }
};

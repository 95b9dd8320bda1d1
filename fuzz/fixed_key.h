// The fuzz targets' one signing key: Ed25519 with the published private key
// SHA-256("varnel fuzz key"). It protects nothing; it exists so that seed
// inputs signed with it (fuzz/corpus/make_seeds.sh) reach the accepting
// paths of signature checks.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/key.h"

namespace varnel::fuzz {

inline constexpr unsigned char kFixedKeySeed[32] = {
    0x95, 0x0c, 0xfe, 0x67, 0xb6, 0xc1, 0x33, 0xa4, 0x76, 0x71, 0x27, 0x5e, 0x23, 0xeb, 0x1a, 0x24,
    0x86, 0xbe, 0xbf, 0x53, 0x88, 0x90, 0x16, 0xb8, 0xf7, 0xe4, 0xfa, 0x0a, 0x94, 0xdf, 0x55, 0xab};

inline EVP_PKEY* NewFixedKey() {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kFixedKeySeed,
                                                sizeof kFixedKeySeed);
  Require(pkey != nullptr, "making the fixed key");
  return pkey;
}

// The public half (copies share one backend key).
inline const signature::PublicKey& FixedPublicKey() {
  static const signature::PublicKey* key = new signature::PublicKey(
      signature::PublicKey::Adopt(NewFixedKey()));
  return *key;
}

// The 32 raw bytes of the public key.
inline std::string FixedPublicKeyBytes() { return FixedPublicKey().Ed25519Bytes(); }

// An Ed25519 signature of `message` with the fixed key.
inline std::string SignWithFixedKey(std::string_view message) {
  openssl::EvpPkeyPtr pkey(NewFixedKey());
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  size_t sig_len = sig.size();
  bool ok = ctx != nullptr &&
            EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sig_len,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  Require(ok && sig_len == 64, "signing with the fixed key");
  return sig;
}

}  // namespace varnel::fuzz

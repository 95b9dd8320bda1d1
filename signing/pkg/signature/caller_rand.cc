/*
 * Produces ECDSA and RSA-PSS signatures over a finished digest, with the randomness drawn from a
 * caller's Reader instead of the crypto library's own generator. Both signers read the random
 * bytes before any private-key arithmetic, build the signature from OpenSSL's lower-level
 * operations, and verify it against the same key before returning it. ECDSA mixes the random bytes
 * into a derived nonce, while RSA-PSS uses them directly as the salt. They share no state between
 * calls; a failing or short reader ends the signing with an error.
 */
#include "signing/pkg/signature/caller_rand.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <vector>

#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/evp_util.h"

namespace varnel::signature::internal {
namespace {

using BnCtx = openssl::BnCtxPtr;

struct ClearBn {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using SecretBn = std::unique_ptr<BIGNUM, ClearBn>;

// Loops because a Reader may return fewer bytes than asked for; a read of zero bytes counts as the
// end of the stream. A size of 0 succeeds without touching the reader, which an empty PSS salt
// relies on.
Status ReadFull(Reader& rand, unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    auto n = rand.Read(reinterpret_cast<char*>(out) + got, size - got);
    if (!n) return Fail(Errorf("reading the random source: {}", n.error()));
    if (*n == 0) return Fail(Error::New("reading the random source: unexpected end of stream"));
    got += *n;
  }
  return {};
}

// Hashes the parts in order as one concatenation, with no separators or lengths, so callers must
// keep the boundaries unambiguous themselves.
Result<std::string> Digest(const EVP_MD* md, std::initializer_list<std::string_view> parts) {
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return Fail(Error::New(openssl::TakeReason("hash unavailable")));
  }
  for (std::string_view p : parts) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
  std::string out(EVP_MD_get_size(md), '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    return Fail(Error::New(openssl::TakeReason("hash failed")));
  }
  return out;
}

std::string_view View(const unsigned char* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

// A null reader counts as the backend's. The signers below take a reference, so null has to be
// sorted out before calling them.
bool UsesBackendRandom(const Reader* rand) { return rand == nullptr || IsSystemRandom(rand); }

// The nonce is derived from the private scalar, 32 bytes from the reader, the digest and a retry
// counter. The same key, reader output and digest therefore give the same signature, while a
// reader that repeats itself still leads to different nonces for different digests. The result is
// DER encoded.
Result<std::string> EcdsaSignWithRand(EVP_PKEY* key, const std::string& digest, Reader& rand) {
  char group_name[64] = {};
  // Must start as null so that OpenSSL allocates the number; SecretBn then owns it and clears it
  // on release.
  BIGNUM* d_raw = nullptr;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group_name,
                                     sizeof group_name, nullptr) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d_raw) != 1) {
    return Fail(Errorf("signing: {}", openssl::TakeReason("private key unavailable")));
  }
  SecretBn d(d_raw);
  openssl::EcGroupPtr group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(group_name)));
  BnCtx bn(BN_CTX_new());
  if (!group || !bn) return Fail(Errorf("signing: {}", openssl::TakeReason("unknown curve")));
  const BIGNUM* n = EC_GROUP_get0_order(group.get());
  const int order_bits = BN_num_bits(n);
  const size_t scalar_len = (order_bits + 7) / 8;

  // The message representative: the digest's leftmost order_bits bits.
  openssl::BignumPtr z(BN_bin2bn(Bytes(digest), static_cast<int>(digest.size()), nullptr));
  if (!z) return Fail(Error::New("signing: out of memory"));
  // SHA-512 on P-256 gives 512 - 256 = 256, so the lower half is shifted out; on P-521 the result
  // is -9 and the digest stays whole.
  if (int excess = static_cast<int>(digest.size()) * 8 - order_bits; excess > 0) {
    BN_rshift(z.get(), z.get(), excess);
  }

  std::vector<unsigned char> d_bytes(scalar_len);
  std::vector<unsigned char> entropy(32);
  // Padding to the order's full width (66 bytes for P-521) keeps leading zeros, so the scalar
  // fills a fixed span of the hash input.
  BN_bn2binpad(d.get(), d_bytes.data(), static_cast<int>(d_bytes.size()));
  // The vectors do not clear themselves, so each return from here until the call after the loop
  // has to run this first. The secret BIGNUMs are cleared by their deleter.
  auto wipe = [&] {
    OPENSSL_cleanse(d_bytes.data(), d_bytes.size());
    OPENSSL_cleanse(entropy.data(), entropy.size());
  };
  if (auto st = ReadFull(rand, entropy.data(), entropy.size()); !st) {
    wipe();
    return Fail(Errorf("signing: {}", st.error()));
  }

  SecretBn k(BN_secure_new());
  SecretBn kinv(BN_secure_new());
  openssl::BignumPtr r(BN_new()), s(BN_new()), tmp(BN_new()), n_minus_2(BN_dup(n));
  openssl::EcPointPtr point(EC_POINT_new(group.get()));
  if (!k || !kinv || !r || !s || !tmp || !n_minus_2 || !point) {
    wipe();
    return Fail(Error::New("signing: out of memory"));
  }
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  // The order n is prime, so k^(n-2) * k = k^(n-1) = 1 mod n, which makes k^(n-2) the inverse.
  BN_sub_word(n_minus_2.get(), 2);
  // A zero k, r or s moves on to the next counter, which changes the nonce without reading the
  // reader again. Counters 0 to 63 are tried.
  for (uint32_t counter = 0;; ++counter) {
    if (counter == 64) {
      wipe();
      return Fail(Error::New("signing: no usable nonce"));
    }
    // Two SHA-512 blocks give 128 bytes, at least 64 bits beyond the order,
    // so the reduction's bias is negligible on every curve.
    unsigned char c[5] = {static_cast<unsigned char>(counter >> 24),
                          static_cast<unsigned char>(counter >> 16),
                          static_cast<unsigned char>(counter >> 8),
                          static_cast<unsigned char>(counter), 0};
    std::string wide;
    for (unsigned char half : {0, 1}) {
      c[4] = half;
      auto h = Digest(EVP_sha512(), {View(d_bytes.data(), d_bytes.size()),
                                     View(entropy.data(), entropy.size()), digest, View(c, 5)});
      if (!h) {
        wipe();
        return Fail(h.error());
      }
      wide += *h;
    }
    SecretBn k_wide(BN_secure_new());
    bool ok = k_wide && BN_bin2bn(Bytes(wide), static_cast<int>(wide.size()), k_wide.get()) &&
              BN_mod(k.get(), k_wide.get(), n, bn.get());
    OPENSSL_cleanse(wide.data(), wide.size());
    if (!ok) {
      wipe();
      return Fail(Errorf("signing: {}", openssl::TakeReason("nonce derivation failed")));
    }
    if (BN_is_zero(k.get())) continue;
    // r = x(kG) mod n; k^-1 by Fermat, in constant time.
    if (EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), point.get(), tmp.get(), nullptr,
                                        bn.get()) != 1 ||
        BN_nnmod(r.get(), tmp.get(), n, bn.get()) != 1 ||
        BN_mod_exp_mont_consttime(kinv.get(), k.get(), n_minus_2.get(), n, bn.get(), nullptr) !=
            1) {
      wipe();
      return Fail(Errorf("signing: {}", openssl::TakeReason("signature failed")));
    }
    if (BN_is_zero(r.get())) continue;
    // s = k^-1 (z + r d) mod n
    if (BN_mod_mul(tmp.get(), r.get(), d.get(), n, bn.get()) != 1 ||
        BN_mod_add(tmp.get(), tmp.get(), z.get(), n, bn.get()) != 1 ||
        BN_mod_mul(s.get(), tmp.get(), kinv.get(), n, bn.get()) != 1) {
      wipe();
      return Fail(Errorf("signing: {}", openssl::TakeReason("signature failed")));
    }
    // tmp holds z + r d, and as z and r are public, that value would reveal d.
    BN_clear(tmp.get());
    if (!BN_is_zero(s.get())) break;
  }
  wipe();

  openssl::EcdsaSigPtr sig(ECDSA_SIG_new());
  if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return Fail(Error::New("signing: out of memory"));
  }
  // The signature object owns r and s once set0 has succeeded; releasing them earlier would leak
  // on failure, and keeping them would free them twice.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return Fail(Errorf("signing: {}", openssl::TakeReason("encoding failed")));
  std::string out(reinterpret_cast<char*>(der), der_len);
  OPENSSL_free(der);
  if (!VerifyDigest(key, out, digest, nullptr)) {
    return Fail(Error::New("signing: the signature does not verify"));
  }
  return out;
}

// Encodes the digest as a PSS block by hand, then applies the bare RSA private operation. The same
// hash serves for the digest, H and MGF1.
Result<std::string> RsaPssSignWithRand(EVP_PKEY* key, const std::string& digest, Hash hash,
                                       int salt_length, Reader& rand) {
  const EVP_MD* md = MessageDigest(hash);
  if (md == nullptr) return Fail(Error::New("signing: unknown hash"));
  const size_t h_len = EVP_MD_get_size(md);
  if (digest.size() != h_len) return Fail(Error::New("signing: digest size does not match hash"));
  const int mod_bits = EVP_PKEY_get_bits(key);
  // For 2048 bits k and em_len are both 256. For 2049 bits k is 257 but em_len is 256, and the gap
  // is filled with a zero byte below.
  const size_t k = (mod_bits + 7) / 8;
  const int em_bits = mod_bits - 1;
  const size_t em_len = (em_bits + 7) / 8;
  // Must precede the unsigned subtraction for the maximum salt, which would otherwise wrap. With
  // 2048 bits and SHA-256 that maximum is 256 - 32 - 2 = 222.
  if (em_len < h_len + 2) return Fail(Error::New("signing: key too small for the hash"));
  size_t s_len;
  if (salt_length == RSA_PSS_SALTLEN_DIGEST) {
    s_len = h_len;
  } else if (salt_length == RSA_PSS_SALTLEN_MAX || salt_length == RSA_PSS_SALTLEN_AUTO) {
    s_len = em_len - h_len - 2;
  } else if (salt_length >= 0) {
    s_len = static_cast<size_t>(salt_length);
  } else {
    return Fail(Error::New("signing: invalid salt length"));
  }
  if (em_len < h_len + s_len + 2) return Fail(Error::New("signing: salt too long for the key"));

  std::string salt(s_len, '\0');
  if (auto st = ReadFull(rand, reinterpret_cast<unsigned char*>(salt.data()), s_len); !st) {
    return Fail(Errorf("signing: {}", st.error()));
  }
  // The explicit length 8 is needed because a view made from the bare literal would stop at the
  // first zero byte.
  auto m_hash = Digest(md, {std::string_view("\0\0\0\0\0\0\0\0", 8), digest, salt});
  if (!m_hash) return Fail(m_hash.error());

  // EM = maskedDB || H || 0xbc, DB = zeros || 0x01 || salt, masked with
  // MGF1(H).
  const size_t db_len = em_len - h_len - 1;
  std::string db(db_len - s_len - 1, '\0');
  db += '\x01';
  db += salt;
  std::string mask;
  // For a db_len of 223 with SHA-256, seven blocks give 224 bytes and the last byte goes unused.
  for (uint32_t counter = 0; mask.size() < db_len; ++counter) {
    const char c[4] = {static_cast<char>(counter >> 24), static_cast<char>(counter >> 16),
                       static_cast<char>(counter >> 8), static_cast<char>(counter)};
    auto block = Digest(md, {*m_hash, std::string_view(c, 4)});
    if (!block) return Fail(block.error());
    mask += *block;
  }
  for (size_t i = 0; i < db_len; ++i) db[i] = static_cast<char>(db[i] ^ mask[i]);
  // Clears the bits above em_bits so that the block stays below the modulus: 2048 bits give 8 *
  // 256 - 2047 = 1 and a mask of 0x7f.
  db[0] = static_cast<char>(static_cast<unsigned char>(db[0]) & (0xff >> (8 * em_len - em_bits)));
  std::string em = std::string(k - em_len, '\0') + db + *m_hash + '\xbc';

  // Without padding, RSA takes an input of exactly k bytes.
  auto sig = SignDigest(key, em, [](EVP_PKEY_CTX* ctx) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
  });
  if (!sig) return Fail(sig.error());
  // OpenSSL's own PSS check, with the exact salt length, confirms the encoding built by hand
  // above.
  if (!VerifyDigest(key, *sig, digest, [&](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(s_len)) == 1;
      })) {
    return Fail(Error::New("signing: the signature does not verify"));
  }
  return sig;
}

}  // namespace varnel::signature::internal

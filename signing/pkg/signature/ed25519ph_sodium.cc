/*
 * Computes and checks Ed25519ph signatures from scalar and point operations, with SHA-512 reduced
 * modulo L supplying both nonce and challenge. Signing derives r from the seed's hash and the
 * digest, then R = [r]B, k from R, the key and the digest, and S = r + k·a. Digest verification
 * rebuilds k from the same bytes and leaves the equation to the group code; message verification
 * streams into libsodium and then works out which error to report. Each entry point initialises
 * libsodium first.
 */
#include "signing/pkg/signature/ed25519ph_sodium.h"

#include "signing/pkg/signature/ed25519_group.h"

#include <sodium.h>

#include <array>
#include <vector>
#include <cstring>

namespace varnel::signature::internal {
namespace {

using Bytes32 = std::array<unsigned char, 32>;
using Bytes64 = std::array<unsigned char, 64>;

// dom2(1, ""): the prefix that separates pre-hashed signatures from pure
// ones with an empty context.
constexpr char kDom2[] = "SigEd25519 no Ed25519 collisions\x01\x00";
// 34 bytes: 32 of text, the flag 1 and the length 0, without the literal's own terminator. The
// size must be explicit, since strlen would stop at the zero length byte and give 33.
constexpr size_t kDom2Size = sizeof(kDom2) - 1;  // 32 + flag + context length

// The group order L, little-endian.
constexpr Bytes32 kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool SodiumReady() {
  // Runs once, on first use, even with several threads; a failure is remembered for the life of
  // the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// SHA-512 of the concatenated parts, reduced modulo L.
Bytes32 HashToScalar(std::initializer_list<std::string_view> parts) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  for (auto p : parts) crypto_hash_sha512_update(&st, U(p), p.size());
  Bytes64 wide;
  crypto_hash_sha512_final(&st, wide.data());
  Bytes32 out;
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  // For the nonce, these bytes reduce to the secret r and the state has absorbed the secret
  // prefix, so both are wiped for every caller.
  sodium_memzero(wide.data(), wide.size());
  sodium_memzero(&st, sizeof st);
  return out;
}

bool IsCanonicalScalar(const unsigned char* s) {
  // The bytes are little-endian, so the comparison starts at the top and the first difference
  // decides: a top byte of 0x0f is below 0x10 and passes at once, 0xff fails at once.
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kOrder[i]) return true;
    if (s[i] > kOrder[i]) return false;
  }
  return false;  // equal to L
}

std::string_view View(const Bytes32& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

Result<std::string> Ed25519phSignDigest(std::string_view seed, std::string_view public_key,
                                        std::string_view digest) {
  if (!SodiumReady()) return Fail(Error::New("ed25519ph: libsodium failed to initialise"));
  if (seed.size() != 32 || public_key.size() != 32 || digest.size() != 64) {
    return Fail(Error::New("ed25519ph: invalid key or digest size"));
  }
  const std::string_view dom2(kDom2, kDom2Size);

  // h = SHA-512(seed): the low half is the secret scalar (clamped), the
  // high half the prefix that makes the nonce deterministic.
  Bytes64 h;
  crypto_hash_sha512(h.data(), U(seed), seed.size());
  // Clamping clears the low three bits, making the scalar a multiple of 8, then clears bit 255 and
  // sets bit 254.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  // The upper half stays zero, so the 64-byte reduction sees just the clamped value. That value is
  // at least 2^254 and so above L; reducing it leaves [a]B unchanged because B has order L.
  Bytes64 wide{};
  std::memcpy(wide.data(), h.data(), 32);
  Bytes32 a;
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
  std::string_view prefix(reinterpret_cast<const char*>(h.data()) + 32, 32);

  // `prefix` is a view into `h`, so `h` must stay intact until this hash is done.
  Bytes32 r = HashToScalar({dom2, prefix, digest});
  Bytes32 big_r;
  // The unclamped variant is needed: clamping would change r here but not in S, and the equation
  // would no longer hold.
  int rc = crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r.data());
  Bytes32 k = HashToScalar({dom2, View(big_r), public_key, digest});
  Bytes32 ka, s;
  crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
  crypto_core_ed25519_scalar_add(s.data(), r.data(), ka.data());

  // The wipes come before `rc` is looked at, so the failure return leaves no secrets behind
  // either.
  sodium_memzero(h.data(), h.size());
  sodium_memzero(wide.data(), wide.size());
  sodium_memzero(a.data(), a.size());
  sodium_memzero(r.data(), r.size());
  sodium_memzero(ka.data(), ka.size());
  if (rc != 0) return Fail(Error::New("ed25519ph: nonce derivation failed"));

  std::string sig;
  sig.reserve(64);
  sig.append(View(big_r));
  sig.append(View(s));
  return sig;
}

Status Ed25519phVerifyDigest(std::string_view public_key, std::string_view digest,
                             std::string_view signature) {
  if (!SodiumReady()) return Fail(Error::New("ed25519ph: libsodium failed to initialise"));
  if (signature.size() != 64) return Fail(Error::New("ed25519ph: invalid signature length"));
  if (public_key.size() != 32) return Fail(Error::New("ed25519ph: invalid public key"));
  if (digest.size() != 64) return Fail(Error::New("ed25519ph: invalid digest length"));
  const unsigned char* big_r = U(signature);
  const unsigned char* s = U(signature) + 32;
  // S + L would satisfy the same equation, as [L]B is the identity; this test leaves one accepted
  // S per signature.
  if (!IsCanonicalScalar(s)) return Fail(Error::New("ed25519ph: invalid signature"));
  const std::string_view dom2(kDom2, kDom2Size);
  Bytes32 k = HashToScalar({dom2, signature.substr(0, 32), public_key, digest});
  // The same checks and equation as libsodium's own verification, in one
  // double-scalar multiplication.
  switch (Ed25519VerifyEquation(big_r, s, U(public_key), k.data())) {
    case Ed25519Check::kOk:
      break;
    case Ed25519Check::kBadKey:
      return Fail(Error::New("ed25519ph: invalid public key"));
    case Ed25519Check::kBadSignature:
      return Fail(Error::New("ed25519ph: invalid signature"));
  }
  return {};
}

Status Ed25519phVerifyMessage(std::string_view public_key, Reader& message, Reader& signature) {
  if (!SodiumReady()) return Fail(Error::New("ed25519ph: libsodium failed to initialise"));
  crypto_sign_ed25519ph_state st;
  crypto_sign_ed25519ph_init(&st);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto n = message.Read(buffer.data(), buffer.size());
    if (!n) return Fail(Errorf("hashing message: {}", n.error()));
    if (*n == 0) break;
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(buffer.data()), *n);
  }
  // Read after the message has been consumed to its end, so a message read error is reported
  // first.
  auto sig = ReadAll(signature);
  if (!sig) return Fail(Errorf("reading signature: {}", sig.error()));
  auto failed = [](const char* reason) {
    return Fail(Errorf("failed to verify signature: {}", Error::New(reason)));
  };
  // The lengths are checked before libsodium reads 64 and 32 bytes through bare pointers, in the
  // digest path's order.
  if (sig->size() != 64) return failed("ed25519ph: invalid signature length");
  if (public_key.size() != 32) return failed("ed25519ph: invalid public key");
  if (crypto_sign_ed25519ph_final_verify(&st, U(*sig), U(public_key)) == 0) return {};
  // The same reason the digest path would give.
  if (IsCanonicalScalar(U(*sig) + 32) && !Ed25519PublicKeyUsable(U(public_key))) {
    return failed("ed25519ph: invalid public key");
  }
  return failed("ed25519ph: invalid signature");
}

}  // namespace varnel::signature::internal

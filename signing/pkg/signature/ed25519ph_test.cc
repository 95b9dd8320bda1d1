/*
 * Checks Ed25519ph signing and verification against a published vector, against libsodium's
 * streaming functions and through the signer and verifier records. The core tests call the
 * internal digest functions directly. The edge fixture builds its own signatures from a known
 * secret scalar, which lets it pair arbitrary nonce points and keys, and compares both verdicts on
 * each. The last tests drive the records, comparing the message route with the digest route and
 * pre-hashed with pure signatures.
 */
#include "signing/pkg/signature/ed25519ph.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "internal/encoding/encoding.h"
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/ed25519_group.h"
#include "signing/pkg/signature/ed25519ph_sodium.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace varnel::signature {
namespace {

// Hashes with libsodium directly, so the digests given to the tests do not depend on the records'
// own digest code.
std::string Sha512(const std::string& m) {
  std::string out(64, '\0');
  crypto_hash_sha512(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(m.data()), m.size());
  return out;
}

// RFC 8032, section 7.3, TEST abc.
const std::string kSeed = "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42";
const std::string kPublic = "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf";
const std::string kSig =
    "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aa"
    "a10b8c61e636062aaad11c2a26083406";

// Signing is deterministic, so the output can be compared byte for byte with the vector. The
// digest of "abd" shows that the signature is bound to the digest it was made for.
TEST(Ed25519phCoreTest, RFC8032Vector) {
  auto sig = internal::Ed25519phSignDigest(HexDecode(kSeed).value(), HexDecode(kPublic).value(),
                                           Sha512("abc"));
  ASSERT_TRUE(sig.has_value()) << sig.error().message();
  EXPECT_EQ(HexEncode(*sig), kSig);
  EXPECT_TRUE(internal::Ed25519phVerifyDigest(HexDecode(kPublic).value(), Sha512("abc"),
                                              HexDecode(kSig).value()));
  EXPECT_FALSE(internal::Ed25519phVerifyDigest(HexDecode(kPublic).value(), Sha512("abd"),
                                               HexDecode(kSig).value()));
}

// libsodium's own streaming Ed25519ph over the message must agree with ours
// over its digest, in both directions.
TEST(Ed25519phCoreTest, AgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  // The lengths cover the empty message, whose digest is still 64 bytes, and messages spanning
  // many 128-byte SHA-512 blocks.
  for (size_t len : {0u, 1u, 3u, 64u, 1000u, 100000u}) {
    SCOPED_TRACE(len);
    unsigned char pk[32], sk[64];
    crypto_sign_ed25519_keypair(pk, sk);
    std::string msg(len, '\0');
    randombytes_buf(msg.data(), msg.size());
    // libsodium's 64-byte secret key is the seed followed by the public key, so its first 32 bytes
    // are what our signer takes.
    std::string seed(reinterpret_cast<char*>(sk), 32), pub(reinterpret_cast<char*>(pk), 32);

    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size());
    std::string theirs(64, '\0');
    crypto_sign_ed25519ph_final_create(&st, reinterpret_cast<unsigned char*>(theirs.data()),
                                       nullptr, sk);

    auto ours = internal::Ed25519phSignDigest(seed, pub, Sha512(msg));
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(HexEncode(*ours), HexEncode(theirs));  // deterministic: identical bytes

    EXPECT_TRUE(internal::Ed25519phVerifyDigest(pub, Sha512(msg), theirs));
    // Creating the signature finished the previous hash, so the state has to be started again
    // before it can verify.
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size());
    EXPECT_EQ(crypto_sign_ed25519ph_final_verify(
                  &st, reinterpret_cast<const unsigned char*>(ours->data()), pk),
              0);
  }
}

// Each case breaks one thing while the digest stays right. The all-zero signature has a canonical
// S of 0, but its R encodes y = 0, a point of order 4; the identity key is y = 1, so its first
// byte is 01 and the rest are zero.
TEST(Ed25519phCoreTest, RejectsMalformedSignatures) {
  std::string digest = Sha512("abc");
  std::string good = HexDecode(kSig).value();
  std::string high_s = good;
  // Byte 63 is the top byte of S; 0xff is above the 0x10 at the top of L, so the canonical test
  // fails on its first comparison.
  high_s[63] = static_cast<char>(0xff);  // S >= L
  std::string flipped = good;
  // Byte 10 lies in the R half, so this alters the nonce point and, through the hash, the
  // challenge too.
  flipped[10] ^= 0x04;
  struct {
    const char* name;
    std::string pub, sig;
  } cases[] = {
      {"short", HexDecode(kPublic).value(), good.substr(0, 63)},
      {"empty", HexDecode(kPublic).value(), ""},
      {"non-canonical S", HexDecode(kPublic).value(), high_s},
      {"flipped R bit", HexDecode(kPublic).value(), flipped},
      {"all zero", HexDecode(kPublic).value(), std::string(64, '\0')},
      {"identity public key", HexDecode("01" + std::string(62, '0')).value(), good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(internal::Ed25519phVerifyDigest(c.pub, digest, c.sig));
  }
}

// Cross-check of the digest path against libsodium's crypto_sign_ed25519ph
// on the inputs where verifiers differ: keys and nonces of small order,
// keys with a torsion component, non-canonical encodings, and random
// corruption. Both must give the same answer every time.
class Ed25519phEdgeTest : public ::testing::Test {
 protected:
  // Derives the secret scalar `a_` from the seed by the same clamp and reduction as the signer, so
  // that SignWith can sign for nonce points and keys the real signer would not produce.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_ed25519_keypair(pk_, sk_);
    unsigned char h[64];
    crypto_hash_sha512(h, sk_, 32);
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    unsigned char wide[64] = {};
    std::memcpy(wide, h, 32);
    crypto_core_ed25519_scalar_reduce(a_, wide);
  }

  static std::string S(const unsigned char* p, size_t n = 32) {
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  // libsodium's verdict over the message.
  static bool Theirs(const std::string& pub, const std::string& msg, const std::string& sig) {
    // libsodium gets bare pointers here, so callers must pass a 32-byte key and a 64-byte
    // signature; no length is checked.
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size());
    return crypto_sign_ed25519ph_final_verify(
               &st, reinterpret_cast<const unsigned char*>(sig.data()),
               reinterpret_cast<const unsigned char*>(pub.data())) == 0;
  }
  static bool Ours(const std::string& pub, const std::string& msg, const std::string& sig) {
    // The digest function is called directly, without the verifier record, so key loading cannot
    // influence the verdict.
    return internal::Ed25519phVerifyDigest(pub, Sha512(msg), sig).has_value();
  }

  // k = SHA-512(dom2 || R || A || SHA-512(msg)) mod L.
  static std::string Challenge(const std::string& r, const std::string& pub,
                               const std::string& msg) {
    // The explicit length 34 keeps the final zero byte, which the constructor without a length
    // would drop.
    std::string dom2("SigEd25519 no Ed25519 collisions\x01\x00", 34);
    // The outer hash covers 34 + 32 + 32 + 64 = 162 bytes, and its 64-byte result is the width the
    // reduction reads.
    std::string h = Sha512(dom2 + r + pub + Sha512(msg));
    unsigned char k[32];
    crypto_core_ed25519_scalar_reduce(k, reinterpret_cast<const unsigned char*>(h.data()));
    return S(k);
  }

  // A signature with nonce scalar `r` under secret scalar a_ for key `pub`.
  std::string SignWith(const std::string& r_point, const unsigned char* r,
                       const std::string& pub, const std::string& msg) {
    // `r_point` is hashed and returned as given and is not checked against `r`. The tests use this
    // to place a small-order encoding where R belongs while the scalar is zero.
    std::string k = Challenge(r_point, pub, msg);
    unsigned char ka[32], s[32];
    crypto_core_ed25519_scalar_mul(ka, reinterpret_cast<const unsigned char*>(k.data()), a_);
    crypto_core_ed25519_scalar_add(s, r, ka);
    return r_point + S(s);
  }

  // The eight points of small order, from [L]P for points P until one has
  // an order-8 torsion part; only libsodium's point addition is used.
  static std::vector<std::string> SmallOrderPoints() {
    static const unsigned char kL[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // The sum goes into a local buffer first, so `out` may be the same string as `p` or `q`, as in
    // the doubling below. It returns false when libsodium rejects an input as a point.
    auto add = [](const std::string& p, const std::string& q, std::string& out) {
      unsigned char r[32];
      bool ok = crypto_core_ed25519_add(r, reinterpret_cast<const unsigned char*>(p.data()),
                                        reinterpret_cast<const unsigned char*>(q.data())) == 0;
      out = S(r);
      return ok;
    };
    // A first byte of 1 and 31 zero bytes encode y = 1, the identity, which is the starting value
    // for double-and-add.
    const std::string identity = S(std::array<unsigned char, 32>{1}.data());
    for (int attempt = 0; attempt < 1000; ++attempt) {
      unsigned char y[32];
      randombytes_buf(y, 32);
      // Clears the sign bit, leaving a plain y-coordinate. About half of all values of y have no
      // point on the curve, hence the retries.
      y[31] &= 0x7f;
      std::string p = S(y), sum = identity, tmp;
      if (!add(p, p, tmp)) continue;  // not on the curve
      // [L]P by double-and-add from the top bit.
      bool ok = true;
      // Bit 252 is the top bit of L: byte 31 is 0x10, and 31 * 8 + 4 = 252. Each step doubles,
      // then adds P where the bit of L is set.
      for (int bit = 252; bit >= 0 && ok; --bit) {
        ok = add(sum, sum, sum);
        if (ok && ((kL[bit / 8] >> (bit % 8)) & 1)) ok = add(sum, p, sum);
      }
      if (!ok) continue;
      // [L]P removes the prime-order part of P and leaves its torsion part, whose order is kept
      // because L is odd. Entry i is (i + 1) times `sum`, so the last entry is the identity.
      std::vector<std::string> multiples = {sum};
      for (int i = 1; i < 8; ++i) {
        add(multiples.back(), sum, tmp);
        multiples.push_back(tmp);
      }
      std::set<std::string> distinct(multiples.begin(), multiples.end());
      // A part of order 4 would give only four distinct multiples and another try. On success
      // entry 0 has order 8 and entry 1, its double, has order 4; the tests below pick their
      // torsion points by these positions.
      if (distinct.size() == 8) return multiples;  // sum has order 8
    }
    // Records a failure without stopping the test; the callers' check for eight points stops it.
    ADD_FAILURE() << "no point with an order-8 part found";
    return {};
  }

  unsigned char pk_[32], sk_[64], a_[32];
};

// Small-order points are tried as the key and as R, and must be refused in both places. Then a key
// with a torsion part is tried, where the verdict depends on the challenge.
TEST_F(Ed25519phEdgeTest, SmallOrderKeysAndNonces) {
  auto small = SmallOrderPoints();
  ASSERT_EQ(small.size(), 8u);
  std::vector<std::string> encodings = small;
  for (const std::string& e : small) {
    std::string flipped = e;
    // Flipping the sign bit gives the negated point, or, where x is 0, an encoding that is not
    // canonical. The blocklist ignores this bit, so the flipped forms must be caught as well.
    flipped[31] ^= static_cast<char>(0x80);
    encodings.push_back(flipped);
  }
  // Non-canonical y = p and y = p + 1 (0 and 1 again).
  for (unsigned char low : {0xed, 0xee}) {
    // In little-endian form p = 2^255 - 19 is ed, thirty bytes of ff, then 7f; a first byte of ee
    // makes it p + 1. That brings the list to 8 + 8 + 2 = 18 encodings.
    std::string e(32, '\xff');
    e[0] = static_cast<char>(low);
    e[31] = '\x7f';
    encodings.push_back(e);
  }
  const std::string msg = "small order";
  const std::string pub = S(pk_);
  for (const std::string& e : encodings) {
    SCOPED_TRACE(HexEncode(e));
    EXPECT_TRUE(internal::Ed25519HasSmallOrder(
        reinterpret_cast<const unsigned char*>(e.data())));
    // As the public key, with a signature that satisfies the equation for
    // the identity or any other small-order key when the challenge allows.
    std::string sig = SignWith(e, std::array<unsigned char, 32>{}.data(), e, msg);
    // Agreement alone would also hold if both sides accepted, so the refusal is asserted
    // separately.
    EXPECT_EQ(Ours(e, msg, sig), Theirs(e, msg, sig));
    EXPECT_FALSE(Ours(e, msg, sig));
    // As the nonce point R with S = k·a, which satisfies [S]B = R + [k]A
    // exactly when R is the identity.
    sig = SignWith(e, std::array<unsigned char, 32>{}.data(), pub, msg);
    EXPECT_EQ(Ours(pub, msg, sig), Theirs(pub, msg, sig));
    EXPECT_FALSE(Ours(pub, msg, sig));
  }
  // A key with a torsion part: both accept a signature whose challenge
  // kills the torsion (k ≡ 0 mod 8) and refuse the others.
  std::string mixed;
  {
    unsigned char out[32];
    // The key becomes A + T, with T of order 8, while `a_` remains the scalar belonging to A.
    ASSERT_EQ(crypto_core_ed25519_add(out, pk_, reinterpret_cast<const unsigned char*>(small[0].data())), 0);
    mixed = S(out);
  }
  int accepted = 0, refused = 0;
  // For this key [S]B - [k](A + T) equals R - [k]T, which is R just when 8 divides k. About one
  // try in eight is accepted, so 64 tries give around 8; the chance of none is (7/8)^64, roughly
  // 0.02 percent.
  for (int i = 0; i < 64; ++i) {
    std::string m = "torsion " + std::to_string(i);
    unsigned char r[32], big_r[32];
    crypto_core_ed25519_scalar_random(r);
    crypto_scalarmult_ed25519_base_noclamp(big_r, r);
    std::string sig = SignWith(S(big_r), r, mixed, m);
    bool theirs = Theirs(mixed, m, sig);
    EXPECT_EQ(Ours(mixed, m, sig), theirs) << i;
    (theirs ? accepted : refused)++;
  }
  // Both counts must be above zero, or the loop would have compared the two verifiers on one kind
  // of outcome.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// Compares the verdicts on fresh keys and messages of 0 to 299 bytes, with the kind of damage
// chosen by `i % 4`, so each kind gets 75 rounds. Afterwards it tries an S that is too large and a
// key encoding that is too large.
TEST_F(Ed25519phEdgeTest, RandomCorruptionAgrees) {
  for (int i = 0; i < 300; ++i) {
    unsigned char pk[32], sk[64];
    crypto_sign_ed25519_keypair(pk, sk);
    std::string msg(static_cast<size_t>(i), '\0');
    randombytes_buf(msg.data(), msg.size());
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size());
    unsigned char sig[64];
    crypto_sign_ed25519ph_final_create(&st, sig, nullptr, sk);
    std::string s = S(sig, 64), pub = S(pk);
    switch (i % 4) {
      case 0:
        break;  // untouched
      case 1:
        // Flips one random bit in either half of the signature, so R and S are both hit over the
        // rounds.
        s[randombytes_uniform(64)] ^= static_cast<char>(1u << randombytes_uniform(8));
        break;
      case 2:
        // The changed key may still be a point or may lie off the curve, so different refusals are
        // exercised.
        pub[randombytes_uniform(32)] ^= static_cast<char>(1u << randombytes_uniform(8));
        break;
      case 3:
        if (!msg.empty()) msg[randombytes_uniform(static_cast<uint32_t>(msg.size()))] ^= 1;
        break;
    }
    bool theirs = Theirs(pub, msg, s);
    // For damaged input the test asks for agreement with libsodium; a fixed answer is demanded
    // just for the untouched rounds.
    ASSERT_EQ(Ours(pub, msg, s), theirs) << i;
    if (i % 4 == 0) {
      EXPECT_TRUE(theirs);
    }
  }
  // S = S + L (non-canonical) and a non-canonical key encoding.
  std::string pub = S(pk_), msg = "canonical";
  unsigned char r[32], big_r[32];
  crypto_core_ed25519_scalar_random(r);
  crypto_scalarmult_ed25519_base_noclamp(big_r, r);
  std::string sig = SignWith(S(big_r), r, pub, msg);
  // Shows that the unaltered signature is accepted by both, so the refusal of `high` below comes
  // from the added L.
  ASSERT_TRUE(Ours(pub, msg, sig));
  ASSERT_TRUE(Theirs(pub, msg, sig));
  std::string high = sig;
  unsigned carry = 0;
  static const unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                       0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                       0,    0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds L to S byte by byte from the low end. A column is at most 255 + 255 + 1 = 511, so the
  // carry is 0 or 1, and the sum stays below 2^254, so nothing is lost past byte 63. The equation
  // would still hold for this S; the canonical test is what refuses it.
  for (int j = 0; j < 32; ++j) {
    unsigned v = static_cast<unsigned char>(high[32 + j]) + kL[j] + carry;
    high[32 + j] = static_cast<char>(v);
    carry = v >> 8;
  }
  EXPECT_EQ(Ours(pub, msg, high), Theirs(pub, msg, high));
  EXPECT_FALSE(Ours(pub, msg, high));
  std::string y_plus_p(32, '\xff');  // y = p + 2: non-canonical
  // p begins with 0xed, so 0xef is p + 2, which stands for the same y as the plain encoding of 2.
  y_plus_p[0] = '\xef';
  y_plus_p[31] = '\x7f';
  EXPECT_EQ(Ours(y_plus_p, msg, sig), Theirs(y_plus_p, msg, sig));
  EXPECT_FALSE(Ours(y_plus_p, msg, sig));
}

// The verifier record: with the message at hand libsodium verifies, with a
// digest the digest path does; both give the same answers and errors.
TEST_F(Ed25519phEdgeTest, MessageAndDigestPathsOfTheVerifierAgree) {
  auto small = SmallOrderPoints();
  ASSERT_EQ(small.size(), 8u);
  std::string mixed;
  {
    unsigned char out[32];
    // Entry 1 has order 4, so signatures under this key pass when 4 divides the challenge; both
    // outcomes can occur among the mixed-key rounds.
    ASSERT_EQ(crypto_core_ed25519_add(out, pk_, reinterpret_cast<const unsigned char*>(small[1].data())), 0);
    mixed = S(out);
  }
  for (int i = 0; i < 48; ++i) {
    SCOPED_TRACE(i);
    std::string m = "record " + std::to_string(i);
    unsigned char r[32], big_r[32];
    crypto_core_ed25519_scalar_random(r);
    crypto_scalarmult_ed25519_base_noclamp(big_r, r);
    // Rounds rotate through the torsion key, the ordinary key and a small-order key. The last kind
    // has i = 2, 5, 8 and so on, which modulo 8 reaches each of the eight points twice in 48
    // rounds.
    std::string pub = i % 3 == 0 ? mixed : i % 3 == 1 ? S(pk_) : small[i % 8];
    std::string sig = SignWith(S(big_r), r, pub, m);
    // Byte 40 is byte 8 of S, so R and the challenge stay as they were and S moves by 2^64.
    if (i % 5 == 4) sig[40] ^= 1;
    auto key = PublicKey::Ed25519FromBytes(pub);
    // Small-order keys must load without error here, because their refusal is expected from
    // VerifySignature, on both routes.
    ASSERT_TRUE(key.has_value()) << key.error().message();
    auto verifier = LoadED25519phVerifier(*key);
    ASSERT_TRUE(verifier.has_value());
    // Reading uses up a stream, so each call gets its own reader over the same signature.
    StringReader s1(sig), m1(m), s2(sig);
    auto by_message = (*verifier)->VerifySignature(&s1, &m1);
    auto by_digest = (*verifier)->VerifySignature(&s2, nullptr, {WithDigest(Sha512(m))});
    ASSERT_EQ(by_message.has_value(), by_digest.has_value());
    EXPECT_EQ(by_message.has_value(), Theirs(pub, m, sig));
    if (!by_message) {
      // The texts must match as well, so a bad key and a bad signature have to be told apart in
      // the same way on both routes, with the same wrapping.
      EXPECT_EQ(by_message.error().message(), by_digest.error().message());
    }
  }
}

TEST(Ed25519phTest, DigestOptionAndPureSeparation) {
  PrivateKey priv =
      PrivateKey::Ed25519FromBytes(HexDecode(kSeed).value() + HexDecode(kPublic).value());
  auto ph = LoadED25519phSignerVerifier(priv);
  ASSERT_TRUE(ph.has_value()) << ph.error().message();

  // A 64-byte digest is signed without touching the (absent) message.
  auto sig = (*ph)->SignMessage(nullptr, {WithDigest(Sha512("abc"))});
  ASSERT_TRUE(sig.has_value()) << sig.error().message();
  EXPECT_EQ(HexEncode(*sig), kSig);
  // The same through the message stream and through the generic call.
  StringReader msg("abc");
  auto streamed = (*ph)->SignMessage(&msg);
  ASSERT_TRUE(streamed.has_value());
  EXPECT_EQ(*streamed, *sig);
  std::string d = Sha512("abc");
  // The generic call takes the digest by pointer; the random source and options can be null
  // because signing does not use them.
  auto generic = (*ph)->Sign(nullptr, &d, nullptr);
  ASSERT_TRUE(generic.has_value());
  EXPECT_EQ(*generic, *sig);

  // A digest of 32 bytes does not fit SHA-512, and the error comes from resolving the digest,
  // before the key is used.
  auto short_digest = (*ph)->SignMessage(nullptr, {WithDigest(std::string(32, 'x'))});
  ASSERT_FALSE(short_digest.has_value());
  EXPECT_EQ(short_digest.error().message(),
            "unexpected length of digest for hash function specified");

  // Pure and pre-hashed signatures never verify for each other.
  auto pure = (*ph)->ToED25519SignerVerifier();
  ASSERT_TRUE(pure.has_value());
  StringReader m1("abc");
  auto pure_sig = (*pure)->SignMessage(&m1);
  ASSERT_TRUE(pure_sig.has_value());
  StringReader s1(*pure_sig), m2("abc");
  // Both signatures come from one key and one message, but the pre-hashed challenge covers the
  // prefix and the digest, so the two schemes arrive at different values of k.
  auto cross1 = (*ph)->VerifySignature(&s1, &m2);
  ASSERT_FALSE(cross1.has_value());
  // The key itself is good, so the message route must blame the signature and not the key.
  EXPECT_EQ(cross1.error().message(), "failed to verify signature: ed25519ph: invalid signature");
  StringReader s2(*sig), m3("abc");
  auto cross2 = (*pure)->VerifySignature(&s2, &m3);
  ASSERT_FALSE(cross2.has_value());
  EXPECT_EQ(cross2.error().message(), "failed to verify signature");

  StringReader s3(*sig), m4("abc");
  // `s2` was used up by the pure verifier, so the signature is read afresh; this shows that the
  // signature refused there is valid for its own scheme.
  EXPECT_TRUE((*ph)->VerifySignature(&s3, &m4).has_value());
  // The signature stream is checked before the message is read.
  auto nil_sig = (*ph)->VerifySignature(nullptr, nullptr);
  ASSERT_FALSE(nil_sig.has_value());
  EXPECT_EQ(nil_sig.error().message(), "nil signature passed to VerifySignature");
}

}  // namespace
}  // namespace varnel::signature

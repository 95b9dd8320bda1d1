#include "signing/pkg/signature/ed25519ph.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "internal/encoding/encoding.h"
#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/ed25519ph_sodium.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace varnel::signature {
namespace {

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
  for (size_t len : {0u, 1u, 3u, 64u, 1000u, 100000u}) {
    SCOPED_TRACE(len);
    unsigned char pk[32], sk[64];
    crypto_sign_ed25519_keypair(pk, sk);
    std::string msg(len, '\0');
    randombytes_buf(msg.data(), msg.size());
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
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size());
    EXPECT_EQ(crypto_sign_ed25519ph_final_verify(
                  &st, reinterpret_cast<const unsigned char*>(ours->data()), pk),
              0);
  }
}

TEST(Ed25519phCoreTest, RejectsMalformedSignatures) {
  std::string digest = Sha512("abc");
  std::string good = HexDecode(kSig).value();
  std::string high_s = good;
  high_s[63] = static_cast<char>(0xff);  // S >= L
  std::string flipped = good;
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
  auto generic = (*ph)->Sign(nullptr, &d, nullptr);
  ASSERT_TRUE(generic.has_value());
  EXPECT_EQ(*generic, *sig);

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
  auto cross1 = (*ph)->VerifySignature(&s1, &m2);
  ASSERT_FALSE(cross1.has_value());
  EXPECT_EQ(cross1.error().message(), "failed to verify signature: ed25519ph: invalid signature");
  StringReader s2(*sig), m3("abc");
  auto cross2 = (*pure)->VerifySignature(&s2, &m3);
  ASSERT_FALSE(cross2.has_value());
  EXPECT_EQ(cross2.error().message(), "failed to verify signature");

  StringReader s3(*sig), m4("abc");
  EXPECT_TRUE((*ph)->VerifySignature(&s3, &m4).has_value());
  // The signature stream is checked before the message is read.
  auto nil_sig = (*ph)->VerifySignature(nullptr, nullptr);
  ASSERT_FALSE(nil_sig.has_value());
  EXPECT_EQ(nil_sig.error().message(), "nil signature passed to VerifySignature");
}

}  // namespace
}  // namespace varnel::signature

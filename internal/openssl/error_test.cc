/*
 * Checks the error-queue readers, the public-key builders and I2d against real OpenSSL calls. The
 * queue tests provoke a failure, read its text and then peek to see that nothing is left. The key
 * tests take a key apart, rebuild it from its numbers and let OpenSSL compare the two. The queue
 * is shared by the tests that run on one thread, so a test that leaves a reason behind must clear
 * it.
 */
#include "internal/openssl/error.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "internal/openssl/owned.h"

namespace varnel::openssl {
namespace {

TEST(OpensslErrorTest, NamesTheQueuedReasonAndClearsTheQueue) {
  EXPECT_EQ(OpensslError("nothing queued").message(), "nothing queued");

  // An unknown key type leaves a reason on the queue.
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "no-such-algorithm", nullptr));
  ASSERT_EQ(ctx, nullptr);
  const std::string text = OpensslError("making context").message();
  EXPECT_TRUE(text.starts_with("making context: error:")) << text;
  // ERR_peek_error looks without removing, so 0 here means OpensslError itself emptied the queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OpensslErrorTest, TakeReasonGivesTheOldestReasonOrTheFallback) {
  ERR_clear_error();
  EXPECT_EQ(TakeReason("fallback"), "fallback");
  EXPECT_EQ(TakeReason(""), "");
  // Two failures queue two reasons; the first one is named.
  EvpPkeyCtxPtr first(EVP_PKEY_CTX_new_from_name(nullptr, "no-such-algorithm", nullptr));
  BioPtr bio(BIO_new_mem_buf("not pem", -1));
  EvpPkeyPtr second(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_EQ(first, nullptr);
  ASSERT_EQ(second, nullptr);
  const std::string reason = TakeReason("fallback");
  EXPECT_TRUE(reason.starts_with("error:")) << reason;
  // The PEM read failed second, so its reason must not be the one named; taking the newest entry
  // instead would show up here.
  EXPECT_EQ(reason.find("PEM"), std::string::npos) << reason;
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OpensslErrorTest, TakeReasonTextGivesTheBareReasonWithItsAttachedText) {
  ERR_clear_error();
  EXPECT_EQ(TakeReasonText("fallback"), "fallback");
  // ERR_raise_data formats its arguments and attaches the result as text, which TakeReasonText
  // then puts in parentheses after the reason.
  ERR_raise_data(ERR_LIB_CMS, CMS_R_CERTIFICATE_VERIFY_ERROR, "Verify error: %s", "expired");
  EXPECT_EQ(TakeReasonText("fallback"), "certificate verify error (Verify error: expired)");
  EXPECT_EQ(ERR_peek_error(), 0u);
  EvpPkeyCtxPtr none(EVP_PKEY_CTX_new_from_name(nullptr, "no-such-algorithm", nullptr));
  ASSERT_EQ(none, nullptr);
  const std::string reason = TakeReasonText("fallback");
  EXPECT_FALSE(reason.starts_with("error:")) << reason;
  // Differing from the fallback shows that a reason string was found for the code.
  EXPECT_NE(reason, "fallback");
}

TEST(PublicKeyFromParamsTest, BuildsAKeyFromItsRawBytesAndRefusesBadOnes) {
  const unsigned char raw[32] = {1, 2, 3};
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  ASSERT_EQ(OSSL_PARAM_BLD_push_octet_string(bld.get(), "pub", raw, sizeof raw), 1);
  EvpPkeyPtr key = PublicKeyFromParams("ED25519", bld.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_ED25519);

  ParamBldPtr short_bld(OSSL_PARAM_BLD_new());
  // The same bytes cut to 5, where an Ed25519 public key has 32: the push still succeeds, and the
  // refusal comes from PublicKeyFromParams.
  ASSERT_EQ(OSSL_PARAM_BLD_push_octet_string(short_bld.get(), "pub", raw, 5), 1);
  EXPECT_EQ(PublicKeyFromParams("ED25519", short_bld.get()), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(PublicKeyFromParamsTest, RsaAndEcFormsBuildKeysOpensslAgreesWith) {
  EvpPkeyPtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  EvpPkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(ec, nullptr);
  auto bytes = [](const BIGNUM* bn) {
    // BN_num_bytes gives the shortest big-endian length, without leading zeros: 256 bytes for a
    // 2048-bit modulus.
    std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    return out;
  };
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(rsa.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(rsa.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  // EVP_PKEY_get_bn_param allocated both numbers because the pointers were null. The owners free
  // them, while n and e stay usable as plain pointers until the test ends.
  BignumPtr owned_n(n), owned_e(e);
  EvpPkeyPtr rebuilt_rsa = RsaPublicKeyFromBytes(bytes(n), bytes(e));
  ASSERT_NE(rebuilt_rsa, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(rsa.get(), rebuilt_rsa.get()), 1);

  // An uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes: the form byte, X and Y.
  unsigned char point[65];
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(ec.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                            sizeof point, &len),
            1);
  const std::string_view encoded(reinterpret_cast<const char*>(point), len);
  // prime256v1 and P-256 name the same curve, so the rebuilt key can equal the generated one.
  EvpPkeyPtr rebuilt_ec = EcPublicKeyFromPoint("prime256v1", encoded);
  ASSERT_NE(rebuilt_ec, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(ec.get(), rebuilt_ec.get()), 1);

  // A point off the curve, and a group OpenSSL does not know.
  std::string off(encoded);
  // Byte 64 is the last of Y; flipping its lowest bit moves Y by one while X stays.
  off[64] ^= 1;
  EXPECT_EQ(EcPublicKeyFromPoint("prime256v1", off), nullptr);
  EXPECT_EQ(EcPublicKeyFromPoint("no-such-group", encoded), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(I2dTest, EncodesWhatDecodesBackAndRefusesWhatCannotBeEncoded) {
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_NE(key, nullptr);
  auto der = I2d(i2d_PUBKEY, key.get());
  ASSERT_TRUE(der.has_value());
  // 12 bytes of DER header and algorithm, then the 32 key bytes.
  EXPECT_EQ(der->size(), 44u);  // SubjectPublicKeyInfo of an Ed25519 key
  // d2i_PUBKEY advances the pointer it is given, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  EvpPkeyPtr back(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), back.get()), 1);

  X509NamePtr name(X509_NAME_new());
  ASSERT_TRUE(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("x"), -1, -1, 0));
  auto name_der = I2d(i2d_X509_NAME, name.get());
  ASSERT_TRUE(name_der.has_value());
  // The hex escape before the final x ends there because x is not a hex digit; the explicit 14
  // counts all bytes.
  EXPECT_EQ(*name_der, std::string("\x30\x0c\x31\x0a\x30\x08\x06\x03\x55\x04\x03\x0c\x01x", 14));

  // A key object with no key in it has nothing to encode. I2d leaves any reason queued, unlike the
  // key builders, hence the clearing below.
  EvpPkeyPtr empty(EVP_PKEY_new());
  EXPECT_FALSE(I2d(i2d_PUBKEY, empty.get()).has_value());
  ERR_clear_error();
}

}  // namespace
}  // namespace varnel::openssl

/*
 * Seals values to a key pair made in the test and opens them again with libsodium directly, so the
 * output is checked against the library rather than against a stored sample. A second test pins
 * the error texts for unusable keys.
 */
#include "pkg/varnel/git/github/sealed_secret.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"

namespace varnel::github {
namespace {

TEST(SealedSecretTest, OpensWithTheRecipientKeyOnly) {
  // libsodium must be initialised before crypto_box_keypair is called; a result of 1 only means
  // that it already was.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
  crypto_box_keypair(pk, sk);
  // Keys longer than 32 bytes use their first 32.
  std::string key(reinterpret_cast<char*>(pk), sizeof pk);
  auto sealed = encryptSecretWithPublicKey(Base64Encode(key + "extra"), "s3cret value");
  ASSERT_TRUE(sealed) << sealed.error().message();
  auto box = Base64Decode(*sealed);
  ASSERT_TRUE(box);
  // 12 is the length of "s3cret value"; the rest is the fixed overhead of the box.
  ASSERT_EQ(box->size(), crypto_box_SEALBYTES + 12);
  std::string plain(12, '\0');
  ASSERT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()),
                                 reinterpret_cast<const unsigned char*>(box->data()), box->size(),
                                 pk, sk),
            0);
  EXPECT_EQ(plain, "s3cret value");
  // Fresh randomness: sealing twice differs.
  EXPECT_NE(*encryptSecretWithPublicKey(Base64Encode(key), "x"),
            *encryptSecretWithPublicKey(Base64Encode(key), "x"));
}

TEST(SealedSecretTest, BadKeys) {
  struct Case {
    std::string key;
    std::string message;
  };
  // In the first key the space at index 3 is the first byte outside the base64 alphabet. The
  // second decodes well but is one byte short of 32.
  const Case cases[] = {
      {"not base64!", "failed to decode public key: illegal base64 data at input byte 3"},
      {Base64Encode(std::string(31, 'k')),
       "failed to decode public key: public key is 31 bytes long, need at least 32"},
  };
  for (const Case& c : cases) {
    auto sealed = encryptSecretWithPublicKey(c.key, "value");
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().message(), c.message);
  }
}

}  // namespace
}  // namespace varnel::github

/*
 * Checks the shape of a written envelope, a round trip with right and wrong passwords, and the
 * refusals of DecryptSecret. The fixture tests share one envelope sealed under "pw" and only read
 * it. The refusal tests write their JSON by hand, which lets them carry settings EncryptSecret
 * would not produce.
 */
#include "signing/pkg/cryptoutils/secret_envelope.h"

#include <gtest/gtest.h>

#include "internal/json/json.h"

namespace varnel {
namespace {

// Each scrypt run costs 64 MiB and a noticeable fraction of a second, so
// the suite encrypts once and reuses the result.
class SecretEnvelopeTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. If sealing fails, envelope_ stays null, and
  // deleting it in the teardown is still harmless.
  static void SetUpTestSuite() {
    auto sealed = EncryptSecret("the plaintext", SecretBytes("pw"));
    ASSERT_TRUE(sealed) << sealed.error().message();
    envelope_ = new std::string(*sealed);
  }
  static void TearDownTestSuite() { delete envelope_; }
  static std::string* envelope_;
};
std::string* SecretEnvelopeTest::envelope_ = nullptr;

// Padded base64 uses 4 characters for each started group of 3 bytes: 32 bytes make 11 groups and
// 44 characters, 24 make 8 and 32, 29 make 10 and 40.
TEST_F(SecretEnvelopeTest, WritesTheStandardShape) {
  auto doc = ParseJson(*envelope_);
  ASSERT_TRUE(doc);
  std::vector<std::string> names;
  for (const auto& [name, value] : doc->members()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"kdf", "cipher", "ciphertext"}));
  const JsonValue* kdf = doc->Find("kdf");
  EXPECT_EQ(WriteJson(*kdf->Find("params")), R"({"N":65536,"r":8,"p":1})");
  EXPECT_EQ(kdf->Find("name")->text(), "scrypt");
  EXPECT_EQ(kdf->Find("salt")->text().size(), 44u);  // 32 bytes
  EXPECT_EQ(doc->Find("cipher")->Find("name")->text(), "nacl/secretbox");
  EXPECT_EQ(doc->Find("cipher")->Find("nonce")->text().size(), 32u);  // 24 bytes
  // 16-byte authenticator plus the 13 plaintext bytes.
  EXPECT_EQ(doc->Find("ciphertext")->text().size(), 40u);
}

TEST_F(SecretEnvelopeTest, DecryptsWithTheRightPasswordOnly) {
  auto plain = DecryptSecret(*envelope_, SecretBytes("pw"));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->view(), "the plaintext");
  // Differs from the right password only in the case of one letter.
  auto wrong = DecryptSecret(*envelope_, SecretBytes("pW"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "encrypted: decryption failed");
}

TEST(SecretEnvelopeRefusalTest, RefusesUnknownSettingsBeforeDerivingAKey) {
  // The salt, nonce and ciphertext "AAAA" decode to 3 bytes each. That nonce is too short as well,
  // so getting the errors below shows that names and parameters are checked first.
  auto envelope = [](std::string kdf, std::string params, std::string cipher) {
    return R"({"kdf":{"name":")" + kdf + R"(","params":)" + params +
           R"(,"salt":"AAAA"},"cipher":{"name":")" + cipher +
           R"(","nonce":"AAAA"},"ciphertext":"AAAA"})";
  };
  const std::string good = R"({"N":65536,"r":8,"p":1})";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Each case changes one setting and keeps the others acceptable, so the error can only come from
  // that setting.
  const Case cases[] = {
      {"kdf", envelope("argon2", good, "nacl/secretbox"), "encrypted: unknown kdf name \"argon2\""},
      {"cipher", envelope("scrypt", good, "aes"), "encrypted: unknown cipher name \"aes\""},
      {"N 16384", envelope("scrypt", R"({"N":16384,"r":8,"p":1})", "nacl/secretbox"),
       "unsupported scrypt parameters"},
      {"r 16", envelope("scrypt", R"({"N":65536,"r":16,"p":1})", "nacl/secretbox"),
       "unsupported scrypt parameters"},
      {"p 2", envelope("scrypt", R"({"N":32768,"r":8,"p":2})", "nacl/secretbox"),
       "unsupported scrypt parameters"},
  };
  for (const auto& c : cases) {
    auto plain = DecryptSecret(c.text, SecretBytes("pw"));
    ASSERT_FALSE(plain) << c.name;
    EXPECT_EQ(plain.error().message(), c.error) << c.name;
  }
  EXPECT_FALSE(DecryptSecret("not json", SecretBytes("pw")));
}

TEST(SecretEnvelopeRefusalTest, RefusesAShortNonce) {
  // N 32768 keeps this derivation at 32 MiB.
  std::string text =
      R"({"kdf":{"name":"scrypt","params":{"N":32768,"r":8,"p":1},"salt":"AAAA"},)"
      R"("cipher":{"name":"nacl/secretbox","nonce":"AAAA"},"ciphertext":"AAAA"})";
  // The names and parameters pass, so the key is derived before the nonce is looked at. The
  // ciphertext is also too short, which fixes the order of those two checks.
  auto plain = DecryptSecret(text, SecretBytes("pw"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "encrypted: incorrect nonce size");
}

}  // namespace
}  // namespace varnel

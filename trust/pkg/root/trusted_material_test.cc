/*
 * Covers the window rule and delegation of ExpiringKey, then the defaults of the empty material
 * and the lookup of the key-only one. No real keys are involved, since a stub stands in for the
 * verifier.
 */
#include "trust/pkg/root/trusted_material.h"

#include <gtest/gtest.h>

#include "trust/pkg/root/test_util.h"

namespace varnel::root {
namespace {

using testutil::Day;

// Its VerifySignature fails with a message of its own, which lets a test tell that the call
// reached the wrapped verifier.
class NoVerifier : public signature::Verifier {
 public:
  Result<signature::PublicKey> PublicKey(const signature::PublicKeyOptions&) const override {
    return signature::PublicKey();
  }
  Status VerifySignature(Reader*, Reader*, const signature::VerifyOptions&) const override {
    return Fail(Error::New("not this one"));
  }
};

TEST(ExpiringKey, BoundsAreInclusive) {
  auto key = NewExpiringKey(std::make_shared<NoVerifier>(), Day(2024, 1, 1), Day(2025, 1, 1));
  // One nanosecond outside either bound is already invalid, while the bounds themselves are valid.
  EXPECT_FALSE(key->ValidAtTime(Day(2024, 1, 1) - std::chrono::nanoseconds(1)));
  EXPECT_TRUE(key->ValidAtTime(Day(2024, 1, 1)));
  EXPECT_TRUE(key->ValidAtTime(Day(2025, 1, 1)));
  EXPECT_FALSE(key->ValidAtTime(Day(2025, 1, 1) + std::chrono::nanoseconds(1)));
  auto open = NewExpiringKey(std::make_shared<NoVerifier>(), std::nullopt, std::nullopt);
  EXPECT_TRUE(open->ValidAtTime(Day(1999, 1, 1)));
  // The wrapped verifier answers.
  StringReader sig(""), msg("");
  EXPECT_EQ(key->VerifySignature(&sig, &msg).error().message(), "not this one");
}

TEST(TrustedMaterial, EmptyAndKeyOnlyMaterial) {
  BaseTrustedMaterial base;
  EXPECT_TRUE(base.CTLogs()->empty());
  EXPECT_TRUE(base.PeltoLogs()->empty());
  EXPECT_TRUE(base.DravinCertificateAuthorities()->empty());
  EXPECT_TRUE(base.TimestampingAuthorities()->empty());
  EXPECT_EQ(base.PublicKeyVerifier("any").error().message(), "public key verifier not found");

  auto key = NewExpiringKey(std::make_shared<NoVerifier>(), std::nullopt, std::nullopt);
  auto material = NewTrustedPublicKeyMaterial(
      [key](std::string_view hint) -> Result<std::shared_ptr<const TimeConstrainedVerifier>> {
        if (hint == "k1") return key;
        return Fail(Error::New("unknown hint"));
      });
  // Compares pointers: the material must hand back the very object the function returned, not a
  // copy. An unknown hint must surface the function's own error, not the base class's.
  EXPECT_EQ(*material->PublicKeyVerifier("k1"), key);
  EXPECT_EQ(material->PublicKeyVerifier("k2").error().message(), "unknown hint");
  EXPECT_TRUE(material->PeltoLogs()->empty());
}

}  // namespace
}  // namespace varnel::root

/*
 * Checks that an adapter overriding one accessor of BaseSignedEntity keeps its own answer there
 * and gets the neutral ones elsewhere.
 */
#include "trust/pkg/verify/signed_entity.h"

#include <gtest/gtest.h>

namespace varnel::verify {
namespace {

// An adapter that supplies only its timestamps, as the old-format
// signature adapter does.
class TimestampsOnly : public BaseSignedEntity {
 public:
  Result<std::vector<std::string>> Timestamps() const override {
    return std::vector<std::string>{"der"};
  }
};

TEST(BaseSignedEntityTest, NeutralAnswers) {
  TimestampsOnly e;
  // Calls go through the base interface, as the verifier's do, so Timestamps must reach the
  // override by virtual dispatch while the others land in BaseSignedEntity.
  const SignedEntity& entity = e;
  EXPECT_FALSE(entity.HasInclusionPromise());
  EXPECT_FALSE(entity.HasInclusionProof());
  ASSERT_TRUE(entity.Timestamps());
  EXPECT_EQ(entity.Timestamps()->size(), 1u);
  EXPECT_EQ(entity.TlogEntries().error().message(), "not implemented");
  EXPECT_EQ(entity.Version().error().message(), "not implemented");
  EXPECT_EQ(entity.SignatureContent().error().message(), "not implemented");
  EXPECT_EQ(entity.VerificationContent().error().message(), "not implemented");
}

}  // namespace
}  // namespace varnel::verify

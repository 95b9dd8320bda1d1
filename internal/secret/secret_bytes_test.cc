/*
 * Checks that taking and moving a secret empties the source, and that contents survive growth and
 * compare by value.
 */
#include "internal/secret/secret_bytes.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(SecretBytesTest, TakeWipesTheSourceAndMovesLeaveNothingBehind) {
  // Long enough to live on the heap in the usual string implementations.
  std::string source = "a password longer than the small-string buffer";
  size_t size = source.size();
  SecretBytes secret = SecretBytes::Take(source);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(secret.size(), size);

  SecretBytes moved = std::move(secret);
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): checked on purpose
  EXPECT_EQ(moved.view(), "a password longer than the small-string buffer");
}

TEST(SecretBytesTest, AppendAndCompare) {
  SecretBytes grown;
  // Small appends up to 200 bytes force the buffer to grow several times, which exercises the copy
  // and wipe path.
  for (int i = 0; i < 100; ++i) grown.Append("ab");
  EXPECT_EQ(grown.size(), 200u);
  EXPECT_TRUE(grown.Equals(grown.Clone()));
  EXPECT_FALSE(grown.Equals(SecretBytes("ab")));
  EXPECT_TRUE(SecretBytes().Equals(SecretBytes("")));
}

}  // namespace
}  // namespace varnel

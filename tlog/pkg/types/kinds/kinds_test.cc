#include "tlog/pkg/types/kinds/kinds.h"

#include <gtest/gtest.h>

#include "tlog/pkg/types/types.h"

namespace varnel::types::kinds {
namespace {

TEST(KindsTest, Registered) {
  RegisterKinds();
  EXPECT_TRUE(LookupKind("hashedpeltod"));
}

}  // namespace
}  // namespace varnel::types::kinds

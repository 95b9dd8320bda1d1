/*
 * Feeds flag values to one AnnotationsMap and checks both the stored entries and the printed form.
 */
#include "pkg/signature/annotations.h"

#include <gtest/gtest.h>

namespace varnel::signature {
namespace {

TEST(AnnotationsMapTest, Set) {
  AnnotationsMap m;
  EXPECT_FALSE(m.Annotations.has_value());
  struct Case {
    std::string value;
    std::string key;
    std::string stored;
  };
  // The cases share one map and run in order: the last must overwrite the "b" stored under "a" by
  // the first.
  const std::vector<Case> cases = {
      {"a=b", "a", "b"},
      {"k=v=w", "k", "v=w"},
      {"=empty-key", "", "empty-key"},
      {"empty-value=", "empty-value", ""},
      {"a=replaced", "a", "replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(m.Set(c.value).has_value());
    ASSERT_TRUE(m.Annotations.has_value());
    EXPECT_EQ(m.Annotations->at(c.key).text(), c.stored);
    EXPECT_TRUE(m.Annotations->at(c.key).is_string());
  }
  EXPECT_EQ(m.Annotations->size(), 4u);
  // Five values leave four keys. The map sorts them, so the empty key comes first.
  EXPECT_EQ(m.String(), "=empty-key,a=replaced,empty-value=,k=v=w");

  auto bad = m.Set("novalue");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid flag: novalue, expected key=value");
  EXPECT_EQ(AnnotationsMap{}.String(), "");
}

}  // namespace
}  // namespace varnel::signature

/*
 * Checks parsing and the immutability decision in one table, then the separate fields of one full
 * version.
 */
#include "pkg/varnel/kubernetes/server_version.h"

#include <gtest/gtest.h>

namespace varnel::kubernetes {
namespace {

TEST(ParseSemanticTest, Table) {
  struct Case {
    std::string text;
    bool ok;
    bool immutable;
  };
  // "v0.21.0" parses but is refused for its major number. "v1.021.0" fails for the leading zero,
  // "v1.21.0 " for the trailing blank and "v1.21.0-" for the empty pre-release.
  const Case cases[] = {
      {"v1.20.15", true, false},  {"v1.21.0", true, true},
      {"1.29.3", true, true},     {"  v1.28.2-gke.1034000+build.7", true, true},
      {"v0.21.0", true, false},   {"v1.21", false, false},
      {"v1.021.0", false, false}, {"v1.21.0.1", false, false},
      {"v1.21.0 ", false, false}, {"V1.21.0", false, false},
      {"v1.21.0-", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseSemantic(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(SupportsImmutableSecrets(*v), c.immutable);
    }
  }
  auto v = ParseSemantic("v1.28.2-gke.1+b.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 28u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_EQ(v->pre_release, "gke.1");
  EXPECT_EQ(v->build, "b.7");
}

}  // namespace
}  // namespace varnel::kubernetes

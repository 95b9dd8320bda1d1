/*
 * Checks that wrapping and joining keep the text, the identity and the typed detail of the inner
 * errors. The helpers at the top supply one sentinel and one typed error for the tests to search
 * for.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

const Error& ErrNotFound() {
  static const Error e = Error::Sentinel("not found");
  return e;
}

struct ProviderNotFound : ErrorDetail {
  std::string name;
};

Error NewProviderNotFound(std::string name) {
  auto d = std::make_shared<ProviderNotFound>();
  d->name = name;
  return Error::Typed("provider not found: " + name, d);
}

TEST(ErrorTest, WrappedTextAndIdentityThroughTwoLevels) {
  // Each Errorf adds a node whose only cause is its argument, so Is() goes outer, inner, sentinel.
  Error inner = Errorf("loading key: {}", ErrNotFound());
  Error outer = Errorf("appending signatures: {}", inner);
  EXPECT_EQ(outer.message(), "appending signatures: loading key: not found");
  EXPECT_TRUE(outer.Is(ErrNotFound()));
  EXPECT_TRUE(outer.Is(inner));
  // Same text is not the same error.
  EXPECT_FALSE(outer.Is(Error::Sentinel("not found")));
  // The search runs from wrapper to cause only; the sentinel has no causes.
  EXPECT_FALSE(ErrNotFound().Is(outer));
}

TEST(ErrorTest, TypedDetailFoundThroughWrapsAndJoins) {
  Error typed = NewProviderNotFound("gcp");
  // The detail sits two wraps down, and As() finds it by descending through the causes.
  Error wrapped = Errorf("resolving: {}", Errorf("kms: {}", typed));
  ASSERT_NE(wrapped.As<ProviderNotFound>(), nullptr);
  EXPECT_EQ(wrapped.As<ProviderNotFound>()->name, "gcp");

  // "first" carries no detail, so the search goes on to the second cause.
  Error joined = Error::Join({Error::New("first"), wrapped});
  EXPECT_EQ(joined.message(), "first\nresolving: kms: provider not found: gcp");
  EXPECT_NE(joined.As<ProviderNotFound>(), nullptr);
  EXPECT_EQ(Error::New("x").As<ProviderNotFound>(), nullptr);
}

TEST(ErrorTest, TwoCausesInOneFormat) {
  Error a = Error::Sentinel("a failed");
  Error b = Error::Sentinel("b failed");
  Error both = Errorf("{}: {}", a, b);
  EXPECT_EQ(both.message(), "a failed: b failed");
  EXPECT_TRUE(both.Is(a));
  EXPECT_TRUE(both.Is(b));
  // Both arguments become direct causes; neither is nested in the other.
  EXPECT_EQ(both.causes().size(), 2u);
}

TEST(ErrorTest, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(ErrNotFound());
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_TRUE(f(false).error().Is(ErrNotFound()));
}

}  // namespace
}  // namespace varnel

/*
 * Checks the registry's walk with stub providers whose answers are fixed, and the content of the
 * shared registry with the real ones. The stubs are registered on local Registry objects, so no
 * test changes the process-wide instance.
 */
#include "pkg/providers/registry.h"

#include <gtest/gtest.h>

namespace varnel::providers {
namespace {

// A provider with a fixed enabled state and result. It counts Provide calls through a caller's
// pointer, which must outlive it; null means no counting.
class Fake : public Interface {
 public:
  Fake(bool enabled, Result<std::string> result, int* calls = nullptr)
      : enabled_(enabled), result_(std::move(result)), calls_(calls) {}
  bool Enabled(const Context&) const override { return enabled_; }
  Result<std::string> Provide(const Context&, const std::string& audience) const override {
    if (calls_ != nullptr) ++*calls_;
    // A stub set up to succeed also checks that the registry passed the audience on unchanged. A
    // stub set up to fail returns its own error whatever the audience.
    if (result_ && audience != "bramwick") return Fail(Error::New("wrong audience"));
    return result_;
  }

 private:
  bool enabled_;
  Result<std::string> result_;
  int* calls_;
};

// The walk skips "off", goes on past the error of "failing" and stops at "empty", so both counters
// must stay at 0.
TEST(Registry, TriesEnabledProvidersInOrder) {
  int skipped_calls = 0, later_calls = 0;
  Registry r;
  r.Register("off", std::make_shared<Fake>(false, "never", &skipped_calls));
  r.Register("failing", std::make_shared<Fake>(true, Fail(Error::New("first failed"))));
  r.Register("empty", std::make_shared<Fake>(true, std::string()));
  r.Register("later", std::make_shared<Fake>(true, "later", &later_calls));
  ASSERT_TRUE(r.Enabled(Context::Background()));
  auto got = r.Provide(Context::Background(), "bramwick");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "");  // an empty token from an enabled provider still ends the walk
  EXPECT_EQ(skipped_calls, 0);
  EXPECT_EQ(later_calls, 0);

  auto entries = r.Providers();
  // All four entries are listed, the disabled one too, and index 2 is the third one registered.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].Name, "empty");
}

TEST(Registry, AllFailingGivesTheLastResult) {
  Registry r;
  r.Register("a", std::make_shared<Fake>(true, Fail(Error::New("a failed"))));
  r.Register("b", std::make_shared<Fake>(true, Fail(Error::New("b failed"))));
  // Registered last but disabled, so it is not asked and the error of "b" remains the last result.
  r.Register("c", std::make_shared<Fake>(false, "off"));
  auto got = r.Provide(Context::Background(), "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "b failed");
}

TEST(Registry, NothingEnabled) {
  Registry r;
  // An empty registry and one holding only a disabled provider must both report false.
  EXPECT_FALSE(r.Enabled(Context::Background()));
  r.Register("off", std::make_shared<Fake>(false, "x"));
  EXPECT_FALSE(r.Enabled(Context::Background()));
  auto got = r.Provide(Context::Background(), "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "no providers are enabled, check providers.Enabled() before providers.Provide()");
  // ProvideFrom does not ask Enabled.
  auto by_name = r.ProvideFrom(Context::Background(), "off");
  ASSERT_TRUE(by_name.has_value());
  auto missing = r.ProvideFrom(Context::Background(), "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "nope is not a valid provider");
}

TEST(RegistryDeathTest, DuplicateNameStopsTheProgram) {
  // The block runs in a child process, so the abort does not end the test run. The expected text
  // is matched as a regular expression against what the child wrote to standard error.
  EXPECT_DEATH(
      {
        Registry r;
        r.Register("x", std::make_shared<Fake>(true, "a"));
        r.Register("x", std::make_shared<Fake>(true, "b"));
      },
      "duplicate provider for name \"x\"");
}

TEST(DefaultRegistry, HoldsTheBuiltInProvidersInOrder) {
  std::vector<std::string> names;
  for (const auto& e : Providers()) names.push_back(e.Name);
  // Compares whole vectors, so adding, dropping or moving a built-in provider fails here until the
  // list is changed as well.
  EXPECT_EQ(names, (std::vector<std::string>{"envvar", "filesystem", "github-actions", "spiffe",
                                             "google-workload-identity", "google-impersonate",
                                             "buildkite-agent"}));
}

}  // namespace
}  // namespace varnel::providers

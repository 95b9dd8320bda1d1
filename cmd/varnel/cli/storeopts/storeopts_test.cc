/*
 * Checks that a single plain-HTTP decision reaches each place where the store options carry it.
 * ReferenceNameOptions turns the two registry flags into name options, StoreOptions takes those
 * along, and MakeOptions unpacks the outcome for inspection. The same chain then runs with the
 * target variable removed, to show what the target falls back to.
 */
#include "cmd/varnel/cli/storeopts/storeopts.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace varnel::storeopts {
namespace {

TEST(StoreOptions, PlainHttpWhereEitherFlagAllowsItTargetIncluded) {
  struct Case {
    bool allow_http, allow_insecure, want;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  ScopedEnv env("VARNEL_REPOSITORY", "127.0.0.1:5000/sigs");
  for (const auto& c : cases) {
    options::RegistryOptions ro;
    ro.AllowHTTPRegistry = c.allow_http;
    ro.AllowInsecure = c.allow_insecure;
    const registry::NameOptions names = ReferenceNameOptions(ro);
    EXPECT_EQ(names.insecure, c.want);
    auto opts = StoreOptions(Context::Background(), ro, names);
    ASSERT_TRUE(opts) << opts.error().message();
    // The repository handed in is empty, so the address found in TargetRepository can only come
    // from the environment.
    const auto o = oci::remote::MakeOptions(registry::Repository{}, *opts);
    EXPECT_EQ(o.NameOpts.insecure, c.want);
    EXPECT_EQ(o.TargetRepository.String(), "127.0.0.1:5000/sigs");
    EXPECT_EQ(o.TargetRepository.registry.insecure, c.want);
  }
  // Without a target the repository worked on stays the target.
  ScopedEnv unset("VARNEL_REPOSITORY", std::nullopt);
  options::RegistryOptions ro;
  ro.AllowHTTPRegistry = true;
  auto opts = StoreOptions(Context::Background(), ro, ReferenceNameOptions(ro));
  ASSERT_TRUE(opts);
  registry::NameOptions plain_http;
  plain_http.insecure = true;
  auto repo = registry::ParseRepository("127.0.0.1:5000/app", plain_http).value();
  EXPECT_EQ(oci::remote::MakeOptions(repo, *opts).TargetRepository, repo);
}

}  // namespace
}  // namespace varnel::storeopts

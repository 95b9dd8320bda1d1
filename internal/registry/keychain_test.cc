#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/encoding/encoding.h"
#include "internal/registry/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::registry {
namespace {

Result<Credentials> ResolveFor(const std::string& registry) {
  return DefaultKeychain()->Resolve(Context::Background(), Registry{registry, false});
}

TEST(KeychainTest, ReadsTheDockerConfigurationForEachWayOfNamingAServer) {
  TempDir dir;
  ScopedEnv config("DOCKER_CONFIG", dir.path().string());
  dir.Write("config.json", R"({"auths":{
    "https://index.docker.io/v1/":{"auth":")" +
                               Base64Encode("hub:pass:with:colons") + R"("},
    "ghcr.io":{"username":"u","password":"p"},
    "https://quay.example/":{"identitytoken":"refresh-token"},
    "reg.example:5000":{"registrytoken":"given-token"},
    "empty.example":{}
  }})");
  struct Case {
    std::string registry;
    Credentials want;
  };
  const std::vector<Case> cases = {
      {"index.docker.io", {"hub", "pass:with:colons", "", ""}},
      {"ghcr.io", {"u", "p", "", ""}},
      {"quay.example", {"", "", "refresh-token", ""}},
      {"reg.example:5000", {"", "", "", "given-token"}},
      {"reg.example", {}},
      {"empty.example", {}},
      {"unknown.example", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    auto got = ResolveFor(c.registry);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->username, c.want.username);
    EXPECT_EQ(got->password, c.want.password);
    EXPECT_EQ(got->identity_token, c.want.identity_token);
    EXPECT_EQ(got->registry_token, c.want.registry_token);
  }
}

TEST(KeychainTest, HelpersAnswerWithPasswordsOrIdentityTokens) {
  TempDir dir;
  ScopedEnv config("DOCKER_CONFIG", dir.path().string());
  const std::string bin = std::filesystem::absolute("testdata/bin").string();
  ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
  ScopedEnv server("VARNEL_TEST_HELPER_SERVER", "https://index.docker.io/v1/");
  ScopedEnv secret("VARNEL_TEST_HELPER_SECRET", "s3cret");
  dir.Write("config.json", R"({"credHelpers":{"docker.io":"test"}})");
  {
    ScopedEnv user("VARNEL_TEST_HELPER_USER", "<token>");
    auto got = ResolveFor("index.docker.io");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->identity_token, "s3cret");
    EXPECT_TRUE(got->username.empty());
  }
  ScopedEnv user("VARNEL_TEST_HELPER_USER", "me");
  auto got = ResolveFor("index.docker.io");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->username, "me");
  EXPECT_EQ(got->password, "s3cret");

  // A helper that is not installed is an error, not anonymity.
  dir.Write("config.json", R"({"credsStore":"not-installed-anywhere"})");
  auto missing = ResolveFor("ghcr.io");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("docker-credential-not-installed"));
}

TEST(KeychainTest, BrokenConfigurationsFailWithoutShowingSecrets) {
  TempDir dir;
  ScopedEnv config("DOCKER_CONFIG", dir.path().string());
  dir.Write("config.json", R"({"auths":{"ghcr.io":{"auth":"not base64 hunter2"}}})");
  auto bad = ResolveFor("ghcr.io");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::Not(::testing::HasSubstr("hunter2")));
  dir.Write("config.json",
            R"({"auths":{"ghcr.io":{"auth":")" + Base64Encode("nocolon") + R"("}}})");
  EXPECT_FALSE(ResolveFor("ghcr.io"));
  dir.Write("config.json", "[1,2]");
  EXPECT_FALSE(ResolveFor("ghcr.io"));
  // No file at all: anonymous.
  std::filesystem::remove(dir.File("config.json"));
  auto none = ResolveFor("ghcr.io");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace varnel::registry

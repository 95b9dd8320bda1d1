/*
 * Checks how registry credentials are found, first from a docker configuration alone and then
 * through the chain that adds cloud helpers and the GitHub token. The tests point DOCKER_CONFIG at
 * a temporary folder and resolve through ResolveFor or CloudFor, which build a new keychain for
 * each call. Helpers are programs found through PATH, so the environment must be set before a
 * lookup. CloudHelpers supplies scripts that log their calls, which lets a test prove that a
 * helper was not asked as well as what it answered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/registry/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::registry {
namespace {

// The false is the insecure flag, which the keychains do not look at.
Result<Credentials> ResolveFor(const std::string& registry) {
  return DefaultKeychain()->Resolve(Context::Background(), Registry{registry, false});
}

// Each filled entry pairs another spelling of the server with another kind of credential.
// "reg.example" must miss the entry filed under port 5000, and "empty.example" has an entry with
// nothing in it; both resolve to anonymous without an error.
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

// The configuration files the helper under docker.io while the lookup asks for index.docker.io, so
// the other names of the default registry are covered too.
TEST(KeychainTest, HelpersAnswerWithPasswordsOrIdentityTokens) {
  TempDir dir;
  ScopedEnv config("DOCKER_CONFIG", dir.path().string());
  // The path is resolved against the working directory, so the test has to start in the folder
  // that holds testdata.
  const std::string bin = std::filesystem::absolute("testdata/bin").string();
  ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
  ScopedEnv server("VARNEL_TEST_HELPER_SERVER", "https://index.docker.io/v1/");
  ScopedEnv secret("VARNEL_TEST_HELPER_SECRET", "s3cret");
  dir.Write("config.json", R"({"credHelpers":{"docker.io":"test"}})");
  {
    // With this user name the secret must come back as the identity token and the user name stay
    // empty; with "me" below, the same secret is a password.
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
  // The file has no entry for ghcr.io, so the lookup gets as far as the store, whose program
  // cannot be run.
  auto missing = ResolveFor("ghcr.io");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("docker-credential-not-installed"));
}

TEST(KeychainTest, BrokenConfigurationsFailWithoutShowingSecrets) {
  TempDir dir;
  ScopedEnv config("DOCKER_CONFIG", dir.path().string());
  // The spaces make this invalid base64, and the last word shows whether the error text repeats
  // the entry.
  dir.Write("config.json", R"({"auths":{"ghcr.io":{"auth":"not base64 hunter2"}}})");
  auto bad = ResolveFor("ghcr.io");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::Not(::testing::HasSubstr("hunter2")));
  dir.Write("config.json",
            R"({"auths":{"ghcr.io":{"auth":")" + Base64Encode("nocolon") + R"("}}})");
  EXPECT_FALSE(ResolveFor("ghcr.io"));
  // Valid JSON of the wrong kind: an array must be reported, not taken for a missing
  // configuration.
  dir.Write("config.json", "[1,2]");
  EXPECT_FALSE(ResolveFor("ghcr.io"));
  // No file at all: anonymous.
  std::filesystem::remove(dir.File("config.json"));
  auto none = ResolveFor("ghcr.io");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Fake cloud credential helpers in a folder that is the whole PATH, so that
// no real helper (which would ask its cloud) can run. Each answers any
// server with its own name as the user and notes in CALLS that it ran.
class CloudHelpers {
 public:
  // These are the helper names that CloudKeychain uses. One added there needs a fake here, or its
  // lookups end as not installed.
  CloudHelpers() {
    for (const char* name : {"gcr", "ecr-login", "acr-env", "acr-login"}) Install(name);
  }
  // The script must keep to what the shell has built in, because PATH may hold no other program.
  // The server arrives without a newline, so read returns a failure yet still fills the variable,
  // and the script goes on. Doubled braces in the text become single ones through fmt, as the JSON
  // needs.
  void Install(const std::string& name) {
    const std::string file =
        bin_.Write("docker-credential-" + name,
                   fmt::format(R"(#!/bin/sh
[ "$1" = get ] || exit 2
read -r server
echo "{name} $server" >> "{calls}"
echo "diagnostics for the helper's own users" >&2
printf '{{"ServerURL":"%s","Username":"{name}","Secret":"s"}}\n' "$server"
)",
                               fmt::arg("name", name), fmt::arg("calls", calls())));
    // Without the execute permission the script could not be run as a helper.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  void Remove(const std::string& name) {
    std::filesystem::remove(bin_.File("docker-credential-" + name));
  }
  std::string bin() const { return bin_.path().string(); }
  std::string calls() const { return bin_.File("calls.log"); }
  // Removes the log after reading it, so each check sees only the calls since the last one. No
  // file means that no helper ran and reads as empty text.
  std::string TakeCalls() const {
    auto text = ReadFile(calls());
    std::filesystem::remove(calls());
    return text ? *text : "";
  }

 private:
  TempDir bin_;
};

Result<Credentials> CloudFor(const std::string& registry) {
  return CloudKeychain()->Resolve(Context::Background(), Registry{registry, false});
}

// The configuration folder is empty, so the docker step has no answer and the rest of the chain
// decides. GITHUB_TOKEN stays set for the whole table, so an anonymous result also shows that the
// token was not handed out for that host.
TEST(CloudKeychainTest, EachHelperIsAskedOnlyAboutItsOwnRegistries) {
  TempDir config;
  ScopedEnv docker_config("DOCKER_CONFIG", config.path().string());
  CloudHelpers helpers;
  ScopedEnv path("PATH", helpers.bin());
  ScopedEnv github("GITHUB_TOKEN", "gh-token");
  struct Case {
    std::string registry;
    std::string user;  // empty: anonymous, and no helper ran
  };
  // "Team.AzureCR.io" checks two things at once: the host test ignores case, while the helper is
  // asked about the name as written. Among the look-alikes, "notgcr.io" lacks the dot before the
  // suffix, and "dkr.ecr.eu-west-1.amazonaws.com" lacks the account label and so has five labels
  // instead of six.
  const std::vector<Case> cases = {
      {"gcr.io", "gcr"},
      {"eu.gcr.io", "gcr"},
      {"europe-west1-docker.pkg.dev", "gcr"},
      {"123456789012.dkr.ecr.eu-west-1.amazonaws.com", "ecr-login"},
      {"123456789012.dkr.ecr-fips.us-east-1.amazonaws.com", "ecr-login"},
      {"123456789012.dkr.ecr.cn-north-1.amazonaws.com.cn", "ecr-login"},
      {"Team.AzureCR.io", "acr-env"},
      {"team.azurecr.cn", "acr-env"},
      {"registry.cn-hangzhou.aliyuncs.com", "acr-login"},
      {"registry-vpc.cn-hangzhou.aliyuncs.com", "acr-login"},
      {"shop-registry.cn-hangzhou.cr.aliyuncs.com", "acr-login"},
      {"shop-registry-vpc.cn-hangzhou.cr.aliyuncs.com", "acr-login"},
      {"registry-intl.ap-southeast-1.aliyuncs.com", "acr-login"},
      {"ghcr.io", "varnel"},
      // Look-alikes get nothing.
      {"gcr.io.attacker.example", ""},
      {"notgcr.io", ""},
      {"dkr.ecr.eu-west-1.amazonaws.com", ""},
      {"123.dkr.ecr.eu-west-1.amazonaws.com.attacker.example", ""},
      {"azurecr.io", ""},
      {"team.azurecr.io.attacker.example", ""},
      {"oss.cn-hangzhou.aliyuncs.com", ""},
      {"registryish.cn-hangzhou.aliyuncs.com", ""},
      {"-registry.cn-hangzhou.cr.aliyuncs.com", ""},
      {"shop.cn-hangzhou.cr.aliyuncs.com", ""},
      {"ghcr.io.attacker.example", ""},
      {"127.0.0.1:5000", ""},
      {"index.docker.io", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    auto got = CloudFor(c.registry);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->username, c.user);
    const std::string calls = helpers.TakeCalls();
    // "varnel" is the user name of the GitHub keychain, which answers without running a program.
    if (c.user.empty() || c.user == "varnel") {
      EXPECT_EQ(calls, "");
    } else {
      // One helper ran, asked about this registry.
      EXPECT_EQ(calls, c.user + " " + c.registry + "\n");
      EXPECT_EQ(got->password, "s");
    }
  }
  auto gh = CloudFor("ghcr.io");
  ASSERT_TRUE(gh);
  EXPECT_EQ(gh->password, "gh-token");
  {
    ScopedEnv no_token("GITHUB_TOKEN", std::nullopt);
    auto none = CloudFor("ghcr.io");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }

  // A helper that is not installed is passed over: no credentials, no error.
  helpers.Remove("gcr");
  auto missing = CloudFor("gcr.io");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->empty());
  // One that fails is reported.
  helpers.Remove("acr-env");
  {
    // The working fake was removed above, so the search along PATH goes on to this folder. The
    // script exits with 3 and prints nothing on standard output, so its failure cannot pass for an
    // unknown server.
    TempDir more;
    const std::string failing =
        more.Write("docker-credential-acr-env", "#!/bin/sh\necho 'no environment' >&2\nexit 3\n");
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    ScopedEnv with_failing("PATH", helpers.bin() + ":" + more.path().string());
    auto failed = CloudFor("team.azurecr.io");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(), ::testing::HasSubstr("docker-credential-acr-env"));
  }
}

TEST(CloudKeychainTest, TheDockerConfigurationComesFirst) {
  TempDir config;
  ScopedEnv docker_config("DOCKER_CONFIG", config.path().string());
  CloudHelpers helpers;
  // The configuration's helper (the test one) answers for gcr.io.
  const std::string test_helper = std::filesystem::absolute("testdata/bin").string();
  // The cloud fakes are on PATH as well, so an untouched call log proves the order and not merely
  // a missing program.
  ScopedEnv path("PATH", helpers.bin() + ":" + test_helper);
  ScopedEnv server("VARNEL_TEST_HELPER_SERVER", "gcr.io");
  ScopedEnv user("VARNEL_TEST_HELPER_USER", "from-config");
  ScopedEnv secret("VARNEL_TEST_HELPER_SECRET", "configured");
  ScopedEnv github("GITHUB_TOKEN", "gh-token");
  // ghcr.io has an entry of its own, which is read before the store; gcr.io has none and falls to
  // the store's helper.
  config.Write("config.json",
               R"({"credsStore":"test","auths":{"ghcr.io":{"username":"u","password":"p"}}})");

  auto gcr = CloudFor("gcr.io");
  ASSERT_TRUE(gcr) << gcr.error().message();
  EXPECT_EQ(gcr->username, "from-config");
  EXPECT_EQ(gcr->password, "configured");
  EXPECT_EQ(helpers.TakeCalls(), "")
      << "the cloud helper is not asked once the configuration knows";
  // GITHUB_TOKEN would answer for this host too, but the stored entry has to win.
  auto gh = CloudFor("ghcr.io");
  ASSERT_TRUE(gh);
  EXPECT_EQ(gh->username, "u");
  // The configuration's store knows nothing of this one: the cloud helper
  // answers.
  auto ecr = CloudFor("1.dkr.ecr.eu-west-1.amazonaws.com");
  // An empty answer from the store's helper lets the chain go on; an error would have ended it.
  ASSERT_TRUE(ecr) << ecr.error().message();
  EXPECT_EQ(ecr->username, "ecr-login");
}

}  // namespace
}  // namespace varnel::registry

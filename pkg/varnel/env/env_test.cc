/*
 * Pins down the registry's contents and the behaviour of its two accessors. The registry tests
 * compare the size, the flags and some texts with literal values, so a change to the table has to
 * be repeated here. The accessor tests set variables through ScopedEnv and read them back, and the
 * death tests run the forbidden lookups in a child process and match its message.
 */
#include "pkg/varnel/env/env.h"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace varnel::env {
namespace {

TEST(RegistryTest, RowsAndFlags) {
  const auto& registry = environmentVariables();
  // A new row needs this number raised. It also catches a repeated name, which the map would drop
  // without an error.
  EXPECT_EQ(registry.size(), 29u);

  std::set<std::string> sensitive, own;
  for (const auto& [name, opts] : registry) {
    EXPECT_FALSE(opts.Description.empty()) << name.String();
    EXPECT_FALSE(opts.Expects.empty()) << name.String();
    if (opts.Sensitive) sensitive.insert(name.String());
    if (!opts.External) {
      own.insert(name.String());
      EXPECT_TRUE(name.String().starts_with("VARNEL_")) << name.String();
    }
  }
  // Whole sets are compared, so the test fails both when a secret loses its flag and when another
  // variable gains it.
  EXPECT_EQ(sensitive, (std::set<std::string>{
                           "VARNEL_PASSWORD", "VARNEL_PKCS11_PIN", "GITHUB_TOKEN",
                           "ACTIONS_ID_TOKEN_REQUEST_TOKEN", "GITLAB_TOKEN",
                           "BUILDKITE_AGENT_ACCESS_TOKEN", "BRAMWICK_ID_TOKEN"}));
  EXPECT_EQ(own, (std::set<std::string>{
                     "VARNEL_EXPERIMENTAL", "VARNEL_DOCKER_MEDIA_TYPES", "VARNEL_PASSWORD",
                     "VARNEL_PKCS11_PIN", "VARNEL_PKCS11_MODULE_PATH",
                     "VARNEL_PKCS11_IGNORE_CERTIFICATE", "VARNEL_REPOSITORY",
                     "VARNEL_MAX_ATTACHMENT_SIZE"}));

  // Spot-check texts the env command prints verbatim.
  const auto& password = registry.at(Variable("VARNEL_PASSWORD"));
  EXPECT_EQ(password.Description, "overrides password inputs with this value");
  EXPECT_EQ(password.Expects, "string with a password (asks on stdin by default)");
  EXPECT_EQ(registry.at(Variable("BUILDKITE_AGENT_LOG_LEVEL")).Expects,
            "string with log level, either debug, notice, info, error, warn, fatal "
            "(default: notice)");
  EXPECT_TRUE(registry.at(Variable("SOURCE_DATE_EPOCH"))
                  .Description.starts_with(
                      "overrides current time for reproducible builds, see https://"));
}

// The format check goes through the fmt::formatter specialisation in the header, which prints the
// bare name without quotes.
TEST(RegistryTest, VariableString) {
  Variable v("VARNEL_PASSWORD");
  const Variable* p = &v;
  EXPECT_EQ(v.String(), "VARNEL_PASSWORD");
  EXPECT_EQ(p->String(), "VARNEL_PASSWORD");
  EXPECT_EQ(fmt::format("{}", v), "VARNEL_PASSWORD");
}

TEST(AccessorsTest, SetEmptyAndUnset) {
  const Variable name("VARNEL_REPOSITORY");
  {
    ScopedEnv e("VARNEL_REPOSITORY", "");
    EXPECT_EQ(Getenv(name), "");
    EXPECT_EQ(LookupEnv(name), std::optional<std::string>(""));
  }
  {
    // Getenv gives the same "" as in the block above; only LookupEnv shows that the variable is
    // now missing.
    ScopedEnv e("VARNEL_REPOSITORY", std::nullopt);
    EXPECT_EQ(Getenv(name), "");
    EXPECT_EQ(LookupEnv(name), std::nullopt);
  }
}

TEST(AccessorsTest, ReadsTheEnvironmentOnEveryCall) {
  const Variable name("VARNEL_REPOSITORY");
  ScopedEnv e("VARNEL_REPOSITORY", "registry.example/one");
  EXPECT_EQ(Getenv(name), "registry.example/one");
  // The first ScopedEnv is still alive here, so the value changes between two reads of the same
  // Variable. An accessor that cached its first result would return "registry.example/one" again
  // and fail.
  ScopedEnv changed("VARNEL_REPOSITORY", "registry.example/two");
  EXPECT_EQ(Getenv(name), "registry.example/two");
  EXPECT_EQ(LookupEnv(name), std::optional<std::string>("registry.example/two"));
}

// These names lack VARNEL_ and pass only because their rows are marked External.
TEST(AccessorsTest, ExternalNamesNeedNoPrefix) {
  for (const char* name : {"TUF_ROOT", "GITHUB_TOKEN", "SOURCE_DATE_EPOCH"}) {
    ScopedEnv e(name, "value");
    EXPECT_EQ(Getenv(Variable(name)), "value") << name;
    EXPECT_EQ(LookupEnv(Variable(name)), std::optional<std::string>("value")) << name;
  }
}

TEST(AccessorsDeathTest, UnregisteredNameStopsTheProgram) {
  // In this style the child process starts the test binary afresh instead of going on from a bare
  // fork, which matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    ScopedEnv e("TMPDIR", "/tmp");  // set or not, the name is refused
    EXPECT_DEATH(Getenv(Variable("TMPDIR")),
                 "environment variable \"TMPDIR\" is not registered in pkg/varnel/env");
  }
  {
    ScopedEnv e("TMPDIR", std::nullopt);
    EXPECT_DEATH(LookupEnv(Variable("TMPDIR")),
                 "environment variable \"TMPDIR\" is not registered in pkg/varnel/env");
  }
  // Names are exact: no case folding, and escapes in the message.
  EXPECT_DEATH(Getenv(Variable("varnel_password")),
               "environment variable \"varnel_password\" is not registered");
  // The pattern is a regular expression inside a C++ literal: four backslashes in the source are
  // two in the pattern, which match one in the output. The message must therefore show the newline
  // as a backslash and an n, not as a line break.
  EXPECT_DEATH(Getenv(Variable("VARNEL_\nX")),
               "environment variable \"VARNEL_\\\\nX\" is not registered");
}

}  // namespace
}  // namespace varnel::env

#include "cmd/varnel/cli/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varnel::cli_tree {
namespace {

using ::testing::HasSubstr;

std::map<env::Variable, env::VariableOpts> Registry() {
  std::map<env::Variable, env::VariableOpts> r;
  r.emplace(env::Variable("VARNEL_PASSWORD"), env::VariableOpts{"the password", "a string", true, false});
  r.emplace(env::Variable("BRAMWICK_ROOT_FILE"), env::VariableOpts{"roots", "a path", false, true});
  r.emplace(env::Variable("VARNEL_EXPERIMENTAL"), env::VariableOpts{"experiments", "1 or 0", false, false});
  return r;
}

TEST(PrintEnvTest, RegisteredThenUnregisteredSortedAndMasked) {
  const auto reg = Registry();
  std::map<std::string, std::string> values = {{"VARNEL_PASSWORD", "pw"}, {"VARNEL_EXPERIMENTAL", "1"}};
  auto get = [&](const env::Variable& v) {
    auto it = values.find(v.String());
    return it == values.end() ? std::string() : it->second;
  };
  const std::vector<std::string> environ_list = {"VARNEL_ZED=a=b", "PATH=/bin", "TUF_X=", "BRAMWICK_A=secret",
                                                 "VARNEL_PASSWORD=pw"};
  struct Case {
    bool desc, sensitive;
    std::string want;
  } cases[] = {
      {false, false,
       "BRAMWICK_ROOT_FILE=\nVARNEL_EXPERIMENTAL=1\nVARNEL_PASSWORD=******\n"
       "BRAMWICK_A=******\nTUF_X=\nVARNEL_ZED=******\n"},
      {false, true,
       "BRAMWICK_ROOT_FILE=\nVARNEL_EXPERIMENTAL=1\nVARNEL_PASSWORD=pw\n"
       "BRAMWICK_A=secret\nTUF_X=\nVARNEL_ZED=a=b\n"},
      {true, false,
       "# BRAMWICK_ROOT_FILE roots\n# Expects: a path\nBRAMWICK_ROOT_FILE=\n"
       "# VARNEL_EXPERIMENTAL experiments\n# Expects: 1 or 0\nVARNEL_EXPERIMENTAL=1\n"
       "# VARNEL_PASSWORD the password\n# Expects: a string\nVARNEL_PASSWORD=******\n"
       "# Environment variables below are not registered with varnel,\n"
       "# but might still influence varnel's behavior.\n"
       "BRAMWICK_A=******\nTUF_X=\nVARNEL_ZED=******\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printEnv(reg, get, environ_list, c.desc, c.sensitive), c.want);
  }
  // Nothing set and nothing unregistered: names followed by "=", no comment
  // about unregistered variables.
  auto none = [](const env::Variable&) { return std::string(); };
  EXPECT_EQ(printEnv(reg, none, {"HOME=/root"}, false, false),
            "BRAMWICK_ROOT_FILE=\nVARNEL_EXPERIMENTAL=\nVARNEL_PASSWORD=\n");
  EXPECT_THAT(printEnv(reg, none, {}, true, false), ::testing::Not(HasSubstr("not registered")));
}

TEST(TreeTest, NormaliserAndCommands) {
  EXPECT_EQ(normalizeCertificateFlags("cert"), "certificate");
  EXPECT_EQ(normalizeCertificateFlags("cert-oidc-issuer"), "certificate-oidc-issuer");
  EXPECT_EQ(normalizeCertificateFlags("output-cert"), "output-certificate");
  EXPECT_EQ(normalizeCertificateFlags("certificate"), "certificate");
  EXPECT_EQ(sortEnvKeys(Registry()),
            (std::vector<std::string>{"BRAMWICK_ROOT_FILE", "VARNEL_EXPERIMENTAL", "VARNEL_PASSWORD"}));

  auto root = New();
  std::string out, err;
  root->CaptureOutput(&out, &err);
  // --cert names --certificate on verify-blob.
  cli::Command* verify = nullptr;
  for (const auto& c : root->Commands()) {
    if (c->Name() == "verify-blob") verify = c.get();
  }
  ASSERT_NE(verify, nullptr);
  EXPECT_EQ(verify->LookupFlag("cert"), verify->LookupFlag("certificate"));
  ASSERT_TRUE(root->Execute({"completion", "zsh"}));
  EXPECT_THAT(out, HasSubstr("#compdef varnel"));
  EXPECT_FALSE(root->Execute({"completion"}));
  EXPECT_THAT(err, HasSubstr("Error: accepts 1 arg(s), received 0\n"));
}

}  // namespace
}  // namespace varnel::cli_tree

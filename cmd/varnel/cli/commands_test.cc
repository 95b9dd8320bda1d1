/*
 * Exercises the command tree inside the test process: New() builds it, CaptureOutput sends its
 * output and errors into two strings, and Execute runs an argument list against it. The
 * environment printer is tested apart from the tree, with a small registry and a lookup function
 * made up here. The table-driven tests take their paths from CommandTable() and use Find to reach
 * the built command, so the table and the tree are checked against one another. Where commands are
 * executed in a loop, a fresh tree is built on each pass, so flag values parsed in one pass do not
 * stay behind in the tree for the next.
 */
#include "cmd/varnel/cli/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/varnel/cli/command_table.h"
#include "internal/json/json.h"
#include "testing/scoped_env.h"

namespace varnel::cli_tree {
namespace {

using ::testing::HasSubstr;

// Entries go in out of name order, so the sorted output expected below cannot come from insertion
// order. VARNEL_PASSWORD alone has the third field true, and that is what turns its value into
// asterisks.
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
  // A variable without a value yields an empty string, so printEnv still lists it:
  // BRAMWICK_ROOT_FILE has no entry here and comes out as "BRAMWICK_ROOT_FILE=".
  auto get = [&](const env::Variable& v) {
    auto it = values.find(v.String());
    return it == values.end() ? std::string() : it->second;
  };
  // Each entry tests one rule. "VARNEL_ZED=a=b" must be split at the first equals sign, giving the
  // value "a=b"; PATH has none of the listed prefixes and is dropped; "TUF_X=" is empty and so
  // stays unmasked; VARNEL_PASSWORD is registered and must not be listed a second time.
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
  // The old names hold on every command of the tree.
  for (const char* path : {"verify", "sign", "attest", "sign-blob"}) {
    cli::Command* c = nullptr;
    for (const auto& child : root->Commands()) {
      if (child->Name() == path) c = child.get();
    }
    ASSERT_NE(c, nullptr) << path;
    // Must hold before the comparisons below, because two failed lookups would both give nullptr
    // and compare equal. The comparisons are of pointers: the old name has to reach the very same
    // flag object, not a second flag with a value of its own.
    ASSERT_NE(c->LookupFlag("certificate"), nullptr) << path;
    EXPECT_EQ(c->LookupFlag("cert"), c->LookupFlag("certificate")) << path;
    EXPECT_EQ(c->LookupFlag("cert-chain"), c->LookupFlag("certificate-chain")) << path;
  }
  ASSERT_TRUE(root->Execute({"completion", "zsh"}));
  EXPECT_THAT(out, HasSubstr("#compdef varnel"));
  // The missing argument is reported twice over: Execute returns a false status and the message is
  // written to the error stream.
  EXPECT_FALSE(root->Execute({"completion"}));
  EXPECT_THAT(err, HasSubstr("Error: accepts 1 arg(s), received 0\n"));
}

// The command at `path` ("attach signature"), or nullptr.
cli::Command* Find(cli::Command& root, std::string_view path) {
  // Descends one level for each word. For "attach signature" the first pass takes "attach" (start
  // 0, space at 6), the second starts at 7, finds no further space, takes "signature" and stops.
  // The first unknown word ends the search with nullptr. The result points into the tree of `root`
  // and is valid no longer than that tree.
  cli::Command* cur = &root;
  size_t start = 0;
  while (start <= path.size()) {
    size_t sp = path.find(' ', start);
    std::string_view word = path.substr(start, sp == std::string_view::npos ? sp : sp - start);
    cli::Command* next = nullptr;
    for (const auto& c : cur->Commands()) {
      if (c->Name() == word) next = c.get();
    }
    if (!next) return nullptr;
    cur = next;
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return cur;
}

TEST(TreeTest, EveryPathAnswersHelpAndHasItsKind) {
  const auto table = CommandTable();
  // This size and the three counts below are pinned, so adding, removing or reclassifying a path
  // in the table means updating them here too.
  ASSERT_EQ(table.size(), 46u);
  int groups = 0, stubs = 0, env = 0;
  for (const auto& spec : table) {
    // The comparison adds 0 or 1. The hidden group is counted among the groups, though it differs
    // from them below in being runnable.
    groups += spec.kind == CommandKind::kGroup || spec.kind == CommandKind::kHiddenGroup;
    stubs += spec.kind == CommandKind::kStub;
    env += spec.env;
  }
  EXPECT_EQ(groups, 9);
  EXPECT_EQ(stubs, 2);
  EXPECT_EQ(env, 29);

  for (const auto& spec : table) {
    SCOPED_TRACE(std::string(spec.path));
    auto root = New();
    std::string out, err;
    root->CaptureOutput(&out, &err);
    cli::Command* cmd = Find(*root, spec.path);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->Short, spec.short_help);
    EXPECT_EQ(cmd->Hidden, spec.path == "debug");
    EXPECT_EQ(!cmd->Deprecated.empty(), spec.path == "copy" || spec.path == "triangulate");
    // Plain groups and stubs have no run step of their own and are answered with their help; the
    // hidden group does have one.
    EXPECT_EQ(cmd->Runnable(),
              spec.kind == CommandKind::kRun || spec.kind == CommandKind::kHiddenGroup);
    // A command that reads flags from the environment is recognised by having its own persistent
    // pre-run, so this ties the table's `env` column to the built command.
    EXPECT_EQ(static_cast<bool>(cmd->PersistentPreRunE), spec.env);

    std::vector<std::string> args;
    // Splits the path into separate arguments, as a shell would: "attach signature" becomes
    // "attach", "signature", and then "--help" is added. The loop ends at the word with no space
    // after it.
    for (size_t start = 0;;) {
      size_t sp = spec.path.find(' ', start);
      args.emplace_back(spec.path.substr(start, sp == std::string_view::npos ? sp : sp - start));
      if (sp == std::string_view::npos) break;
      start = sp + 1;
    }
    args.push_back("--help");
    ASSERT_TRUE(root->Execute(args)) << err;
    // Help opens with the long text, or with the short one where there is no long text. Just the
    // first line is compared; when the text has no line break, find returns npos and substr keeps
    // the whole of it.
    const std::string head = cmd->Long.empty() ? std::string(spec.short_help) : cmd->Long;
    EXPECT_TRUE(out.starts_with(head.substr(0, head.find('\n')))) << out;
    if (spec.kind != CommandKind::kStub) {
      EXPECT_THAT(out, HasSubstr("Usage:\n")) << out;
    }
  }
}

TEST(TreeTest, ArgumentRulesAndStubs) {
  // `err` is the expected end of the error output; an empty `err` demands that nothing at all was
  // written there.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string err;
  } cases[] = {
      {{"clean"}, false, "Error: accepts 1 arg(s), received 0\n"},
      {{"copy", "a"}, false, "Error: accepts 2 arg(s), received 1\n"},
      {{"sign"}, false, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"verify-blob-attestation", "a", "b"},
       false,
       "Error: accepts at most 1 arg(s), received 2\n"},
      {{"env", "x"}, false, "Error: unknown command \"x\" for \"varnel env\"\n"},
      {{"completion", "tcsh"},
       false,
       "Error: invalid argument \"tcsh\" for \"varnel completion\"\n"},
      {{"login"}, false, "Error: accepts 1 arg(s), received 0\n"},
      {{"piv-tool"}, true, ""},
      {{"pkcs11-tool"}, true, ""},
      {{"attach"}, true, ""},
      {{"debug"}, true, ""},
  };
  for (const auto& c : cases) {
    auto root = New();
    std::string out, err;
    root->CaptureOutput(&out, &err);
    EXPECT_EQ(static_cast<bool>(root->Execute(c.args)), c.ok) << c.args[0];
    // A deprecated command's notice comes first.
    EXPECT_THAT(err, ::testing::EndsWith(c.err)) << c.args[0];
    // EndsWith("") matches any text, so the cases that expect silence need this exact comparison.
    if (c.err.empty()) {
      EXPECT_EQ(err, "") << c.args[0];
    }
  }
  auto root = New();
  std::string out, err;
  root->CaptureOutput(&out, &err);
  ASSERT_TRUE(root->Execute({"piv-tool"}));
  EXPECT_EQ(out, "This varnel was not built with piv-tool support!\n\n");
}

TEST(TreeTest, EnvironmentFallbackOnlyOnEnvCommands) {
  // All three variables stay set for the whole test. `clean` takes its values from them unless the
  // flag is given: "--timeout 1m" beats 42s and reads back as "1m0s". `bundle create` ignores
  // them, so its timeout stays 3m0s and its `out` stays empty.
  ScopedEnv timeout("VARNEL_TIMEOUT", "42s");
  ScopedEnv type("VARNEL_TYPE", "signature");
  ScopedEnv out_file("VARNEL_OUT", "from-env.json");
  struct Case {
    std::vector<std::string> args;
    std::string flag;
    std::string want;
  } cases[] = {
      {{"clean", "registry.example.com/app"}, "timeout", "42s"},
      {{"clean", "registry.example.com/app"}, "type", "signature"},
      {{"clean", "--timeout", "1m", "registry.example.com/app"}, "timeout", "1m0s"},
      {{"bundle", "create"}, "timeout", "3m0s"},
      {{"bundle", "create"}, "out", ""},
  };
  for (const auto& c : cases) {
    auto root = New();
    std::string out, err;
    root->CaptureOutput(&out, &err);
    // The first argument of the bundle cases names just the group, so the full path is spelled out
    // to reach the command that runs.
    cli::Command* cmd = Find(*root, c.args[0] == "bundle" ? "bundle create" : c.args[0]);
    ASSERT_NE(cmd, nullptr);
    // A marker that no case expects. Without it, a run step that was never reached would look like
    // the case whose wanted value is empty.
    std::string seen = "<not run>";
    const std::string flag = c.flag;
    // The replaced run step owns the flag record the flags write into: keep
    // it alive.
    cmd->RunE = [&seen, flag, record = std::move(cmd->RunE)](
                    cli::Command& self, const std::vector<std::string>&) -> Status {
      seen = self.LookupFlag(flag)->value->String();
      return {};
    };
    ASSERT_TRUE(root->Execute(c.args)) << err;
    EXPECT_EQ(seen, c.want) << c.args[0] << " --" << c.flag;
  }
}

TEST(TreeTest, FigSpecIsJsonAndHidesDebugUnlessAsked) {
  for (bool hidden : {false, true}) {
    auto root = New();
    std::string out, err;
    root->CaptureOutput(&out, &err);
    std::vector<std::string> args = {"generate-fig-spec"};
    if (hidden) args.push_back("--include-hidden");
    ASSERT_TRUE(root->Execute(args)) << err;
    auto spec = ParseJson(out);
    ASSERT_TRUE(spec) << out;
    ASSERT_TRUE(spec->is_object());
    EXPECT_EQ(spec->Find("name")->text(), "varnel");
    std::vector<std::string> names;
    for (const auto& sub : spec->Find("subcommands")->items()) {
      // A subcommand's name is a list in this output, with the main name first, whereas the root's
      // name above is plain text.
      names.push_back(sub.Find("name")->items().at(0).text());
    }
    EXPECT_THAT(names, ::testing::Contains("attach"));
    EXPECT_THAT(names, ::testing::Contains("login"));
    // Holds with --include-hidden as well: the completion helper is left out in both passes.
    EXPECT_THAT(names, ::testing::Not(::testing::Contains("__complete")));
    // Counting instead of searching also catches a command that is listed twice.
    EXPECT_EQ(std::count(names.begin(), names.end(), "debug"), hidden ? 1 : 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "generate-fig-spec"), hidden ? 1 : 0);
  }
}

}  // namespace
}  // namespace varnel::cli_tree

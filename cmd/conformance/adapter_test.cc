// The adapter as a program: a copy of it beside a stand-in `varnel` script
// (which records its arguments, writes to both streams and ends with a
// chosen status), then the real pair from the build tree against the
// loopback signing services.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/conformance/conformance.h"
#include "cmd/conformance/translations_testutil.h"
#include "internal/base/context.h"
#include "internal/process/process.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_services/test_services.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::conformance {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Records each call as a line "--call--" and one line per argument in the
// file "calls" beside it. STUB_INIT_STATUS and STUB_STATUS choose how
// `initialize` and the command end ("kill": killed by SIGKILL).
constexpr char kStub[] = R"(#!/bin/sh
calls="$(dirname "$0")/calls"
printf '%s\n' --call-- "$@" >> "$calls"
if [ "$1" = initialize ]; then
  echo "initialize output"; echo "initialize diagnostics" >&2
  status="${STUB_INIT_STATUS:-0}"
else
  echo out-1; echo err-1 >&2; echo out-2; printf err-2 >&2
  status="${STUB_STATUS:-0}"
fi
[ "$status" = kill ] && kill -9 $$
exit "$status"
)";

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome RunAdapter(const std::string& program, const Args& args,
                   std::vector<std::string> env = {}) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.extra_env = std::move(env);
  auto result = RunProcess(Context::Background().WithTimeout(120s), spec);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  if (!result) return {};
  EXPECT_FALSE(result->term_signal.has_value());
  return {result->exit_code, result->stdout_data, result->stderr_data};
}

// The message of a log line "YYYY/MM/DD hh:mm:ss message\n"; a line of any
// other shape comes back whole, prefixed with "malformed: ".
std::string LogMessage(const std::string& line) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  bool ok = line.size() > shape.size() && line.back() == '\n' && line.find('\n') == line.size() - 1;
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                         : line[i] == shape[i];
  }
  if (!ok) return "malformed: " + line;
  return line.substr(shape.size(), line.size() - shape.size() - 1);
}

// A copy of the adapter with the stand-in varnel beside it.
class StubPair {
 public:
  explicit StubPair(bool with_stub = true) {
    std::filesystem::copy_file(CONFORMANCE_BINARY, adapter());
    if (with_stub) {
      testfiles::WriteFile(dir_.path() / "varnel", kStub);
      ::chmod(dir_.File("varnel").c_str(), 0755);
    }
  }
  std::string adapter() const { return dir_.File("conformance"); }
  const TempDir& dir() const { return dir_; }

  // Every call the stand-in saw, its arguments in order.
  std::vector<Args> Calls() const {
    std::vector<Args> calls;
    const std::string text = testfiles::ReadFile(dir_.path() / "calls");
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = text.find('\n', pos);
      const std::string line = text.substr(pos, end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      if (line == "--call--") {
        calls.emplace_back();
      } else if (!calls.empty()) {
        calls.back().push_back(line);
      }
    }
    return calls;
  }

 private:
  TempDir dir_;
};

constexpr char kPrinted[] = "out-1\nerr-1\nout-2\nerr-2";

TEST(AdapterTest, RunsInitializeThenTheTranslatedCommandAndPrintsItsOutputAsWritten) {
  for (const Translation& c : ExampleTranslations()) {
    SCOPED_TRACE(c.name);
    StubPair pair;
    const Outcome got = RunAdapter(pair.adapter(), c.command_line);
    EXPECT_EQ(got.status, 0);
    // Both streams of the command, in the order written, then a line end;
    // nothing of initialize.
    EXPECT_EQ(got.out, std::string(kPrinted) + "\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(pair.Calls(), (std::vector<Args>{{"initialize"}, c.tool_args}));
  }
}

TEST(AdapterTest, FailuresEndWithStatusOne) {
  struct Case {
    const char* name;
    Args args;
    std::vector<std::string> env;
    size_t calls;     // how many times varnel ran
    std::string out;  // "usage": the usage text
    std::string log;  // the logged message; "" for none
  };
  const Case cases[] = {
      {"no command", {}, {}, 0, "usage", ""},
      {"value flag given last",
       {"verify-bundle", "--key", "k.pub", "--bundle"},
       {},
       0,
       "usage",
       ""},
      {"unsupported command", {"help"}, {}, 0, "", "Unsupported command \"help\""},
      {"unreadable bundle",
       {"verify-bundle", "--bundle", "testdata/no_verification_material.json", "blob"},
       {},
       0,
       "",
       "invalid bundle: validation error: missing verification material"},
      {"bundle over its artifact",
       {"sign-bundle", "--bundle", "b.json"},
       {},
       0,
       "",
       "refusing to write the bundle \"b.json\" over the artifact it signs"},
      {"initialize fails",
       {"sign-bundle", "--bundle", "b.json", "blob"},
       {"STUB_INIT_STATUS=3"},
       1,
       "",
       "exit status 3"},
      {"the command fails: its output still comes, its status does not",
       {"sign-bundle", "--bundle", "b.json", "blob"},
       {"STUB_STATUS=12"},
       2,
       std::string(kPrinted) + "\n",
       "exit status 12"},
      {"the command is killed",
       {"sign-bundle", "--bundle", "b.json", "blob"},
       {"STUB_STATUS=kill"},
       2,
       std::string(kPrinted) + "\n",
       "signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubPair pair;
    const Outcome got = RunAdapter(pair.adapter(), c.args, c.env);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, c.out == "usage" ? Usage(pair.adapter()) : c.out);
    EXPECT_EQ(c.log.empty() ? got.err : LogMessage(got.err), c.log);
    EXPECT_EQ(pair.Calls().size(), c.calls);
  }
}

TEST(AdapterTest, RunsTheVarnelBesideItsRealExecutable) {
  // Invoked through a link in a folder that has a varnel of its own: the
  // one beside the real file runs, and the usage names the link as invoked.
  StubPair real;
  StubPair other;
  TempDir elsewhere;
  const std::string link = elsewhere.File("conformance");
  std::filesystem::copy_file(other.dir().File("varnel"), elsewhere.File("varnel"));
  ::chmod(elsewhere.File("varnel").c_str(), 0755);
  ASSERT_EQ(::symlink(real.adapter().c_str(), link.c_str()), 0);

  const Outcome got = RunAdapter(link, {"verify-bundle", "--key", "k.pub", "blob"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(real.Calls(),
            (std::vector<Args>{{"initialize"}, {"verify-blob", "--key", "k.pub", "blob"}}));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("calls")));

  const Outcome usage = RunAdapter(link, {});
  EXPECT_EQ(usage.out, Usage(link));

  // Without a varnel beside it, nothing else is tried: PATH has one.
  StubPair lone(/*with_stub=*/false);
  const Outcome missing = RunAdapter(lone.adapter(), {"verify-bundle", "blob"},
                                     {"PATH=" + elsewhere.path().string() + ":/usr/bin:/bin"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(LogMessage(missing.err),
            "fork/exec " + lone.dir().File("varnel") + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("calls")));
}

// The adapter and varnel as built, side by side in the build tree, against
// the loopback OIDC issuer, CA, log, timestamp authority and TUF repository:
// what the adapter's sign-bundle writes, its verify-bundle accepts.
TEST(AdapterTest, SignsAndVerifiesWithTheRealTool) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services.has_value()) << services.error().message();
  TempDir dir;
  ASSERT_TRUE((*services)->WriteFiles(dir.File("services")).has_value());
  const std::string token = testfiles::ReadFile(dir.path() / "services" / "token");
  const std::string trusted_root = dir.File("services/trusted_root.json");
  const std::string signing_config = dir.File("services/signing_config.json");
  const std::string blob = dir.Write("blob.txt", "conformance artifact\n");
  const std::string bundle_path = dir.File("blob.bundle.json");
  // initialize refreshes a TUF cache of this run only, from the loopback
  // repository, through the environment fallback of its flags.
  const std::vector<std::string> env = {
      "VARNEL_MIRROR=" + (*services)->tuf().url(),
      "VARNEL_ROOT=" + dir.File("services/tuf-root.json"),
      "TUF_ROOT=" + dir.File("tuf"),
      "HOME=" + dir.path().string(),
  };

  const Outcome signed_ =
      RunAdapter(CONFORMANCE_BINARY,
                 {"sign-bundle", "--identity-token", token, "--signing-config", signing_config,
                  "--trusted-root", trusted_root, "--bundle", bundle_path, blob},
                 env);
  ASSERT_EQ(signed_.status, 0) << signed_.out << signed_.err;
  EXPECT_EQ(signed_.err, "");
  // initialize ran against the loopback repository the environment named.
  EXPECT_NE(testfiles::ReadFile(dir.path() / "tuf" / "remote.json").find((*services)->tuf().url()),
            std::string::npos);
  auto bundle = bundle::LoadJSONFromPath(bundle_path);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  auto stamps = bundle->Timestamps();
  ASSERT_TRUE(stamps.has_value());
  EXPECT_EQ(stamps->size(), 1u);  // so verify-bundle asks for signed timestamps

  // verify-bundle of the bundle and the artifact, expecting this identity.
  auto verify = [&](const std::string& identity) {
    return RunAdapter(CONFORMANCE_BINARY,
                      {"verify-bundle", "--bundle", bundle_path, "--certificate-identity", identity,
                       "--certificate-oidc-issuer", (*services)->issuer().issuer(),
                       "--trusted-root", trusted_root, blob},
                      env);
  };
  const std::string identity = (*services)->issuer().settings().email;
  const Outcome verified = verify(identity);
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("Verified OK"), std::string::npos) << verified.out;
  EXPECT_EQ(verified.err, "");

  // Another identity: the tool's refusal is printed, then the logged stop.
  const Outcome refused = verify("someone@example.org");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Error:"), std::string::npos) << refused.out;
  EXPECT_EQ(LogMessage(refused.err), "exit status 1");

  // A changed artifact fails the same way.
  testfiles::WriteFile(blob, "something else\n");
  const Outcome changed = verify(identity);
  EXPECT_EQ(changed.status, 1) << changed.out;
  EXPECT_EQ(LogMessage(changed.err), "exit status 1");
}

}  // namespace
}  // namespace varnel::conformance

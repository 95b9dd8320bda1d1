// Every path of the command table, run through the real executable with
// arguments that get past the framework's and the run step's checks into the
// command's body: no path may answer that its body is missing from this
// build. Each runnable path names a text that only its body writes, so a
// path that stops early (a usage error, a pre-check, a body left out of the
// bodies table) fails here, not only one that says "unavailable".
//
// Registry paths aim at a closed loopback port and stop at the connection;
// TUF is pointed at the same port, so nothing leaves the machine.
#include <unistd.h>

#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/varnel/cli/command_table.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

extern char** environ;

namespace varnel {
namespace {

using cli_tree::CommandKind;
using ::testing::HasSubstr;

constexpr std::string_view kUnavailable = "is unavailable in this build of varnel";

// A closed loopback port: registries and TUF mirrors there refuse at once.
constexpr std::string_view kImage = "127.0.0.1:9/e2e/app:v1";
constexpr std::string_view kRefused = "Failed to connect to 127.0.0.1 port 9";

struct Case {
  std::vector<std::string> args;  // after the path's words
  std::string want;               // written (standard output or error) only by the body
};

// What each runnable path is given. The paths themselves come from the
// command table; a path missing here fails the test.
std::map<std::string, Case> Cases() {
  const std::string image(kImage);
  const std::string refused(kRefused);
  const std::vector<std::string> key_no_log = {"--key", "varnel.key", "--yes",
                                               "--use-signing-config=false", "--tlog-upload=false"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"attach signature", {{"--payload", "blob", image}, refused}},
      {"attach sbom", {{"--sbom", "blob", image}, refused}},
      {"attach attestation", {{"--attestation", "att.json", image}, refused}},
      {"attest", {with(key_no_log, {"--predicate", "blob", image}), refused}},
      {"attest-blob", {with(key_no_log, {"--predicate", "blob", "blob"}), "\"payloadType\":"}},
      {"bundle create",
       {{"--artifact", "blob", "--signature", "blob.sig", "--key", "varnel.pub", "--ignore-tlog"},
        "application/vnd.dev.bramwick.bundle+json;version=0.3"}},
      {"clean", {{"--force", image}, refused}},
      {"debug providers", {{}, "filesystem: "}},
      {"tree", {{image}, refused}},
      {"completion", {{"bash"}, "# bash completion for varnel"}},
      {"copy", {{image, "127.0.0.1:9/e2e/copy:v1"}, refused}},
      {"dockerfile verify", {{"--key", "varnel.pub", "blob"}, "no images found in Dockerfile"}},
      {"download signature", {{image}, refused}},
      {"download sbom", {{image}, refused}},
      {"download attestation", {{image}, refused}},
      {"generate", {{image}, refused}},
      {"generate-key-pair", {{"--output-key-prefix", "second"}, "Private key written to second.key"}},
      {"import-key-pair",
       {{"--key", "varnel.key", "--output-key-prefix", "imported"}, "unsupported private key"}},
      {"initialize",
       {{"--mirror", "http://127.0.0.1:9", "--root", "varnel.pub"},
        "Could not fetch signing_config.json from the TUF mirror"}},
      {"load", {{"--dir", "no-such-layout", image}, "no-such-layout/index.json"}},
      {"manifest verify", {{"--key", "varnel.pub", "blob"}, "manifests are supported at this time"}},
      {"public-key", {{"--key", "varnel.key"}, "-----BEGIN PUBLIC KEY-----"}},
      {"save", {{"--dir", "saved", image}, refused}},
      {"sign", {with(key_no_log, {image}), refused}},
      {"sign-blob", {with(key_no_log, {"blob"}), "Using payload from: blob"}},
      {"upload blob", {{"-f", "blob", image}, refused}},
      {"upload wasm", {{"-f", "blob", image}, refused}},
      {"verify", {{"--key", "varnel.pub", "--insecure-ignore-tlog", image}, refused}},
      {"verify-attestation", {{"--key", "varnel.pub", "--insecure-ignore-tlog", image}, refused}},
      {"verify-blob",
       {{"--key", "varnel.pub", "--signature", "blob.sig", "--insecure-ignore-tlog", "blob"},
        "Verified OK"}},
      {"verify-blob-attestation",
       {{"--key", "varnel.pub", "--signature", "att.json", "--insecure-ignore-tlog", "blob"},
        "Verified OK"}},
      {"triangulate", {{image}, refused}},
      {"trusted-root create",
       {{"--with-default-services=false"}, "application/vnd.dev.bramwick.trustedroot+json"}},
      {"signing-config create",
       {{"--with-default-services=false"}, "application/vnd.dev.bramwick.signingconfig.v0.2+json"}},
      {"env", {{}, "VARNEL_REPOSITORY="}},
  };
}

std::vector<std::string> Words(std::string_view path) {
  std::vector<std::string> words;
  std::istringstream in{std::string(path)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class EveryPathTest : public ::testing::Test {
 protected:
  EveryPathTest()
      : home_("HOME", dir_.path().string()),
        docker_("DOCKER_CONFIG", dir_.File("docker")),
        tuf_root_("TUF_ROOT", dir_.File("tuf")),
        tuf_mirror_("TUF_MIRROR", "http://127.0.0.1:9"),
        password_("VARNEL_PASSWORD", "every path"),
        no_proxy_("no_proxy", "*"),
        no_proxy_upper_("NO_PROXY", "*") {
    // Nothing of this machine's VARNEL_/BRAMWICK_ settings steers the runs.
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string name(entry.substr(0, entry.find('=')));
      if ((name.starts_with("VARNEL_") && name != "VARNEL_PASSWORD") ||
          name.starts_with("BRAMWICK_")) {
        names.push_back(name);
      }
    }
    for (const auto& name : names) cleared_.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

  // Runs the program in the scratch folder.
  ToolResult Varnel(const std::vector<std::string>& args, std::string_view in = {}) {
    std::vector<std::string> sh = {"-c", "cd \"$0\" && exec \"$@\"", dir_.path().string(),
                                   VARNEL_BINARY};
    sh.insert(sh.end(), args.begin(), args.end());
    return RunTool("sh", sh, in, std::chrono::seconds(60));
  }

  TempDir dir_;
  ScopedEnv home_, docker_, tuf_root_, tuf_mirror_, password_, no_proxy_, no_proxy_upper_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(EveryPathTest, EveryPathReachesItsBody) {
  // The inputs the cases name: a key pair, a blob, its signature and an
  // attestation of it, all made by the program itself.
  ASSERT_TRUE(Varnel({"generate-key-pair"}).ok);
  dir_.Write("blob", "every path\n");
  const std::vector<std::string> key_no_log = {"--key", "varnel.key", "--yes",
                                               "--use-signing-config=false", "--tlog-upload=false"};
  std::vector<std::string> sign = {"sign-blob"}, attest = {"attest-blob", "--predicate", "blob"};
  sign.insert(sign.end(), key_no_log.begin(), key_no_log.end());
  attest.insert(attest.end(), key_no_log.begin(), key_no_log.end());
  sign.push_back("blob");
  attest.push_back("blob");
  ToolResult sig = Varnel(sign);
  ASSERT_TRUE(sig.ok) << sig.err;
  dir_.Write("blob.sig", sig.out);
  ToolResult att = Varnel(attest);
  ASSERT_TRUE(att.ok) << att.err;
  dir_.Write("att.json", att.out);

  const auto cases = Cases();
  struct Run {
    std::string path;
    std::string want;
    std::future<ToolResult> result;
  };
  // The registry paths wait out the client's retries on the closed port:
  // the runs go side by side.
  std::vector<Run> runs;
  std::set<std::string> seen;
  for (const auto& spec : cli_tree::CommandTable()) {
    const std::string path(spec.path);
    seen.insert(path);
    std::vector<std::string> args = Words(path);
    std::string want;
    switch (spec.kind) {
      case CommandKind::kGroup:
      case CommandKind::kHiddenGroup:
        want = "Usage:";
        break;
      case CommandKind::kStub:
        want = "This varnel was not built with " + path + " support!";
        break;
      case CommandKind::kRun: {
        auto it = cases.find(path);
        if (it == cases.end()) {
          ADD_FAILURE() << path << ": no arguments for this path in Cases()";
          continue;
        }
        args.insert(args.end(), it->second.args.begin(), it->second.args.end());
        want = it->second.want;
        break;
      }
    }
    runs.push_back({path, want, std::async(std::launch::async, [this, args] { return Varnel(args); })});
  }
  for (auto& run : runs) {
    SCOPED_TRACE(run.path);
    const ToolResult r = run.result.get();
    const std::string both = r.out + r.err;
    EXPECT_THAT(both, ::testing::Not(HasSubstr(kUnavailable)));
    EXPECT_THAT(both, HasSubstr(run.want));
    // The framework's own refusals mean the body never ran.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error: unknown flag")));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr(" arg(s)")));
  }
  for (const auto& [path, c] : cases) {
    EXPECT_TRUE(seen.contains(path)) << path << " is not a path of the command table";
  }
}

}  // namespace
}  // namespace varnel

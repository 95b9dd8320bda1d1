// Test-only: the base of the end-to-end tests of `dockerfile verify` and
// `manifest verify`. A loopback registry, a key pair made by the real
// executable's generate-key-pair (empty password), images seeded into
// repositories of their own, signed by the real `sign` with that key (old
// format, no log), and the verifying command run with the public key.
// Includers define VARNEL_BINARY, the executable's path.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::dockerfile {

class KeySignedImagesTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    ToolResult made = Varnel({"generate-key-pair", "--output-key-prefix", dir_.File("k")});
    ASSERT_TRUE(made.ok) << made.err;
  }
  // A repository of its own holding one image; answers "<repo>@sha256:...".
  static std::string SeedImage(const std::string& name) {
    const std::string repo = seeding::Repository("files/" + name);
    auto digested = seeding::SeedImage(seeding::Ref(repo + ":v1"), "image " + name);
    EXPECT_TRUE(digested) << digested.error().message();
    return digested ? repo + "@" + digested->digest->String() : "";
  }
  static ToolResult Varnel(std::vector<std::string> args) { return RunTool(VARNEL_BINARY, args); }
  void Sign(const std::string& image) {
    ToolResult r = Varnel({"sign", "--allow-http-registry", "--key", dir_.File("k.key"),
                           "--new-bundle-format=false", "--use-signing-config=false",
                           "--tlog-upload=false", image});
    ASSERT_TRUE(r.ok) << r.err;
  }
  // `<command...> --allow-http-registry --key k.pub --insecure-ignore-tlog <args...>`.
  ToolResult VerifyWithKey(std::vector<std::string> command, const std::vector<std::string>& args) {
    command.insert(command.end(), {"--allow-http-registry", "--key", dir_.File("k.pub"),
                                   "--insecure-ignore-tlog"});
    command.insert(command.end(), args.begin(), args.end());
    return Varnel(command);
  }

  TempDir dir_;
  ScopedEnv password_{"VARNEL_PASSWORD", ""};
};

}  // namespace varnel::dockerfile

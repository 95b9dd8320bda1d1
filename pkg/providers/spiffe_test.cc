/*
 * Runs the SPIFFE provider against an agent stub on a unix socket in a temporary directory,
 * through the real module loading path. Each test points SPIFFE_ENDPOINT_SOCKET at a socket and
 * then checks the token or the exact error text. Calls carry a timeout, so an agent that does not
 * answer fails the test instead of hanging it.
 */
#include "pkg/providers/spiffe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "testing/scoped_env.h"
#include "testing/spiffe_agent.h"
#include "testing/temp_dir.h"

namespace varnel::providers {
namespace {

// SetUp chooses the module again before each test, which also drops whatever path and function an
// earlier test left behind.
class SpiffeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSpiffeModuleForTesting(VARNEL_SPIFFE_MODULE);
    ASSERT_TRUE(agent_.ok());
  }
  // SPIFFE_ENDPOINT_SOCKET for the rest of the test.
  void SetEndpoint(const std::string& value) {
    // The old setting is dropped before the new one is made, so two scoped values of the variable
    // never overlap.
    endpoint_.reset();
    endpoint_.emplace("SPIFFE_ENDPOINT_SOCKET", value);
  }
  // Members are built in this order: socket_ needs dir_, and agent_ needs socket_. Destruction
  // runs in reverse, so the agent goes before the directory its socket is in.
  TempDir dir_;
  std::string socket_ = dir_.File("api.sock");
  std::optional<ScopedEnv> endpoint_;
  SpiffeAgent agent_{socket_};
};

TEST_F(SpiffeTest, FetchesAJwtSvidOverTheSocket) {
  Spiffe p;
  // The plain path and both prefixed forms must lead to the same socket.
  for (const std::string& value : {socket_, "unix://" + socket_, "unix:" + socket_}) {
    SetEndpoint(value);
    EXPECT_TRUE(p.Enabled(Context::Background()));
    auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(10)), "bramwick");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "svid-for-bramwick");
  }
  agent_.AnswerEmpty(true);
  auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(10)), "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "there were no SVIDs in the response");
}

TEST_F(SpiffeTest, AgentErrorsAreReported) {
  SetEndpoint(socket_);
  auto got = FetchJWTSVID(Context::Background().WithTimeout(std::chrono::seconds(10)), socket_, "");
  ASSERT_TRUE(got.has_value());  // one (empty) audience is still one audience
  // The agent's own words come back quoted.
  agent_.Refuse("no\x1b[2J\nway");
  got = FetchJWTSVID(Context::Background().WithTimeout(std::chrono::seconds(10)), socket_,
                     "bramwick");
  ASSERT_FALSE(got.has_value());
  // The escape byte and the newline sent by the agent appear here as the visible sequences \x1b
  // and \n, as the raw string literal shows.
  EXPECT_EQ(got.error().message(), R"(rpc error: code = PermissionDenied desc = "no\x1b[2J\nway")");
  agent_.Refuse("");
  agent_.Shutdown();
  got = FetchJWTSVID(Context::Background().WithTimeout(std::chrono::seconds(2)), socket_,
                     "bramwick");
  ASSERT_FALSE(got.has_value());
  // Only the prefix is checked, because the code and wording for a stopped agent come from gRPC.
  EXPECT_TRUE(got.error().message().starts_with("rpc error: code = ")) << got.error().message();
}

TEST_F(SpiffeTest, MissingSocket) {
  SetEndpoint(dir_.File("absent.sock"));
  Spiffe p;
  EXPECT_FALSE(p.Enabled(Context::Background()));
  // Provide does not ask Enabled first, so the call is really attempted and must fail by itself.
  auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(2)), "bramwick");
  EXPECT_FALSE(got.has_value());
}

// Without its module the provider fails with an error naming the module;
// once the module is back, the same process fetches again.
TEST_F(SpiffeTest, MissingModule) {
  SetEndpoint(socket_);
  Spiffe p;
  // The first path does not exist and the second holds a file that is no library; both must give
  // the same kind of load error.
  for (const std::string& module : {dir_.File("varnel-spiffe-grpc.so"), dir_.File("not-a-module.so")}) {
    if (module.ends_with("not-a-module.so")) {
      // The temporary stream is closed at the end of this statement, so the text is in the file
      // before the load is tried.
      std::ofstream(module) << "not an ELF file";
    }
    UseSpiffeModuleForTesting(module);
    auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(2)), "bramwick");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(
        "cannot load the SPIFFE Workload API client module " + module + ": "))
        << got.error().message();
  }
  UseSpiffeModuleForTesting(VARNEL_SPIFFE_MODULE);
  auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(10)), "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "svid-for-bramwick");
}

}  // namespace
}  // namespace varnel::providers

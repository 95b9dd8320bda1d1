#include "pkg/providers/spiffe.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <optional>

#include "pkg/providers/workload.grpc.pb.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::providers {
namespace {

// A Workload API agent stand-in: answers FetchJWTSVID over a unix socket and
// insists on the header that real agents require.
class FakeAgent final : public SpiffeWorkloadAPI::Service {
 public:
  grpc::Status FetchJWTSVID(grpc::ServerContext* ctx, const JWTSVIDRequest* req,
                            JWTSVIDResponse* resp) override {
    auto md = ctx->client_metadata().find("workload.spiffe.io");
    if (md == ctx->client_metadata().end() || md->second != "true") {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "security header missing");
    }
    if (req->audience_size() != 1) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "one audience expected");
    }
    if (!refusal.empty()) return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, refusal);
    if (empty) return grpc::Status::OK;
    auto* svid = resp->add_svids();
    svid->set_spiffe_id("spiffe://example.org/workload");
    svid->set_svid("svid-for-" + req->audience(0));
    return grpc::Status::OK;
  }
  bool empty = false;
  std::string refusal;  // when set, the agent refuses with this message
};

class SpiffeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = dir_.File("api.sock");
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix://" + socket_, grpc::InsecureServerCredentials());
    builder.RegisterService(&agent_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override { server_->Shutdown(); }
  // SPIFFE_ENDPOINT_SOCKET for the rest of the test.
  void SetEndpoint(const std::string& value) {
    endpoint_.reset();
    endpoint_.emplace("SPIFFE_ENDPOINT_SOCKET", value);
  }
  TempDir dir_;
  std::string socket_;
  std::optional<ScopedEnv> endpoint_;
  FakeAgent agent_;
  std::unique_ptr<grpc::Server> server_;
};

TEST_F(SpiffeTest, FetchesAJwtSvidOverTheSocket) {
  Spiffe p;
  for (const std::string& value : {socket_, "unix://" + socket_, "unix:" + socket_}) {
    SetEndpoint(value);
    EXPECT_TRUE(p.Enabled(Context::Background()));
    auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(10)), "bramwick");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "svid-for-bramwick");
  }
  agent_.empty = true;
  auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(10)), "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "there were no SVIDs in the response");
}

TEST_F(SpiffeTest, AgentErrorsAreReported) {
  SetEndpoint(socket_);
  auto got = FetchJWTSVID(Context::Background().WithTimeout(std::chrono::seconds(10)), socket_, "");
  ASSERT_TRUE(got.has_value());  // one (empty) audience is still one audience
  // The agent's own words come back quoted.
  agent_.refusal = "no\x1b[2J\nway";
  got = FetchJWTSVID(Context::Background().WithTimeout(std::chrono::seconds(10)), socket_,
                     "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), R"(rpc error: code = PermissionDenied desc = "no\x1b[2J\nway")");
  agent_.refusal.clear();
  server_->Shutdown();
  got = FetchJWTSVID(Context::Background().WithTimeout(std::chrono::seconds(2)), socket_,
                     "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("rpc error: code = ")) << got.error().message();
}

TEST_F(SpiffeTest, MissingSocket) {
  SetEndpoint(dir_.File("absent.sock"));
  Spiffe p;
  EXPECT_FALSE(p.Enabled(Context::Background()));
  auto got = p.Provide(Context::Background().WithTimeout(std::chrono::seconds(2)), "bramwick");
  EXPECT_FALSE(got.has_value());
}

}  // namespace
}  // namespace varnel::providers

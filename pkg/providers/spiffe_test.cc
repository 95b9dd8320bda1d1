#include "pkg/providers/spiffe.h"

#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::providers {
namespace {

std::string ToString(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const auto& slice : slices) out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return out;
}

// A Workload API agent stand-in: answers FetchJWTSVID over a unix socket and
// insists on the header that real agents require. It reads and writes the
// messages' wire form itself, so the client module's encoding is checked
// against an independent one (the module's generated code also cannot be
// registered twice in one process).
class FakeAgent final : public grpc::CallbackGenericService {
 public:
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Call(this, ctx);
  }
  std::atomic<bool> empty = false;
  std::string refusal;  // when set, the agent refuses with this message

 private:
  class Call : public grpc::ServerGenericBidiReactor {
   public:
    Call(FakeAgent* agent, grpc::GenericCallbackServerContext* ctx) : agent_(agent) {
      if (ctx->method() != "/SpiffeWorkloadAPI/FetchJWTSVID") {
        Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ctx->method()));
        return;
      }
      auto md = ctx->client_metadata().find("workload.spiffe.io");
      if (md == ctx->client_metadata().end() || md->second != "true") {
        Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "security header missing"));
        return;
      }
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      if (!ok) return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      google::protobuf::UnknownFieldSet req;
      if (!req.ParseFromString(ToString(request_))) {
        return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad request"));
      }
      std::vector<std::string> audiences;  // JWTSVIDRequest.audience = 1
      for (int i = 0; i < req.field_count(); ++i) {
        if (req.field(i).number() == 1) audiences.push_back(req.field(i).length_delimited());
      }
      if (audiences.size() != 1) {
        return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "one audience expected"));
      }
      if (!agent_->refusal.empty()) {
        return Finish(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, agent_->refusal));
      }
      google::protobuf::UnknownFieldSet svid, resp;  // JWTSVID, JWTSVIDResponse
      svid.AddLengthDelimited(1, "spiffe://example.org/workload");
      svid.AddLengthDelimited(2, "svid-for-" + audiences[0]);
      std::string wire;
      if (!agent_->empty) {
        std::string svid_wire;
        svid.SerializeToString(&svid_wire);
        resp.AddLengthDelimited(1, svid_wire);
        resp.SerializeToString(&wire);
      }
      grpc::Slice slice(wire);
      response_ = grpc::ByteBuffer(&slice, 1);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }
    void OnDone() override { delete this; }

   private:
    FakeAgent* agent_;
    grpc::ByteBuffer request_, response_;
  };
};

class SpiffeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSpiffeModuleForTesting(VARNEL_SPIFFE_MODULE);
    socket_ = dir_.File("api.sock");
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix://" + socket_, grpc::InsecureServerCredentials());
    builder.RegisterCallbackGenericService(&agent_);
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

// Without its module the provider fails with an error naming the module;
// once the module is back, the same process fetches again.
TEST_F(SpiffeTest, MissingModule) {
  SetEndpoint(socket_);
  Spiffe p;
  for (const std::string& module : {dir_.File("varnel-spiffe-grpc.so"), dir_.File("not-a-module.so")}) {
    if (module.ends_with("not-a-module.so")) {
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

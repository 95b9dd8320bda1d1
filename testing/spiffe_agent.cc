/*
 * Serves a gRPC endpoint on a Unix socket that answers the SPIFFE Workload API's FetchJWTSVID call
 * with made-up SVIDs, without generated protobuf code. The generic service creates one reactor per
 * incoming call, which checks method and metadata, reads a single request, and writes a single
 * response or finishes with an error. Messages are parsed and built by field number through
 * UnknownFieldSet. Test threads and gRPC callbacks share one mutex-guarded Behaviour, so a changed
 * answer applies to calls whose request is handled afterwards.
 */
#include "testing/spiffe_agent.h"

#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <mutex>
#include <vector>

namespace varnel {
namespace {

// A buffer may hold its bytes in several slices, joined here in order. A failed dump gives an
// empty string, which parses as a message without fields and so ends in the "one audience
// expected" refusal.
std::string ToString(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const auto& slice : slices) {
    out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return out;
}

struct Behaviour {
  std::mutex mu;
  bool empty = false;
  std::string refusal;
};

// One FetchJWTSVID call: read the request, answer, finish.
class Call final : public grpc::ServerGenericBidiReactor {
 public:
  // A rejected call finishes without starting a read; OnDone still follows and frees the object.
  Call(Behaviour* behaviour, grpc::GenericCallbackServerContext* ctx) : behaviour_(behaviour) {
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
      const auto& field = req.field(i);
      if (field.number() == 1 && field.type() == google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED) {
        audiences.push_back(field.length_delimited());
      }
    }
    if (audiences.size() != 1) {
      return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "one audience expected"));
    }
    // The flag is copied so that the lock is not held while the response is built. A refusal wins
    // over an empty answer.
    bool empty;
    {
      std::lock_guard lock(behaviour_->mu);
      if (!behaviour_->refusal.empty()) {
        return Finish(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, behaviour_->refusal));
      }
      empty = behaviour_->empty;
    }
    // Left at zero bytes, this is a valid response with no SVIDs. Otherwise audience "a" yields
    // the token "svid-for-a".
    std::string wire;  // JWTSVIDResponse { repeated JWTSVID svids = 1; }
    if (!empty) {
      google::protobuf::UnknownFieldSet svid, resp;  // JWTSVID: spiffe_id = 1, svid = 2
      svid.AddLengthDelimited(1, "spiffe://example.org/workload");
      svid.AddLengthDelimited(2, "svid-for-" + audiences[0]);
      std::string svid_wire;
      svid.SerializeToString(&svid_wire);
      resp.AddLengthDelimited(1, svid_wire);
      resp.SerializeToString(&wire);
    }
    grpc::Slice slice(wire);
    response_ = grpc::ByteBuffer(&slice, 1);
    // The write is asynchronous, so the buffer is a member that lives until OnDone.
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  void OnDone() override { delete this; }

 private:
  Behaviour* behaviour_;
  grpc::ByteBuffer request_, response_;
};

class Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(Behaviour* behaviour) : behaviour_(behaviour) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Call(behaviour_, ctx);
  }

 private:
  Behaviour* behaviour_;
};

}  // namespace

// Members are destroyed in reverse order: the server goes before the service and behaviour it
// points to.
struct SpiffeAgent::Impl {
  Behaviour behaviour;
  Service service{&behaviour};
  std::unique_ptr<grpc::Server> server;
  bool stopped = false;
};

SpiffeAgent::SpiffeAgent(const std::string& socket_path) : impl_(std::make_unique<Impl>()) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix://" + socket_path, grpc::InsecureServerCredentials());
  builder.RegisterCallbackGenericService(&impl_->service);
  // BuildAndStart gives null on failure, which ok() reports.
  impl_->server = builder.BuildAndStart();
}

SpiffeAgent::~SpiffeAgent() { Shutdown(); }

bool SpiffeAgent::ok() const { return impl_->server != nullptr; }

void SpiffeAgent::AnswerEmpty(bool empty) {
  std::lock_guard lock(impl_->behaviour.mu);
  impl_->behaviour.empty = empty;
}

// An empty message lifts the refusal.
void SpiffeAgent::Refuse(const std::string& message) {
  std::lock_guard lock(impl_->behaviour.mu);
  impl_->behaviour.refusal = message;
}

// Repeated calls do nothing, so the destructor may follow an explicit shutdown. The server pointer
// is kept, leaving ok() true afterwards.
void SpiffeAgent::Shutdown() {
  if (impl_->server && !impl_->stopped) {
    impl_->server->Shutdown();
    impl_->server->Wait();
    impl_->stopped = true;
  }
}

}  // namespace varnel

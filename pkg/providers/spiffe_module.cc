// The gRPC client of the SPIFFE provider, built as a module of its own (see
// spiffe_module.h). Only the entry point is exported.
#include "pkg/providers/spiffe_module.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <exception>
#include <string>
#include <type_traits>

#include "pkg/providers/workload.grpc.pb.h"

namespace {

int Fetch(const char* socket_path, std::string audience, int64_t timeout_ms, int* rpc_code,
          VarnelSpiffeTextFn text, void* text_arg) {
  auto say = [&](int outcome, const std::string& s) {
    text(text_arg, s.data(), s.size());
    return outcome;
  };
  auto channel = grpc::CreateChannel(std::string("unix://") + socket_path,
                                     grpc::InsecureChannelCredentials());
  if (!channel) return say(VARNEL_SPIFFE_CLIENT_ERROR, "failed to create workload API client");
  auto stub = SpiffeWorkloadAPI::NewStub(channel);

  grpc::ClientContext call;
  // The agent refuses calls without this header (it guards against
  // browser-originated requests).
  call.AddMetadata("workload.spiffe.io", "true");
  if (timeout_ms >= 0) {
    call.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeout_ms));
  }
  JWTSVIDRequest req;
  req.add_audience(std::move(audience));
  JWTSVIDResponse resp;
  grpc::Status status = stub->FetchJWTSVID(&call, req, &resp);
  if (!status.ok()) {
    *rpc_code = static_cast<int>(status.error_code());
    return say(VARNEL_SPIFFE_RPC_ERROR, status.error_message());
  }
  if (resp.svids_size() == 0) return VARNEL_SPIFFE_NO_SVIDS;
  return say(VARNEL_SPIFFE_SVID, resp.svids(0).svid());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int varnel_spiffe_fetch_jwt_svid_v1(
    const char* socket_path, const char* audience, size_t audience_len, int64_t timeout_ms,
    int* rpc_code, VarnelSpiffeTextFn text, void* text_arg) {
  // An exception must not unwind into the caller, which may be built
  // differently.
  try {
    return Fetch(socket_path, std::string(audience, audience_len), timeout_ms, rpc_code, text,
                 text_arg);
  } catch (const std::exception& e) {
    std::string what = e.what();
    text(text_arg, what.data(), what.size());
  } catch (...) {
    static constexpr char kUnknown[] = "unexpected failure in the workload API client";
    text(text_arg, kUnknown, sizeof kUnknown - 1);
  }
  return VARNEL_SPIFFE_CLIENT_ERROR;
}

// The symbol's type is the one the loader expects.
static_assert(std::is_same_v<decltype(&varnel_spiffe_fetch_jwt_svid_v1), VarnelSpiffeFetchJwtSvidFn>);

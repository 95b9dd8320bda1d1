#include "pkg/providers/spiffe.h"

#include <sys/stat.h>

#include "internal/base/format.h"
#include "pkg/varnel/env/env.h"

#ifdef VARNEL_HAVE_GRPC
#include <grpcpp/grpcpp.h>

#include "pkg/providers/workload.grpc.pb.h"
#endif

namespace varnel::providers {

std::string SpiffeSocketPath() {
  std::string path = env::Getenv(env::Variable("SPIFFE_ENDPOINT_SOCKET"));
  if (path.empty()) return kSpiffeDefaultSocket;
  if (path.starts_with("unix://")) return path.substr(7);
  if (path.starts_with("unix:")) return path.substr(5);
  return path;
}

bool Spiffe::Enabled(const Context&) const {
  struct stat st;
  return ::stat(SpiffeSocketPath().c_str(), &st) == 0;
}

Result<std::string> Spiffe::Provide(const Context& ctx, const std::string& audience) const {
  return FetchJWTSVID(ctx, SpiffeSocketPath(), audience);
}

#ifdef VARNEL_HAVE_GRPC
namespace {

std::string_view CodeName(grpc::StatusCode code) {
  static constexpr std::string_view kNames[] = {
      "OK",           "Canceled",          "Unknown",          "InvalidArgument",
      "DeadlineExceeded", "NotFound",      "AlreadyExists",    "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted",    "OutOfRange",
      "Unimplemented", "Internal",         "Unavailable",      "DataLoss",
      "Unauthenticated"};
  auto i = static_cast<size_t>(code);
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

}  // namespace

Result<std::string> FetchJWTSVID(const Context& ctx, const std::string& socket_path,
                                 const std::string& audience) {
  if (socket_path.empty()) return Fail(Error::New("workload endpoint socket address is not configured"));
  auto channel = grpc::CreateChannel("unix://" + socket_path, grpc::InsecureChannelCredentials());
  if (!channel) return Fail(Error::New("failed to create workload API client"));
  auto stub = SpiffeWorkloadAPI::NewStub(channel);

  grpc::ClientContext call;
  // The agent refuses calls without this header (it guards against
  // browser-originated requests).
  call.AddMetadata("workload.spiffe.io", "true");
  if (auto remaining = ctx.Remaining()) {
    call.set_deadline(std::chrono::system_clock::now() + *remaining);
  }
  JWTSVIDRequest req;
  req.add_audience(audience);
  JWTSVIDResponse resp;
  grpc::Status status = stub->FetchJWTSVID(&call, req, &resp);
  if (!status.ok()) {
    return Fail(Errorf("rpc error: code = {} desc = {}", CodeName(status.error_code()),
                       Quote(status.error_message())));
  }
  if (resp.svids_size() == 0) return Fail(Error::New("there were no SVIDs in the response"));
  return resp.svids(0).svid();
}
#else
Result<std::string> FetchJWTSVID(const Context&, const std::string&, const std::string&) {
  return Fail(Error::New("SPIFFE Workload API client is not available in this build"));
}
#endif

}  // namespace varnel::providers

/*
 * Fetches a JWT-SVID by handing the socket path, audience and remaining time to a C function in a
 * separately loaded module. Provide reads the socket path from the environment on each call,
 * FetchJWTSVID gets the function from LoadModule, and the outcome number it returns is turned into
 * a token or an error. The loaded function pointer is shared by the whole process and guarded by
 * module_mu, but the fetch itself runs outside that lock, so slow calls do not block each other.
 */
#include "pkg/providers/spiffe.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "internal/base/format.h"
#include "pkg/providers/spiffe_module.h"
#include "pkg/varnel/env/env.h"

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
  // Shows only that something exists at the path, not that an agent answers there.
  return ::stat(SpiffeSocketPath().c_str(), &st) == 0;
}

Result<std::string> Spiffe::Provide(const Context& ctx, const std::string& audience) const {
  return FetchJWTSVID(ctx, SpiffeSocketPath(), audience);
}

namespace {

std::string_view CodeName(int code) {
  static constexpr std::string_view kNames[] = {
      "OK",           "Canceled",          "Unknown",          "InvalidArgument",
      "DeadlineExceeded", "NotFound",      "AlreadyExists",    "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted",    "OutOfRange",
      "Unimplemented", "Internal",         "Unavailable",      "DataLoss",
      "Unauthenticated"};
  // The status number is the index, so the order of the table matters: 7 gives "PermissionDenied".
  // Numbers outside 0 to 16 give "Unknown".
  return code >= 0 && static_cast<size_t>(code) < std::size(kNames) ? kNames[code] : "Unknown";
}

// The module is looked for only beside the running executable: a path from
// the environment or the working folder would let whoever controls either
// run code in this process.
std::mutex module_mu;
std::string module_override;                   // set by tests only
VarnelSpiffeFetchJwtSvidFn module_fetch = nullptr;  // once loaded; never unloaded

Result<std::string> ModulePath() {
  if (!module_override.empty()) return module_override;
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, so it can be returned
  // as a Result.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return Fail(Errorf("cannot locate the SPIFFE Workload API client module {}: {}",
                       VARNEL_SPIFFE_MODULE_FILE, ec.message()));
  }
  return (exe.parent_path() / VARNEL_SPIFFE_MODULE_FILE).string();
}

Result<VarnelSpiffeFetchJwtSvidFn> LoadModule() {
  // Held across the whole load, so threads that arrive together load the module once and the later
  // ones find module_fetch set.
  std::lock_guard lock(module_mu);
  if (module_fetch) return module_fetch;
  auto path = ModulePath();
  if (!path) return Fail(path.error());
  // gRPC starts threads that outlive any call, so the module stays loaded.
  void* lib = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return Fail(Errorf("cannot load the SPIFFE Workload API client module {}: {}", *path,
                       why ? why : "unknown error"));
  }
  auto* fetch = reinterpret_cast<VarnelSpiffeFetchJwtSvidFn>(::dlsym(lib, VARNEL_SPIFFE_FETCH_SYMBOL));
  if (!fetch) {
    return Fail(Errorf("the SPIFFE Workload API client module {} lacks {}", *path,
                       VARNEL_SPIFFE_FETCH_SYMBOL));
  }
  // Set only after both the load and the symbol lookup succeeded, so a failed attempt is tried
  // again on the next call.
  module_fetch = fetch;
  return fetch;
}

void SetText(void* arg, const char* text, size_t len) {
  static_cast<std::string*>(arg)->assign(text, len);
}

}  // namespace

// Clearing module_fetch makes the next fetch load from the new path; otherwise the cached function
// would go on being used.
void UseSpiffeModuleForTesting(const std::string& path) {
  std::lock_guard lock(module_mu);
  module_override = path;
  module_fetch = nullptr;
}

Result<std::string> FetchJWTSVID(const Context& ctx, const std::string& socket_path,
                                 const std::string& audience) {
  if (socket_path.empty()) return Fail(Error::New("workload endpoint socket address is not configured"));
  auto fetch = LoadModule();
  if (!fetch) return Fail(fetch.error());
  // Negative means no limit to the module, so a context without a deadline keeps -1. A deadline
  // already passed is raised to 0 below, or it would be read as unlimited. With 0.4 ms left the
  // value is 1.
  int64_t timeout_ms = -1;
  if (auto remaining = ctx.Remaining()) {
    // Rounded up, so that a little time left is not taken for none.
    timeout_ms = std::max<int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(*remaining).count());
  }
  int rpc_code = 0;
  std::string text;
  switch ((*fetch)(socket_path.c_str(), audience.data(), audience.size(), timeout_ms, &rpc_code,
                   SetText, &text)) {
    case VARNEL_SPIFFE_SVID:
      return text;
    case VARNEL_SPIFFE_RPC_ERROR:
      // The agent's message is quoted so that control characters in it come out escaped.
      return Fail(Errorf("rpc error: code = {} desc = {}", CodeName(rpc_code), Quote(text)));
    case VARNEL_SPIFFE_NO_SVIDS:
      return Fail(Error::New("there were no SVIDs in the response"));
    // Takes client errors and any outcome number not listed above.
    default:
      return Fail(Error::New(text.empty() ? "failed to call the workload API" : text));
  }
}

}  // namespace varnel::providers

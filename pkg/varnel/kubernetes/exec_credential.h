// Exec credential plug-ins of kubeconfig users: the plug-in is run directly
// (never through a shell) with the kubeconfig's arguments and environment
// plus KUBERNETES_EXEC_INFO, and prints an ExecCredential
// (client.authentication.k8s.io v1 or v1beta1) on standard output: a bearer
// token, or a client certificate and key, and optionally when they expire.
// Plug-ins never get our standard input; what they write to standard error
// is passed on to ours.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/varnel/kubernetes/kubeconfig.h"

namespace varnel::kubernetes {

struct ExecCredentials {
  KubeSecret token;
  std::string client_cert_pem;
  KubeSecret client_key_pem;
  // Absent: valid until the server refuses them. Seconds, so that far
  // future times (year 2999) still fit.
  std::optional<std::chrono::sys_seconds> expiry;

  bool Expired(std::chrono::system_clock::time_point now) const {
    return expiry && std::chrono::time_point_cast<std::chrono::seconds>(now) >= *expiry;
  }
};

// Reads a plug-in's standard output, which must be an ExecCredential of the
// API version the kubeconfig asked for.
Result<ExecCredentials> ParseExecCredential(std::string_view json, const std::string& api_version);

// Runs the plug-in of `cluster.exec` for the cluster it names (its server and
// CA are handed over when the kubeconfig asks for cluster information).
Result<ExecCredentials> RunExecPlugin(const Context& ctx, const RestConfig& cluster);

}  // namespace varnel::kubernetes

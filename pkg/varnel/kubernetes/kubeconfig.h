// Cluster client configuration: the kubeconfig files and the in-cluster
// service account, loaded by the usual rules of cluster clients so that the
// cluster key store talks to the cluster `kubectl` would.
//
// Loading rules: the files listed in KUBECONFIG (":"-separated; missing
// files skipped, repeats ignored), else ~/.kube/config. Files are merged:
// the first file that defines a cluster, user or context name wins for that
// name (entries are never field-merged), and the first non-empty
// current-context wins. Relative paths inside a file are taken relative to
// that file's folder. A file that does not parse fails the whole load.
//
// Supported credentials: CA data or file, insecure-skip-tls-verify, client
// certificate and key (data or file), bearer token and token file. Exec
// credential plug-ins, auth-provider plug-ins and basic authentication are
// refused with a clear error rather than ignored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace varnel::kubernetes {

struct KubeCluster {
  std::string server;
  std::string certificate_authority;       // path, made absolute
  std::string certificate_authority_data;  // decoded PEM
  bool insecure_skip_tls_verify = false;
  std::string tls_server_name;
  bool operator==(const KubeCluster&) const = default;
};

struct KubeUser {
  std::string client_certificate;       // path, made absolute
  std::string client_certificate_data;  // decoded PEM
  std::string client_key;               // path, made absolute
  std::string client_key_data;          // decoded PEM (secret)
  std::string token;                    // secret
  std::string token_file;               // path, made absolute
  bool has_basic_auth = false;
  bool has_exec = false;
  bool has_auth_provider = false;
  bool operator==(const KubeUser&) const = default;
};

struct KubeContext {
  std::string cluster;
  std::string user;
  std::string namespace_;
  bool operator==(const KubeContext&) const = default;
};

struct KubeConfig {
  std::map<std::string, KubeCluster> clusters;
  std::map<std::string, KubeUser> users;
  std::map<std::string, KubeContext> contexts;
  std::string current_context;

  // Nothing at all was configured.
  bool empty() const {
    return clusters.empty() && users.empty() && contexts.empty() && current_context.empty();
  }
};

// How to reach one API server.
struct RestConfig {
  std::string host;  // base URL, e.g. "https://127.0.0.1:6443"
  std::string ca_pem;
  std::string ca_file;
  bool insecure = false;
  std::string client_cert_pem;
  std::string client_cert_file;
  std::string client_key_pem;  // secret
  std::string client_key_file;
  std::string bearer_token;  // secret
};

// Parses one kubeconfig document; relative paths are resolved against
// `dir`. An empty document is an empty configuration.
Result<KubeConfig> ParseKubeConfig(const std::string& yaml, const std::string& dir);

// Reads and parses one file ("error loading config file %q: ...").
Result<KubeConfig> LoadKubeConfigFile(const std::string& path);

// The files the loading rules consider, in precedence order.
std::vector<std::string> KubeConfigPaths();

// Loads and merges the files of KubeConfigPaths().
Result<KubeConfig> LoadDefaultKubeConfig();

// Merges `later` into `into`: names already present and a non-empty
// current-context are kept.
void MergeKubeConfig(KubeConfig& into, const KubeConfig& later);

// Marks a configuration that names no usable cluster at all; callers then
// try the in-cluster service account. Test with Error::Is.
const Error& ErrEmptyConfig();

// The REST configuration of the current context. Fails with ErrEmptyConfig()
// when nothing usable is configured, else with "invalid configuration: ...".
Result<RestConfig> ClientConfig(const KubeConfig& config);

// The in-cluster service account: KUBERNETES_SERVICE_HOST and
// KUBERNETES_SERVICE_PORT, the token and CA under `account_dir`.
Result<RestConfig> InClusterConfig(
    const std::string& account_dir = "/var/run/secrets/kubernetes.io/serviceaccount");

// The loading rules with the in-cluster fallback for an empty configuration.
// Fails with "error creating REST client config: %w" or, in the in-cluster
// case, "error creating REST client config in-cluster: %w".
Result<RestConfig> DefaultRestConfig();

}  // namespace varnel::kubernetes

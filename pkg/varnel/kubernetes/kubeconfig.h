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
// certificate and key (data or file), bearer token and token file, basic
// authentication, and exec credential plug-ins (run by the API client, see
// exec_credential.h). Auth-provider plug-ins are refused with an error that
// names the provider rather than ignored. Secrets read from a file (tokens,
// passwords, keys) are held in buffers that are wiped when dropped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/secret/secret_bytes.h"

namespace varnel::kubernetes {

// A secret read from a kubeconfig. Configurations are merged by copying, so
// unlike SecretBytes it copies; every copy still wipes itself.
class KubeSecret : public SecretBytes {
 public:
  KubeSecret() = default;
  explicit KubeSecret(std::string_view data) : SecretBytes(data) {}
  KubeSecret(const KubeSecret& other) : SecretBytes(other.view()) {}
  KubeSecret& operator=(const KubeSecret& other) {
    if (this != &other) SecretBytes::operator=(SecretBytes(other.view()));
    return *this;
  }
  KubeSecret(KubeSecret&&) noexcept = default;
  KubeSecret& operator=(KubeSecret&&) noexcept = default;
};

// An exec credential plug-in of a kubeconfig user.
struct ExecConfig {
  std::string api_version;  // client.authentication.k8s.io/v1 or /v1beta1
  std::string command;      // a bare name (found on PATH) or a path, made absolute
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
  std::string interactive_mode;                          // Never, IfAvailable, Always
  bool provide_cluster_info = false;
  std::string install_hint;
};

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
  KubeSecret client_key_data;           // decoded PEM
  KubeSecret token;
  std::string token_file;  // path, made absolute
  std::string username;
  KubeSecret password;
  std::optional<ExecConfig> exec;
  std::string auth_provider;  // the name of an auth-provider plug-in, if any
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
  KubeSecret client_key_pem;
  std::string client_key_file;
  KubeSecret bearer_token;
  std::string username;  // basic authentication, when set
  KubeSecret password;
  // Credentials come from this plug-in, run when the client needs them.
  std::optional<ExecConfig> exec;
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

/*
 * Turns kubeconfig files, or a pod's service account, into the RestConfig a client connects with.
 * Each file is parsed into named clusters, users and contexts, with relative paths made absolute
 * while the file's folder is still known. The files are then merged in order, earlier ones
 * winning, and ClientConfig follows the current context to one cluster and one user.
 * DefaultRestConfig drives the whole path and turns to the in-cluster account only when the merged
 * result is the empty-configuration error. Failures travel as Result values, and YAML exceptions
 * are converted at ParseKubeConfig.
 */
#include "pkg/varnel/kubernetes/kubeconfig.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <openssl/crypto.h>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"

namespace varnel::kubernetes {
namespace {

// "pki/ca.crt" in a file under "/home/me/.kube" becomes "/home/me/.kube/pki/ca.crt". An empty path
// stays empty, because later code reads empty as "not configured" and a bare folder would look
// like a setting.
std::string Resolve(const std::string& path, const std::string& dir) {
  if (path.empty() || path.front() == '/' || dir.empty()) return path;
  return CleanPath(dir + "/" + path);
}

// A text member of a mapping; absent and null give "".
Result<std::string> Text(const YAML::Node& map, const char* key) {
  // The mapping is const, so yaml-cpp's lookup does not add an entry for a missing key.
  YAML::Node n = map[key];
  if (!n || n.IsNull()) return std::string();
  // Lists and mappings are refused, but a plain number is a scalar too: "username: 1234" gives
  // "1234".
  if (!n.IsScalar()) return Fail(Errorf("{} must be a text", key));
  return n.as<std::string>();
}

Result<bool> Flag(const YAML::Node& map, const char* key) {
  YAML::Node n = map[key];
  if (!n || n.IsNull()) return false;
  bool value = false;
  // The yaml-cpp decoder also takes words such as "yes" and "on". The non-throwing form is used so
  // that the message can name the key.
  if (!n.IsScalar() || !YAML::convert<bool>::decode(n, value)) {
    return Fail(Errorf("{} must be true or false", key));
  }
  return value;
}

// "*-data" members hold standard base64 (line breaks tolerated).
Result<std::string> Data(const YAML::Node& map, const char* key) {
  auto text = Text(map, key);
  if (!text) return text;
  // Only line breaks are removed; other blanks are left for Base64Decode to judge.
  std::string compact;
  for (char c : *text) {
    if (c != '\n' && c != '\r') compact += c;
  }
  auto decoded = Base64Decode(compact);
  if (!decoded) return Fail(Errorf("{}: {}", key, decoded.error()));
  return decoded;
}

// Walks one of the named lists ("clusters", "users", "contexts"): each item
// {name, <item_key>: {...}}. A name used twice in one file is an error.
template <typename Fn>
Status ForEachNamed(const YAML::Node& root, const char* list, const char* item_key, Fn fn) {
  YAML::Node items = root[list];
  if (!items || items.IsNull()) return {};
  if (!items.IsSequence()) return Fail(Errorf("{} must be a list", list));
  std::set<std::string> seen;
  for (const YAML::Node& item : items) {
    if (!item.IsMap()) return Fail(Errorf("{}: every item must be a mapping", list));
    auto name = Text(item, "name");
    if (!name) return Fail(Errorf("{}: {}", list, name.error()));
    // A missing name reads as "", so two unnamed items in one list collide here as well.
    if (!seen.insert(*name).second) {
      return Fail(Errorf("{}: duplicate name {}", list, Quote(*name)));
    }
    YAML::Node body = item[item_key];
    if (body && !body.IsNull() && !body.IsMap()) {
      return Fail(Errorf("{} {}: {} must be a mapping", list, Quote(*name), item_key));
    }
    // An item without a body is passed on as an empty mapping. The callbacks can thus look up keys
    // without a check, and the name is still recorded.
    if (auto st = fn(*name, body ? body : YAML::Node(YAML::NodeType::Map)); !st) {
      return Fail(Errorf("{} {}: {}", list, Quote(*name), st.error()));
    }
  }
  return {};
}

// Keeps the secret in a KubeSecret and wipes the plain string it came from. The copy has to be
// made before the wipe.
Result<KubeSecret> SecretText(const YAML::Node& map, const char* key) {
  auto text = Text(map, key);
  if (!text) return Fail(text.error());
  KubeSecret secret(*text);
  OPENSSL_cleanse(text->data(), text->size());
  return secret;
}

// Same as SecretText for base64 members; what is wiped here is the decoded text.
Result<KubeSecret> SecretData(const YAML::Node& map, const char* key) {
  auto data = Data(map, key);
  if (!data) return Fail(data.error());
  KubeSecret secret(*data);
  OPENSSL_cleanse(data->data(), data->size());
  return secret;
}

// The "exec" member of a user. Its command is resolved against the file's
// folder only when it is a relative path with a separator; a bare name is
// looked up on PATH when the plug-in runs.
Result<std::optional<ExecConfig>> Exec(const YAML::Node& user, const std::string& dir) {
  YAML::Node n = user["exec"];
  // No exec member gives an empty optional. An empty mapping gives a config with empty fields
  // instead, which CheckExec then reports.
  if (!n || n.IsNull()) return std::optional<ExecConfig>();
  if (!n.IsMap()) return Fail(Error::New("exec must be a mapping"));
  ExecConfig e;
  auto api_version = Text(n, "apiVersion");
  auto command = Text(n, "command");
  auto mode = Text(n, "interactiveMode");
  auto hint = Text(n, "installHint");
  auto cluster_info = Flag(n, "provideClusterInfo");
  // The fields have all been read by now, so with several bad ones the first in this list is
  // reported, and the flag comes last.
  for (auto* r : {&api_version, &command, &mode, &hint}) {
    if (!*r) return Fail(Errorf("exec: {}", r->error()));
  }
  if (!cluster_info) return Fail(Errorf("exec: {}", cluster_info.error()));
  e.api_version = *api_version;
  e.command = *command;
  // In a file under "/home/me/.kube", "bin/login" becomes "/home/me/.kube/bin/login", while plain
  // "login" is left alone.
  if (e.command.find('/') != std::string::npos) e.command = Resolve(e.command, dir);
  e.interactive_mode = *mode;
  e.install_hint = *hint;
  e.provide_cluster_info = *cluster_info;
  if (YAML::Node args = n["args"]; args && !args.IsNull()) {
    if (!args.IsSequence()) return Fail(Error::New("exec: args must be a list"));
    for (const YAML::Node& a : args) {
      if (!a.IsScalar()) return Fail(Error::New("exec: every arg must be a text"));
      e.args.push_back(a.as<std::string>());
    }
  }
  if (YAML::Node env = n["env"]; env && !env.IsNull()) {
    if (!env.IsSequence()) return Fail(Error::New("exec: env must be a list"));
    for (const YAML::Node& item : env) {
      if (!item.IsMap()) return Fail(Error::New("exec: every env item must be a mapping"));
      auto name = Text(item, "name");
      auto value = Text(item, "value");
      if (!name || !value) return Fail(Error::New("exec: env name and value must be texts"));
      // RunExecPlugin joins name and value with "=". A name "A=B" with value "c" would become
      // "A=B=c" and be read as variable A holding "B=c".
      if (name->empty() || name->find('=') != std::string::npos) {
        return Fail(Errorf("exec: invalid env name {}", Quote(*name)));
      }
      // Entries keep their order in the file, and a repeated name is not merged.
      e.env.emplace_back(*name, *value);
    }
  }
  return std::optional<ExecConfig>(std::move(e));
}

// The problems of an exec section that cluster clients also refuse.
void CheckExec(const ExecConfig& e, const std::string& user, std::vector<std::string>& problems) {
  if (e.api_version != "client.authentication.k8s.io/v1" &&
      e.api_version != "client.authentication.k8s.io/v1beta1") {
    problems.push_back(fmt::format("user {}: exec plugin: invalid apiVersion {}", Quote(user),
                                   Quote(e.api_version)));
  }
  if (e.command.empty()) {
    problems.push_back(fmt::format(
        "command must be specified for {} to use exec authentication plugin", user));
  }
  if (e.interactive_mode.empty()) {
    // The mode may be left out for v1beta1, but v1 requires it.
    if (e.api_version == "client.authentication.k8s.io/v1") {
      problems.push_back(fmt::format(
          "interactiveMode must be specified for {} to use exec authentication plugin", user));
    }
  } else if (e.interactive_mode != "Never" && e.interactive_mode != "IfAvailable" &&
             e.interactive_mode != "Always") {
    problems.push_back(fmt::format("invalid interactiveMode for {}: {}", user,
                                   Quote(e.interactive_mode)));
  }
}

// Stores the value of a Result or returns its error from the enclosing function. Inside a lambda
// that means the lambda, whose error ForEachNamed then prefixes with the list and item name. The
// do/while wrapper makes it a single statement.
#define VARNEL_ASSIGN(target, expr)   \
  do {                                \
    auto _v = (expr);                 \
    if (!_v) return Fail(_v.error()); \
    target = std::move(*_v);          \
  } while (0)

Result<KubeConfig> ParseDocument(const YAML::Node& root, const std::string& dir) {
  KubeConfig config;
  // An empty file is a valid configuration with no entries, so it adds nothing to a merge.
  if (!root || root.IsNull()) return config;
  if (!root.IsMap()) return Fail(Error::New("a kubeconfig must be a mapping"));

  auto clusters = ForEachNamed(
      root, "clusters", "cluster", [&](const std::string& name, const YAML::Node& n) -> Status {
        KubeCluster c;
        VARNEL_ASSIGN(c.server, Text(n, "server"));
        VARNEL_ASSIGN(c.certificate_authority, Text(n, "certificate-authority"));
        // Has to happen during parsing: after a merge, entries from different folders sit side by
        // side and the folder is no longer known.
        c.certificate_authority = Resolve(c.certificate_authority, dir);
        VARNEL_ASSIGN(c.certificate_authority_data, Data(n, "certificate-authority-data"));
        VARNEL_ASSIGN(c.insecure_skip_tls_verify, Flag(n, "insecure-skip-tls-verify"));
        VARNEL_ASSIGN(c.tls_server_name, Text(n, "tls-server-name"));
        // Cannot replace an earlier entry, because ForEachNamed has already refused duplicate
        // names.
        config.clusters[name] = std::move(c);
        return {};
      });
  if (!clusters) return Fail(clusters.error());

  auto users = ForEachNamed(
      root, "users", "user", [&](const std::string& name, const YAML::Node& n) -> Status {
        KubeUser u;
        VARNEL_ASSIGN(u.client_certificate, Text(n, "client-certificate"));
        u.client_certificate = Resolve(u.client_certificate, dir);
        VARNEL_ASSIGN(u.client_certificate_data, Data(n, "client-certificate-data"));
        VARNEL_ASSIGN(u.client_key, Text(n, "client-key"));
        u.client_key = Resolve(u.client_key, dir);
        VARNEL_ASSIGN(u.client_key_data, SecretData(n, "client-key-data"));
        VARNEL_ASSIGN(u.token, SecretText(n, "token"));
        VARNEL_ASSIGN(u.token_file, Text(n, "tokenFile"));
        u.token_file = Resolve(u.token_file, dir);
        VARNEL_ASSIGN(u.username, Text(n, "username"));
        VARNEL_ASSIGN(u.password, SecretText(n, "password"));
        VARNEL_ASSIGN(u.exec, Exec(n, dir));
        // Just the provider's name is kept. Parsing still succeeds, so a file with such a user
        // works as long as the current context selects another one.
        if (YAML::Node p = n["auth-provider"]; p && !p.IsNull()) {
          if (!p.IsMap()) return Fail(Error::New("auth-provider must be a mapping"));
          VARNEL_ASSIGN(u.auth_provider, Text(p, "name"));
          // ClientConfig detects a provider by a non-empty name, so one without a name needs a
          // placeholder to be noticed.
          if (u.auth_provider.empty()) u.auth_provider = "(unnamed)";
        }
        config.users[name] = std::move(u);
        return {};
      });
  if (!users) return Fail(users.error());

  auto contexts = ForEachNamed(root, "contexts", "context",
                               [&](const std::string& name, const YAML::Node& n) -> Status {
                                 KubeContext c;
                                 VARNEL_ASSIGN(c.cluster, Text(n, "cluster"));
                                 VARNEL_ASSIGN(c.user, Text(n, "user"));
                                 VARNEL_ASSIGN(c.namespace_, Text(n, "namespace"));
                                 config.contexts[name] = std::move(c);
                                 return {};
                               });
  if (!contexts) return Fail(contexts.error());

  VARNEL_ASSIGN(config.current_context, Text(root, "current-context"));
  return config;
}


bool IsEmptyCluster(const KubeCluster& c) { return c == KubeCluster{}; }

}  // namespace

Result<KubeConfig> ParseKubeConfig(const std::string& yaml, const std::string& dir) {
  // Covers the conversions inside ParseDocument as well as the parser, since both throw types
  // derived from YAML::Exception.
  try {
    return ParseDocument(YAML::Load(yaml), dir);
  } catch (const YAML::Exception& e) {
    // The parser's message names line and column, never the content.
    return Fail(Error::New(e.what()));
  }
}

Result<KubeConfig> LoadKubeConfigFile(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(Errorf("error loading config file {}: {}", Quote(path), text.error()));
  // Made absolute first, so that "conf/config" loaded from "/work" gives "/work/conf" and its
  // paths no longer depend on the working directory.
  std::string dir = std::filesystem::absolute(path).parent_path().string();
  auto config = ParseKubeConfig(*text, dir);
  if (!config) return Fail(Errorf("error loading config file {}: {}", Quote(path), config.error()));
  return config;
}

// KUBECONFIG, when not empty, replaces the home file completely. "/a::/b:/a" gives "/a" and "/b":
// empty items and repeats are dropped. A value of ":" gives no paths at all, without falling back
// to HOME.
std::vector<std::string> KubeConfigPaths() {
  std::vector<std::string> paths;
  const char* list = std::getenv("KUBECONFIG");
  if (list != nullptr && *list != '\0') {
    std::set<std::string> seen;
    std::string_view rest(list);
    while (true) {
      size_t colon = rest.find(':');
      std::string item(rest.substr(0, colon));
      if (!item.empty() && seen.insert(item).second) paths.push_back(item);
      // Must come before the step below: npos + 1 wraps to 0, so the last item would be read again
      // without end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return paths;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    paths.push_back(std::string(home) + "/.kube/config");
  }
  return paths;
}

// insert leaves existing keys alone, so the first file to define a name supplies the whole entry;
// fields of two entries with the same name are not combined. The current context also comes from
// the first file that sets one.
void MergeKubeConfig(KubeConfig& into, const KubeConfig& later) {
  into.clusters.insert(later.clusters.begin(), later.clusters.end());
  into.users.insert(later.users.begin(), later.users.end());
  into.contexts.insert(later.contexts.begin(), later.contexts.end());
  if (into.current_context.empty()) into.current_context = later.current_context;
}

Result<KubeConfig> LoadDefaultKubeConfig() {
  KubeConfig merged;
  for (const std::string& path : KubeConfigPaths()) {
    std::error_code ec;
    // A path that could not be examined sets ec and is loaded anyway, so the failure is reported
    // instead of being taken for a missing file.
    if (!std::filesystem::exists(path, ec) && !ec) continue;  // missing files are skipped
    auto config = LoadKubeConfigFile(path);
    if (!config) return Fail(config.error());
    MergeKubeConfig(merged, *config);
  }
  return merged;
}

// One shared object, returned by ClientConfig and recognised with Is() in DefaultRestConfig, so
// the fallback does not depend on the message text.
const Error& ErrEmptyConfig() {
  static const Error e =
      Error::Sentinel("invalid configuration: no configuration has been provided");
  return e;
}

// Resolves the current context to a cluster and a user, collects the problems it finds, and builds
// a RestConfig only when there are none.
Result<RestConfig> ClientConfig(const KubeConfig& config) {
  std::vector<std::string> problems;
  bool empty_cluster = false;
  const std::string& context_name = config.current_context;
  KubeContext context;
  if (!context_name.empty()) {
    auto it = config.contexts.find(context_name);
    if (it == config.contexts.end()) {
      problems.push_back(
          fmt::format("context was not found for specified context: {}", context_name));
    } else {
      context = it->second;
    }
  }
  KubeUser user;
  // A user name without an entry adds no problem; the user stays empty and the result carries no
  // credentials.
  if (auto it = config.users.find(context.user); it != config.users.end()) user = it->second;
  if (!user.auth_provider.empty()) {
    problems.push_back(fmt::format(
        "user {}: the auth-provider plug-in {} is not supported; use an exec credential "
        "plug-in, a token or a client certificate instead",
        Quote(context.user), Quote(user.auth_provider)));
  }
  if (user.exec) CheckExec(*user.exec, context.user, problems);
  // File and inline forms count alike, so an inline certificate with a key file is a complete
  // pair.
  bool has_cert = !user.client_certificate.empty() || !user.client_certificate_data.empty();
  bool has_key = !user.client_key.empty() || !user.client_key_data.empty();
  if (has_cert != has_key) {
    problems.push_back(
        fmt::format("user {}: a client certificate needs its key and a key its certificate",
                    Quote(context.user)));
  }
  KubeCluster cluster;
  if (auto it = config.clusters.find(context.cluster); it != config.clusters.end()) {
    cluster = it->second;
  }
  // An unknown cluster name also ends up here, because the lookup above then leaves the default
  // value.
  if (IsEmptyCluster(cluster)) {
    empty_cluster = true;
  } else if (cluster.server.empty()) {
    problems.push_back("cluster has no server defined");
  }
  // Only a configuration with no other problem counts as empty. With no files at all this returns
  // the sentinel. If current-context names a missing context, there is already one problem, so the
  // error lists that and the missing server instead.
  if (empty_cluster && problems.empty()) return Fail(ErrEmptyConfig());
  if (empty_cluster) problems.push_back("cluster has no server defined");
  if (!problems.empty()) {
    return Fail(Errorf("invalid configuration: {}", fmt::join(problems, ", ")));
  }

  RestConfig rest;
  rest.host = cluster.server;
  rest.insecure = cluster.insecure_skip_tls_verify;
  rest.ca_pem = cluster.certificate_authority_data;
  // The file is passed on only when there is no inline data, so at most one of the two is set. The
  // certificate and key below follow the same rule.
  if (rest.ca_pem.empty()) rest.ca_file = cluster.certificate_authority;
  rest.client_cert_pem = user.client_certificate_data;
  if (rest.client_cert_pem.empty()) rest.client_cert_file = user.client_certificate;
  rest.client_key_pem = user.client_key_data;
  if (rest.client_key_pem.empty()) rest.client_key_file = user.client_key;
  // An inline token wins over a token file.
  if (!user.token.empty()) {
    rest.bearer_token = user.token;
  } else if (!user.token_file.empty()) {
    auto token = ReadFile(user.token_file);
    if (!token) return Fail(token.error());
    // A line break at the end of the file would otherwise become part of the Authorization header.
    // Both plain copies are wiped once they have been used.
    std::string trimmed = std::string(TrimAscii(*token));
    OPENSSL_cleanse(token->data(), token->size());
    rest.bearer_token = KubeSecret(trimmed);
    OPENSSL_cleanse(trimmed.data(), trimmed.size());
  }
  rest.username = user.username;
  rest.password = user.password;
  rest.exec = user.exec;
  // A server given without a scheme is reached over TLS when TLS material
  // is configured, as cluster clients do.
  if (rest.host.find("://") == std::string::npos) {
    bool tls = !rest.ca_pem.empty() || !rest.ca_file.empty() || rest.insecure ||
               !rest.client_cert_pem.empty() || !rest.client_cert_file.empty();
    rest.host = (tls ? "https://" : "http://") + rest.host;
  }
  return rest;
}

Result<RestConfig> InClusterConfig(const std::string& account_dir) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  // Both variables must be present and non-empty; this is settled before any account file is read.
  if (host == nullptr || *host == '\0' || port == nullptr || *port == '\0') {
    return Fail(
        Error::New("unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
                   "KUBERNETES_SERVICE_PORT must be defined"));
  }
  auto token = ReadFile(account_dir + "/token");
  if (!token) return Fail(token.error());
  RestConfig rest;
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";  // an IPv6 address
  rest.host = "https://" + h + ":" + port;
  std::string trimmed = std::string(TrimAscii(*token));
  OPENSSL_cleanse(token->data(), token->size());
  rest.bearer_token = KubeSecret(trimmed);
  OPENSSL_cleanse(trimmed.data(), trimmed.size());
  std::error_code ec;
  // The CA file is optional here, whereas a missing token is an error. The error_code form keeps
  // exists from throwing.
  if (std::filesystem::exists(account_dir + "/ca.crt", ec)) rest.ca_file = account_dir + "/ca.crt";
  return rest;
}

Result<RestConfig> DefaultRestConfig() {
  auto config = LoadDefaultKubeConfig();
  if (!config) return Fail(Errorf("error creating REST client config: {}", config.error()));
  auto rest = ClientConfig(*config);
  if (rest) return rest;
  // Other errors stop here, so a faulty kubeconfig is reported and not hidden by silently using
  // the pod's account.
  if (!rest.error().Is(ErrEmptyConfig())) {
    return Fail(Errorf("error creating REST client config: {}", rest.error()));
  }
  auto in_cluster = InClusterConfig();
  if (!in_cluster) {
    return Fail(Errorf("error creating REST client config in-cluster: {}", in_cluster.error()));
  }
  return in_cluster;
}

}  // namespace varnel::kubernetes

/*
 * Obtains cluster credentials by running the program a kubeconfig user names and reading the JSON
 * it prints. RunExecPlugin describes the cluster in an environment variable, starts the program,
 * passes its standard error on and hands its standard output to ParseExecCredential. The parser
 * accepts an answer only if kind and API version match and it holds a token, a certificate with
 * its key, or both. The captured output may hold secrets, so it is wiped once the process has run,
 * whether it failed or was parsed.
 */
#include "pkg/varnel/kubernetes/exec_credential.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/base/rfc3339.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/process/process.h"

namespace varnel::kubernetes {
namespace {

// RFC 3339 ("2026-12-17T22:10:16Z", fractions and offsets allowed); the
// fraction is dropped.
std::optional<std::chrono::sys_seconds> ParseTime(const std::string& text) {
  auto t = ParseRfc3339(text);
  if (!t) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(t->seconds));
}

// Missing members and members of another type both give "", so a numeric "kind" is reported as an
// empty kind.
std::string Text(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.FindExact(name);
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

// The CA the plug-in is told about: inline PEM, else the file's content.
std::string ClusterCa(const RestConfig& cluster) {
  // With neither form configured this returns the empty ca_pem. An unreadable file also gives "",
  // and ExecInfo then leaves the CA member out instead of failing.
  if (!cluster.ca_pem.empty() || cluster.ca_file.empty()) return cluster.ca_pem;
  auto pem = ReadFile(cluster.ca_file);
  return pem ? *pem : std::string();
}

// Builds the value of KUBERNETES_EXEC_INFO; cluster.exec must be set. Without cluster information
// the spec holds just "interactive":false.
std::string ExecInfo(const RestConfig& cluster) {
  const ExecConfig& exec = *cluster.exec;
  JsonWriter w;
  w.BeginObject();
  w.Key("kind");
  w.String("ExecCredential");
  w.Key("apiVersion");
  w.String(exec.api_version);
  w.Key("spec");
  w.BeginObject();
  if (exec.provide_cluster_info) {
    w.Key("cluster");
    w.BeginObject();
    w.Key("server");
    w.String(cluster.host);
    if (std::string ca = ClusterCa(cluster); !ca.empty()) {
      w.Key("certificate-authority-data");
      w.String(Base64Encode(ca));
    }
    if (cluster.insecure) {
      w.Key("insecure-skip-tls-verify");
      w.Bool(true);
    }
    w.EndObject();
  }
  // Plug-ins run without our standard input, so they may never prompt.
  w.Key("interactive");
  w.Bool(false);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

}  // namespace

Result<ExecCredentials> ParseExecCredential(std::string_view json,
                                            const std::string& api_version) {
  auto doc = ParseJson(json);
  if (!doc) return Fail(Errorf("decoding stdout: {}", doc.error()));
  if (!doc->is_object()) return Fail(Error::New("decoding stdout: not a JSON object"));
  if (Text(*doc, "kind") != "ExecCredential") {
    return Fail(Errorf("decoding stdout: kind {} is not ExecCredential", Quote(Text(*doc, "kind"))));
  }
  // The match is exact: a v1beta1 answer is refused when the kubeconfig says v1, even though both
  // versions are known.
  if (std::string got = Text(*doc, "apiVersion"); got != api_version) {
    return Fail(Errorf("exec plugin is configured to use API version {}, plugin returned version {}",
                       api_version, got));
  }
  const JsonValue* status = doc->FindExact("status");
  if (status == nullptr || !status->is_object()) {
    return Fail(Error::New("exec plugin didn't return a status field"));
  }
  ExecCredentials creds;
  if (const JsonValue* token = status->FindExact("token"); token && token->is_string()) {
    creds.token = KubeSecret(token->text());
  }
  creds.client_cert_pem = Text(*status, "clientCertificateData");
  if (const JsonValue* key = status->FindExact("clientKeyData"); key && key->is_string()) {
    creds.client_key_pem = KubeSecret(key->text());
  }
  // Fails when exactly one half is empty. With certificate "CERT" and no key this compares false
  // with true; with both absent it compares true with true and goes on to the next check.
  if (creds.client_cert_pem.empty() != creds.client_key_pem.empty()) {
    return Fail(Error::New("exec plugin returned only certificate or key, not both"));
  }
  // The pair is known to be complete or absent here, so looking at the certificate covers the key
  // too.
  if (creds.token.empty() && creds.client_cert_pem.empty()) {
    return Fail(Error::New("exec plugin didn't return a token or cert/key pair"));
  }
  // A missing timestamp leaves expiry unset, which Expired treats as not expired. Text that does
  // not parse is an error, since dropping it would turn a limited credential into an unlimited
  // one.
  if (std::string at = Text(*status, "expirationTimestamp"); !at.empty()) {
    creds.expiry = ParseTime(at);
    if (!creds.expiry) {
      return Fail(Errorf("decoding stdout: invalid expirationTimestamp {}", Quote(at)));
    }
  }
  return creds;
}

Result<ExecCredentials> RunExecPlugin(const Context& ctx, const RestConfig& cluster) {
  // Dereferenced without a check, so callers must make sure cluster.exec is set.
  const ExecConfig& exec = *cluster.exec;
  // Tested before anything is started, because such a plug-in would wait for input it cannot get.
  if (exec.interactive_mode == "Always") {
    return Fail(Errorf(
        "exec plugin {}: interactiveMode Always is not supported, plug-ins run without "
        "standard input; use IfAvailable or Never",
        Quote(exec.command)));
  }
  ProcessSpec spec;
  spec.program = exec.command;
  spec.args = exec.args;
  for (const auto& [name, value] : exec.env) spec.extra_env.push_back(name + "=" + value);
  spec.extra_env.push_back("KUBERNETES_EXEC_INFO=" + ExecInfo(cluster));
  // 4u << 20 is 4,194,304 bytes, or 4 MiB.
  spec.max_stdout_bytes = 4u << 20;
  auto run = RunProcess(ctx, spec);
  if (!run) {
    // The hint is added only when the program was not found; other start failures would not be
    // cured by installing it.
    if (run.error().Is(ErrNotFound()) && !exec.install_hint.empty()) {
      return Fail(Errorf("exec: executable {} not found: {}\n\n{}", exec.command, run.error(),
                         exec.install_hint));
    }
    return Fail(Errorf("exec: executable {}: {}", exec.command, run.error()));
  }
  // The plug-in talks to the user through standard error.
  if (!run->stderr_data.empty()) std::fwrite(run->stderr_data.data(), 1, run->stderr_data.size(), stderr);
  // Must run after ParseExecCredential, which reads this buffer through a view, and before each
  // return that follows.
  auto wipe = [&] { OPENSSL_cleanse(run->stdout_data.data(), run->stdout_data.size()); };
  if (!run->Succeeded()) {
    wipe();
    // A process ended by a signal is reported by that signal, so this comes before the exit code
    // is used.
    if (run->term_signal) {
      return Fail(Errorf("exec: executable {} was ended by signal {}", exec.command,
                         *run->term_signal));
    }
    return Fail(Errorf("exec: executable {} failed with exit code {}", exec.command,
                       run->exit_code));
  }
  auto creds = ParseExecCredential(run->stdout_data, exec.api_version);
  wipe();
  if (!creds) return Fail(Errorf("exec: executable {}: {}", exec.command, creds.error()));
  return creds;
}

}  // namespace varnel::kubernetes

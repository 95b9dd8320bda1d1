/*
 * Registers the registry flags on a command and turns their values into a registry client,
 * signature store options and name parsing options. ClientOpts takes the longest path: it reads
 * the target repository from the environment, then calls GetRegistryClientOpts, which picks one
 * keychain and gets its TLS settings from getTLSConfig. Errors in TLS settings or client
 * construction are not returned there; they are stored in a failing client and come out at its
 * requests. The referrers mode stands apart: its value object checks the text when the flag is
 * set.
 */
#include "cmd/varnel/cli/options/registry.h"

#include <memory>
#include <utility>

#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/tables.h"
#include "internal/httpclient/tls_files.h"
#include "internal/io/file.h"
#include "internal/ui/messages.h"

namespace varnel::options {

void ReferenceOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().String(
      &TagPrefix, "attachment-tag-prefix", "", "",
      "optional custom prefix to use for attached image tags. Attachment images are "
      "tagged as: `[AttachmentTagPrefix]sha256-[TargetImageDigest].[AttachmentName]`");
}

// The flags are bound to the addresses of this record's fields, so the record must stay in place
// until the command has parsed its arguments.
void RegistryOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  const cli::CompletionHint cert_files{cli::CompletionHint::Kind::kFiles, certificateExts()};
  fs.Bool(&AllowInsecure, "allow-insecure-registry", "", false,
          "whether to allow insecure connections to registries (e.g., with expired or self-signed "
          "TLS certificates). Don't use this for anything but testing");
  fs.Bool(&AllowHTTPRegistry, "allow-http-registry", "", false,
          "whether to allow using HTTP protocol while connecting to registries. Don't use this for "
          "anything but testing");
  fs.Bool(&KubernetesKeychain, "k8s-keychain", "", false,
          "whether to use the kubernetes keychain instead of the default keychain (supports "
          "workload identity).");
  fs.String(&AuthConfig.Username, "registry-username", "", "", "registry basic auth username");
  fs.String(&AuthConfig.Password, "registry-password", "", "", "registry basic auth password");
  fs.String(&AuthConfig.RegistryToken, "registry-token", "", "", "registry bearer auth token");
  fs.String(&RegistryCACert, "registry-cacert", "", "",
            "path to the X.509 CA certificate file in PEM format to be used for the connection to "
            "the registry")
      .completion = cert_files;
  fs.String(&RegistryClientCert, "registry-client-cert", "", "",
            "path to the X.509 certificate file in PEM format to be used for the connection to the "
            "registry")
      .completion = cert_files;
  fs.String(&RegistryClientKey, "registry-client-key", "", "",
            "path to the X.509 private key file in PEM format to be used, together with the "
            "'registry-client-cert' value, for the connection to the registry")
      .completion = {cli::CompletionHint::Kind::kFiles, privateKeyExts()};
  fs.String(&RegistryServerName, "registry-server-name", "", "",
            "SAN name to use as the 'ServerName' tls.Config field to verify the mTLS connection to "
            "the registry");
  RefOpts.AddFlags(cmd);
}

Result<registry::TlsOptions> RegistryOptions::getTLSConfig() const {
  registry::TlsOptions tls;
  tls.ca_file = RegistryCACert;
  tls.client_cert_file = RegistryClientCert;
  tls.client_key_file = RegistryClientKey;
  tls.server_name = RegistryServerName;
  tls.insecure = AllowInsecure;
  // The file goes out of scope at once; this only tests that it opens. A directory passes here and
  // fails in CheckTlsFiles instead, with "unable to read CA certs from".
  if (!tls.ca_file.empty()) {
    // A CA file that cannot be opened is reported as the system says it.
    if (auto file = OpenForReading(tls.ca_file); !file) return Fail(file.error());
  }
  // Runs with AllowInsecure set too, so a missing client key is an error even when the server's
  // certificate is not verified.
  if (auto st = CheckTlsFiles(tls); !st) return Fail(st.error());
  return tls;
}

oci::remote::RemoteOptions RegistryOptions::GetRegistryClientOpts(const Context& ctx) const {
  // Works on a copy, so the stored options keep their own context and one record can serve calls
  // with different contexts. The user agent is not applied on this path either.
  if (RegistryClientOpts) {
    oci::remote::RemoteOptions ready = *RegistryClientOpts;
    ready.Ctx = ctx;
    return ready;
  }
  registry::ClientOptions co;
  co.user_agent = uaString();
  // The first matching branch decides, and a rejected credential does not lead to the next one. A
  // username without a password does not count as basic auth: it falls through to the token, or to
  // the default keychain.
  if (Keychain) {
    co.keychain = Keychain;
  } else if (KubernetesKeychain) {
    co.keychain = registry::CloudKeychain();
  } else if (!AuthConfig.Username.empty() && !AuthConfig.Password.empty()) {
    registry::Credentials basic;
    basic.username = AuthConfig.Username;
    basic.password = AuthConfig.Password;
    co.keychain = registry::StaticKeychain(std::move(basic));
  } else if (!AuthConfig.RegistryToken.empty()) {
    registry::Credentials bearer;
    bearer.registry_token = AuthConfig.RegistryToken;
    co.keychain = registry::StaticKeychain(std::move(bearer));
  } else {
    co.keychain = registry::DefaultKeychain();
  }
  oci::remote::RemoteOptions out;
  out.Ctx = ctx;
  auto tls = getTLSConfig();
  if (!tls) {
    // No fallback to the system's roots or to a connection without the
    // client certificate asked for: the command fails at its first request.
    out.Client = registry::Client::Failing(tls.error());
    return out;
  }
  // Half a pair is a success for getTLSConfig, so it is noticed here, where a context is at hand
  // to carry the warning.
  if (tls->HalfClientPair()) {
    ui::Warnf(ctx,
              "--registry-client-cert and --registry-client-key must be given together; "
              "connecting to the registry without a client certificate");
  }
  co.tls = std::move(*tls);
  auto client = registry::Client::New(std::move(co));
  out.Client = client ? std::shared_ptr<const registry::Client>(std::move(*client))
                      : registry::Client::Failing(client.error());
  return out;
}

Result<std::vector<oci::remote::Option>> RegistryOptions::ClientOpts(const Context& ctx) const {
  // Read first, so that a bad value fails before a client is built.
  auto target = oci::remote::GetEnvTargetRepository();
  if (!target) return Fail(target.error());
  std::vector<oci::remote::Option> opts;
  opts.push_back(oci::remote::WithRemoteOptions(GetRegistryClientOpts(ctx)));
  // An empty prefix or path adds no option. With prefix "team-" and a target repository set, the
  // list has three entries.
  if (!RefOpts.TagPrefix.empty()) opts.push_back(oci::remote::WithPrefix(RefOpts.TagPrefix));
  if (!target->path.empty()) opts.push_back(oci::remote::WithTargetRepository(*target));
  return opts;
}

registry::NameOptions RegistryOptions::NameOptions() const {
  registry::NameOptions n;
  // Here insecure means plain HTTP. Skipping certificate checks is a separate setting,
  // AllowInsecure, which goes into the TLS options.
  n.insecure = AllowHTTPRegistry;
  return n;
}

// Matches exactly, case included, and leaves the target as it was on failure. Empty text is
// refused, although the field may start out empty.
Status RegistryReferrersMode::Set(std::string_view text) {
  if (text == kReferrersModeLegacy) {
    *target_ = std::string(text);
    return {};
  }
  if (text == kReferrersModeOCI11) {
    if (!EnableExperimental()) {
      return Fail(Errorf("in order to use  mode \"{}\", you must set VARNEL_EXPERIMENTAL=1", text));
    }
    *target_ = std::string(text);
    return {};
  }
  return Fail(Error::New("must be one of \"legacy\", \"oci-1-1\""));
}

void RegistryExperimentalOptions::AddFlags(cli::Command& cmd) {
  // The options:: qualifier is needed because inside this struct the plain name means the string
  // field, which hides the class.
  cmd.Flags().Var(std::make_unique<options::RegistryReferrersMode>(&RegistryReferrersMode),
                  "registry-referrers-mode", "",
                  "mode for fetching references from the registry. allowed: legacy, oci-1-1");
}

}  // namespace varnel::options

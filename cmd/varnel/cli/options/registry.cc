#include "cmd/varnel/cli/options/registry.h"

#include <memory>

#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/tables.h"

namespace varnel::options {

void ReferenceOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().String(
      &TagPrefix, "attachment-tag-prefix", "", "",
      "optional custom prefix to use for attached image tags. Attachment images are "
      "tagged as: `[AttachmentTagPrefix]sha256-[TargetImageDigest].[AttachmentName]`");
}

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

NameOptions RegistryOptions::NameOptions() const {
  if (AllowHTTPRegistry) return {NameOption::kInsecure};
  return {};
}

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
  cmd.Flags().Var(std::make_unique<options::RegistryReferrersMode>(&RegistryReferrersMode),
                  "registry-referrers-mode", "",
                  "mode for fetching references from the registry. allowed: legacy, oci-1-1");
}

}  // namespace varnel::options

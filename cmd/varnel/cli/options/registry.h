// Flag records of the registry connection: credentials, TLS files, plain
// HTTP, the tag prefix of attached artifacts, and the experimental
// referrers mode. Every command that touches a registry embeds
// RegistryOptions as its field `Registry`.
//
// RegistryOptions also turns itself into what the registry code takes: one
// registry client (GetRegistryClientOpts), the options of the signature
// store (ClientOpts) and the options of reference parsing (NameOptions).
// One client serves every request of a command, from any thread, sharing
// its connections and tokens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/cli/command.h"
#include "internal/registry/registry.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::options {

struct ReferenceOptions {
  std::string TagPrefix;
  void AddFlags(cli::Command& cmd);
};

// Registry credentials given on the command line (Auth and IdentityToken
// have no flag).
struct AuthConfig {
  std::string Username;
  std::string Password;
  std::string Auth;
  std::string IdentityToken;
  std::string RegistryToken;
};

struct RegistryOptions {
  bool AllowInsecure = false;
  bool AllowHTTPRegistry = false;
  bool KubernetesKeychain = false;
  ReferenceOptions RefOpts;
  // Code only: a keychain supplied by a caller; wins over every flag.
  std::shared_ptr<const registry::Keychain> Keychain;
  options::AuthConfig AuthConfig;
  std::string RegistryCACert;
  std::string RegistryClientCert;
  std::string RegistryClientKey;
  std::string RegistryServerName;
  // Code only: a ready client; when set, it replaces everything the flags
  // would build (GetRegistryClientOpts only adds the context).
  std::optional<oci::remote::RemoteOptions> RegistryClientOpts;

  void AddFlags(cli::Command& cmd);

  // The registry client of these settings with `ctx` as the context of its
  // requests: the user agent, one source of credentials (the code keychain,
  // else --k8s-keychain's combined keychain, else the username and password
  // when both are given, else the bearer token, else the default keychain)
  // and the TLS settings. Never fails: TLS settings that cannot be built
  // (see getTLSConfig) make every request of the returned client fail with
  // that error, rather than connecting with the system's defaults. A client
  // certificate without its key, or the reverse, is ignored with a warning.
  oci::remote::RemoteOptions GetRegistryClientOpts(const Context& ctx) const;
  // The signature store's options: WithRemoteOptions(GetRegistryClientOpts),
  // WithPrefix when --attachment-tag-prefix is set, WithTargetRepository
  // when VARNEL_REPOSITORY names one. Fails only when VARNEL_REPOSITORY does
  // not parse ("parsing $VARNEL_REPOSITORY: ...").
  Result<std::vector<oci::remote::Option>> ClientOpts(const Context& ctx) const;
  // Reference parsing: plain http allowed exactly when
  // --allow-http-registry is set.
  registry::NameOptions NameOptions() const;

  // The TLS settings of the flags, their files checked: "unable to read CA
  // certs from <path>: ...", "no valid CA certs found in <path>", "unable
  // to read client certs from cert <path>, key <path>: ..." (or the failure
  // to open the CA file, unchanged). The client pair only when both files
  // are given.
  Result<registry::TlsOptions> getTLSConfig() const;
};

// The referrers mode: "legacy", or "oci-1-1" when VARNEL_EXPERIMENTAL is
// on. Commands treat every value but "oci-1-1" (the empty one included) as
// the legacy tag scheme.
class RegistryReferrersMode final : public cli::Value {
 public:
  explicit RegistryReferrersMode(std::string* target) : target_(target) {}
  Status Set(std::string_view text) override;
  std::string String() const override { return *target_; }
  std::string Type() const override { return "registryReferrersMode"; }

 private:
  std::string* target_;
};

inline constexpr std::string_view kReferrersModeLegacy = "legacy";
inline constexpr std::string_view kReferrersModeOCI11 = "oci-1-1";

struct RegistryExperimentalOptions {
  std::string RegistryReferrersMode;
  void AddFlags(cli::Command& cmd);
};

}  // namespace varnel::options

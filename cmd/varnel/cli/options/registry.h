// Flag records of the registry connection: credentials, TLS files, plain
// HTTP, the tag prefix of attached artifacts, and the experimental
// referrers mode. Every command that touches a registry embeds
// RegistryOptions as its field `Registry`.
//
// These are records only: turning them into registry-client and storage
// options belongs to the registry client. The two settings a caller can
// supply only in code (a ready keychain, a ready option list) join the
// record with that client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/command.h"

namespace varnel::options {

// One option of reference parsing.
enum class NameOption {
  kInsecure,  // allow plain-HTTP registries
};
using NameOptions = std::vector<NameOption>;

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
  options::AuthConfig AuthConfig;
  std::string RegistryCACert;
  std::string RegistryClientCert;
  std::string RegistryClientKey;
  std::string RegistryServerName;

  void AddFlags(cli::Command& cmd);
  // {kInsecure} when --allow-http-registry is set, else empty.
  options::NameOptions NameOptions() const;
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

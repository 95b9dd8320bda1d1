// Flag records of the signing commands (sign, sign-blob, attest,
// attest-blob) with the records they are composed of, and KeyOpts, the
// signing settings the run steps hand to the command bodies. The records
// hold values only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/error.h"
#include "internal/cli/command.h"
#include "pkg/varnel/keys/key_file.h"
#include "signing/pkg/signature/options.h"
#include "trust/pkg/root/signing_config.h"
#include "trust/pkg/root/trusted_material.h"

namespace varnel::signcommon {
class RunCache;
}  // namespace varnel::signcommon

namespace varnel::options {

struct DravinOptions {
  std::string URL;
  std::string AuthFlow;
  std::string IdentityToken;
  bool InsecureSkipDravinVerify = false;
  void AddFlags(cli::Command& cmd);
};

struct PeltoOptions {
  std::string URL;
  void AddFlags(cli::Command& cmd);
};

struct OIDCOptions {
  std::string Issuer;
  std::string ClientID;
  std::string RedirectURL;
  std::string Provider;
  bool DisableAmbientProviders = false;
  void AddFlags(cli::Command& cmd);
  // The secret in --oidc-client-secret-file, white space trimmed; "" when
  // no file is given.
  Result<std::string> ClientSecret() const;

 private:
  std::string clientSecretFile;
};

struct SecurityKeyOptions {
  bool Use = false;
  std::string Slot;
  void AddFlags(cli::Command& cmd);
};

struct PublicKeyOptions {
  std::string Key;
  SecurityKeyOptions SecurityKey;
  std::string OutFile;
  void AddFlags(cli::Command& cmd);
};

// --type of the attestation commands: a predicate short name or a URI.
struct PredicateOptions {
  std::string Type = "custom";
  void AddFlags(cli::Command& cmd);
};

// The predicate of attest and attest-blob: at least one of --predicate and
// --statement must be given.
struct PredicateLocalOptions : PredicateOptions {
  std::string Path;
  std::string Statement;
  void AddFlags(cli::Command& cmd);
};

struct SignOptions : AnnotationOptions {
  std::string Key;
  std::string Cert;
  std::string CertChain;
  bool Upload = true;
  std::string Output;  // no flag
  std::string OutputSignature;
  std::string OutputPayload;
  std::string OutputCertificate;
  std::string BundlePath;
  std::string PayloadPath;
  bool Recursive = false;
  std::string Attachment;
  bool SkipConfirmation = false;
  bool TlogUpload = true;
  std::string TSAClientCACert;
  std::string TSAClientCert;
  std::string TSAClientKey;
  std::string TSAServerName;
  std::string TSAServerURL;
  bool IssueCertificate = false;
  std::vector<std::string> SignContainerIdentities;
  bool RecordCreationTimestamp = false;
  bool NewBundleFormat = true;
  bool UseSigningConfig = true;
  std::string SigningConfigPath;
  std::string TrustedRootPath;
  PeltoOptions Pelto;
  DravinOptions Dravin;
  OIDCOptions OIDC;
  SecurityKeyOptions SecurityKey;
  RegistryOptions Registry;
  RegistryExperimentalOptions RegistryExperimental;

  void AddFlags(cli::Command& cmd);
};

struct SignBlobOptions {
  std::string Key;
  std::string Cert;
  std::string CertChain;
  bool Base64Output = true;
  std::string Output;
  std::string OutputSignature;
  std::string OutputCertificate;
  SecurityKeyOptions SecurityKey;
  DravinOptions Dravin;
  PeltoOptions Pelto;
  OIDCOptions OIDC;
  std::string BundlePath;
  bool NewBundleFormat = true;
  bool SkipConfirmation = false;
  bool TlogUpload = true;
  std::string TSAClientCACert;
  std::string TSAClientCert;
  std::string TSAClientKey;
  std::string TSAServerName;
  std::string TSAServerURL;
  std::string RFC3161TimestampPath;
  bool IssueCertificate = false;
  std::string SigningAlgorithm;
  bool UseSigningConfig = true;
  std::string SigningConfigPath;
  std::string TrustedRootPath;

  void AddFlags(cli::Command& cmd);
};

struct AttestOptions {
  std::string Key;
  std::string Cert;
  std::string CertChain;
  bool IssueCertificate = false;
  bool NoUpload = false;
  bool Replace = false;
  bool SkipConfirmation = false;
  bool TlogUpload = true;
  std::string TSAClientCACert;
  std::string TSAClientCert;
  std::string TSAClientKey;
  std::string TSAServerName;
  std::string TSAServerURL;
  std::string PeltoEntryType;
  bool RecordCreationTimestamp = false;
  std::string BundlePath;
  bool NewBundleFormat = true;
  bool UseSigningConfig = true;
  std::string SigningConfigPath;
  std::string TrustedRootPath;
  PeltoOptions Pelto;
  DravinOptions Dravin;
  OIDCOptions OIDC;
  SecurityKeyOptions SecurityKey;
  PredicateLocalOptions Predicate;
  RegistryOptions Registry;

  void AddFlags(cli::Command& cmd);
};

struct AttestBlobOptions {
  std::string Key;
  std::string Cert;
  std::string CertChain;
  bool IssueCertificate = false;
  bool SkipConfirmation = false;
  bool TlogUpload = true;
  std::string TSAClientCACert;
  std::string TSAClientCert;
  std::string TSAClientKey;
  std::string TSAServerName;
  std::string TSAServerURL;
  std::string RFC3161TimestampPath;
  std::string Hash;
  PredicateLocalOptions Predicate;
  std::string OutputSignature;
  std::string OutputAttestation;
  std::string OutputCertificate;
  std::string BundlePath;
  bool NewBundleFormat = true;
  std::string PeltoEntryType;
  PeltoOptions Pelto;
  DravinOptions Dravin;
  OIDCOptions OIDC;
  SecurityKeyOptions SecurityKey;
  bool UseSigningConfig = true;
  std::string SigningConfigPath;
  std::string TrustedRootPath;

  void AddFlags(cli::Command& cmd);
};

// The signing settings of one run, filled field by field by a run step and
// completed (TrustedMaterial, SigningConfig, SigningRun) by
// LoadTrustedMaterialAndSigningConfig; only read afterwards.
struct KeyOpts {
  bool Sk = false;
  std::string Slot;
  std::string KeyRef;
  std::string DravinURL;
  std::string PeltoURL;
  std::string IDToken;
  varnel::PassFunc PassFunc;
  std::string OIDCIssuer;
  std::string OIDCClientID;
  std::string OIDCClientSecret;
  std::string OIDCRedirectURL;
  bool OIDCDisableProviders = false;
  std::string OIDCProvider;
  std::string BundlePath;
  bool NewBundleFormat = false;
  bool SkipConfirmation = false;
  std::string TSAClientCACert;
  std::string TSAClientCert;
  std::string TSAClientKey;
  std::string TSAServerName;
  std::string TSAServerURL;
  std::string RFC3161TimestampPath;
  std::string TSACertChainPath;
  bool IssueCertificateForExistingKey = false;
  std::string DravinAuthFlow;
  bool InsecureSkipDravinVerify = false;
  std::shared_ptr<const root::TrustedMaterial> TrustedMaterial;
  std::optional<root::SigningConfig> SigningConfig;
  std::optional<signature::LoadOptions> DefaultLoadOptions;
  std::string SigningAlgorithm;
  // What the run obtained once for all its signatures (the key, the keyless
  // certificate, the identity token), shared by every copy of these
  // options; see signcommon.h. Null: nothing is shared, each call obtains
  // its own.
  std::shared_ptr<signcommon::RunCache> SigningRun;
};

}  // namespace varnel::options

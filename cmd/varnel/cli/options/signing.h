// Flag records of the signing commands (so far sign-blob) with the records
// they are composed of, and KeyOpts, the signing settings the run steps hand
// to the command bodies. The records hold values only.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/cli/command.h"
#include "pkg/varnel/keys/key_file.h"
#include "signing/pkg/signature/options.h"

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

// The signing settings of one run, filled field by field by a run step.
// Trust material and the signing configuration are not carried yet: no road
// of this build uses them.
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
  std::optional<signature::LoadOptions> DefaultLoadOptions;
  std::string SigningAlgorithm;
};

}  // namespace varnel::options

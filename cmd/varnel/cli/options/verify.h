// Flag records of the verification commands (so far verify-blob) and the
// records they share.
#pragma once

#include <string>
#include <vector>

#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/error.h"
#include "internal/cli/command.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::options {

struct CommonVerifyOptions {
  bool Offline = false;
  std::string TSACertChainPath;
  bool IgnoreTlog = false;
  int MaxWorkers = 10;
  bool ExperimentalOCI11 = false;
  bool PrivateInfrastructure = false;
  bool UseSignedTimestamps = false;
  bool NewBundleFormat = true;
  std::string TrustedRootPath;
  void AddFlags(cli::Command& cmd);
};

// The engine's expected signer identity.
struct Identity {
  std::string Issuer;
  std::string Subject;
  std::string IssuerRegExp;
  std::string SubjectRegExp;
};

struct CertVerifyOptions {
  std::string Cert;
  std::string CertIdentity;
  std::string CertIdentityRegexp;
  std::string CertOidcIssuer;
  std::string CertOidcIssuerRegexp;
  std::string CertGithubWorkflowTrigger;
  std::string CertGithubWorkflowSha;
  std::string CertGithubWorkflowName;
  std::string CertGithubWorkflowRepository;
  std::string CertGithubWorkflowRef;
  std::string CAIntermediates;
  std::string CARoots;
  std::string CertChain;
  std::string SCT;
  bool IgnoreSCT = false;
  void AddFlags(cli::Command& cmd);
  Result<std::vector<Identity>> Identities() const;
};

struct SignatureDigestOptions {
  std::string AlgorithmName;
  void AddFlags(cli::Command& cmd);
  // SHA-256 for an empty name; errors for unknown names.
  Result<signature::Hash> HashAlgorithm() const;
};

struct VerifyBlobOptions {
  std::string Key;
  std::string Signature;
  std::string BundlePath;
  SecurityKeyOptions SecurityKey;
  CertVerifyOptions CertVerify;
  PeltoOptions Pelto;
  options::CommonVerifyOptions CommonVerifyOptions;
  SignatureDigestOptions SignatureDigest;
  std::string RFC3161TimestampPath;
  void AddFlags(cli::Command& cmd);
};

}  // namespace varnel::options

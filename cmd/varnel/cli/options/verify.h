// Flag records of the verification commands (verify, verify-attestation,
// verify-blob, verify-blob-attestation, dockerfile verify; manifest verify
// uses VerifyOptions) and the records they share.
#pragma once

#include <string>
#include <vector>

#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/error.h"
#include "internal/cli/command.h"
#include "pkg/varnel/check_opts.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::options {

// Settings shared by the verification commands. The initializers repeat the defaults in AddFlags,
// so a record built in code matches one parsed from an empty command line; change both together.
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
using Identity = varnel::Identity;

// Says which certificate and signer are acceptable. The CA certificates come either from CARoots
// with optional CAIntermediates or from CertChain, and the flags refuse a mix of the two.
struct CertVerifyOptions {
  std::string Cert;
  std::string CertIdentity;
  std::string CertIdentityRegexp;
  std::string CertOidcIssuer;
  std::string CertOidcIssuerRegexp;
  // The five workflow fields hold expected claim values and are not part of what Identities()
  // returns.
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
  // Fails unless an identity field and an issuer field are set; on success the vector has exactly
  // one element.
  Result<std::vector<Identity>> Identities() const;
};

struct SignatureDigestOptions {
  // Kept as given; HashAlgorithm() normalizes a copy on each call.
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
  // The type is qualified because the member has the same name, which hides the type inside this
  // class.
  options::CommonVerifyOptions CommonVerifyOptions;
  SignatureDigestOptions SignatureDigest;
  std::string RFC3161TimestampPath;
  void AddFlags(cli::Command& cmd);
};

struct VerifyOptions : AnnotationOptions {
  std::string Key;
  bool CheckClaims = true;
  std::string Attachment;
  // The json default exists only in the flag, so a record built in code starts with an empty
  // string.
  std::string Output;
  std::string SignatureRef;
  std::string PayloadRef;
  bool LocalImage = false;
  options::CommonVerifyOptions CommonVerifyOptions;
  SecurityKeyOptions SecurityKey;
  CertVerifyOptions CertVerify;
  PeltoOptions Pelto;
  RegistryOptions Registry;
  SignatureDigestOptions SignatureDigest;
  void AddFlags(cli::Command& cmd);
};

struct VerifyAttestationOptions {
  std::string Key;
  bool CheckClaims = true;
  std::string Output;
  options::CommonVerifyOptions CommonVerifyOptions;
  SecurityKeyOptions SecurityKey;
  PeltoOptions Pelto;
  CertVerifyOptions CertVerify;
  RegistryOptions Registry;
  // A member here but a base class in VerifyBlobAttestationOptions, so the type is read as
  // Predicate.Type here and as Type there.
  PredicateOptions Predicate;
  SignatureDigestOptions SignatureDigest;
  std::vector<std::string> Policies;
  bool LocalImage = false;
  void AddFlags(cli::Command& cmd);
};

struct VerifyBlobAttestationOptions : PredicateOptions {
  std::string Key;
  std::string SignaturePath;
  std::string BundlePath;
  bool CheckClaims = true;
  SecurityKeyOptions SecurityKey;
  CertVerifyOptions CertVerify;
  PeltoOptions Pelto;
  options::CommonVerifyOptions CommonVerifyOptions;
  SignatureDigestOptions SignatureDigest;
  std::string RFC3161TimestampPath;
  std::string Digest;
  std::string DigestAlg;
  void AddFlags(cli::Command& cmd);
};

// Usable wherever a VerifyOptions reference is expected, but BaseImageOnly is not visible through
// it.
struct VerifyDockerfileOptions : VerifyOptions {
  bool BaseImageOnly = false;
  void AddFlags(cli::Command& cmd);
};

}  // namespace varnel::options

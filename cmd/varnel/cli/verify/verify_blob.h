// The body of `varnel verify-blob` on the key road: a signature (a file,
// a URL, or the base64 text itself) is checked with a public key over the
// blob, which is streamed from a file or standard input ("-"); an
// http(s) blob is fetched whole. Success prints "Verified OK" on standard
// error.
//
// Roads that need trust material or formats this build does not have
// (certificates and identities, transparency-log checks, timestamps,
// bundles) fail with an UnavailableError before the blob is read.
#pragma once

#include <string>

#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/verify.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::verify {

// The fields the records of verify-blob and verify-blob-attestation share.
struct VerifyBlobFields {
  options::KeyOpts KeyOpts;
  options::CertVerifyOptions CertVerifyOptions;
  std::string CertRef;
  std::string CAIntermediates;
  std::string CARoots;
  std::string CertChain;
  std::string TrustedRootPath;
  std::string CertGithubWorkflowTrigger;
  std::string CertGithubWorkflowSHA;
  std::string CertGithubWorkflowName;
  std::string CertGithubWorkflowRepository;
  std::string CertGithubWorkflowRef;
  bool IgnoreSCT = false;
  std::string SCTRef;
  bool Offline = false;
  bool UseSignedTimestamps = false;
  bool IgnoreTlog = false;
  signature::Hash HashAlgorithm = signature::Hash::kNone;
};

struct VerifyBlobCmd : VerifyBlobFields {
  std::string SigRef;

  Status Exec(const Context& ctx, const std::string& blob_ref);
};

// The signature text as base64: the content of the file or URL named by
// `sig_ref`, or `sig_ref` itself when no such file exists; raw bytes are
// encoded first.
Result<std::string> base64signature(const Context& ctx, const std::string& sig_ref);

}  // namespace varnel::verify

// The bodies of `varnel verify` and `varnel verify-attestation`: the
// signatures (or attestations) of one or more container images, given as
// references or, with LocalImage, as OCI layout directories, are checked
// image by image with one set of verification options, and what was
// verified is printed.
//
// Callers may rely on:
//   - option errors (key selection, keyless identity, attachment type) are
//     returned before anything is fetched;
//   - the new bundle format is chosen once, on the first image, and kept for
//     every image of the run;
//   - only the image-signature failures of `verify` carry an exit code
//     (10 no signatures, 11 no image, 12 no matching signatures); every
//     other failure, of both commands, is an ordinary error;
//   - the first failing image ends the run; images before it are printed.
//
// `dockerfile verify` and `manifest verify` run the same Exec of
// VerifyCommand with the images they find.
#pragma once

#include <string>
#include <vector>

#include "cmd/varnel/cli/options/registry.h"
#include "cmd/varnel/cli/options/verify.h"
#include "cmd/varnel/cli/verify/verify_setup.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/registry/registry.h"
#include "pkg/oci/signature.h"
#include "pkg/signature/annotations.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::verify {

// The fields the records of `verify` and `verify-attestation` share. Text
// fields are empty when their flag is not given.
struct VerifyFields {
  options::RegistryOptions RegistryOptions;
  options::CertVerifyOptions CertVerifyOptions;
  options::CommonVerifyOptions CommonVerifyOptions;
  bool CheckClaims = false;
  std::string KeyRef;
  std::string CertRef;
  std::string CertGithubWorkflowTrigger;
  std::string CertGithubWorkflowSha;
  std::string CertGithubWorkflowName;
  std::string CertGithubWorkflowRepository;
  std::string CertGithubWorkflowRef;
  std::string CAIntermediates;
  std::string CARoots;
  std::string CertChain;
  std::string CertOidcProvider;  // no flag
  bool IgnoreSCT = false;
  std::string SCTRef;
  bool Sk = false;
  std::string Slot;
  std::string Output;  // "text", anything else prints JSON
  std::string PeltoURL;
  signature::Hash HashAlgorithm = signature::Hash::kNone;  // kNone: SHA-256
  bool LocalImage = false;
  // The insecure-registry option exactly when --allow-insecure-registry is
  // set.
  registry::NameOptions NameOptions;
  bool Offline = false;
  std::string TSACertChainPath;
  bool UseSignedTimestamps = false;
  bool IgnoreTlog = false;
  int MaxWorkers = 0;

  // The fields the new bundle format refuses, with their values.
  RecordFields BundleCheckFields() const;
};

// The record of `verify`; `dockerfile verify` and `manifest verify` embed
// it.
struct VerifyCommand : VerifyFields {
  std::string Attachment;  // "" or "sbom"
  signature::AnnotationsMap Annotations;
  std::string SignatureRef;
  std::string PayloadRef;
  bool ExperimentalOCI11 = false;
  bool NewBundleFormat = false;

  // Verifies the signatures of every image in `images`, in order.
  Status Exec(const Context& ctx, const std::vector<std::string>& images) const;
};

// The record of `verify-attestation`; its Output is not used (attestations
// are printed as their envelopes).
struct VerifyAttestationCommand : VerifyFields {
  std::string PredicateType;
  std::vector<std::string> Policies;  // paths ending ".cue" or ".rego"

  Status Exec(const Context& ctx, const std::vector<std::string>& images) const;
};

// The new-format results of `verify` shown as the older format shows
// signatures: each verified DSSE envelope of an in-toto statement becomes a
// simple-signing document naming `name` and the first subject's digest (its
// sha256 entry when it has one, else the entry of the smallest algorithm
// name), with the predicate type as "type" and the predicate's members as
// "optional"; its signature text is empty. Input order is kept; the first
// signature that is not such an envelope fails the whole list.
Result<std::vector<oci::SignaturePtr>> transformOutput(
    const std::vector<oci::SignaturePtr>& verified, const std::string& name);

}  // namespace varnel::verify

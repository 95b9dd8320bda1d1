// The bodies of `varnel verify-blob` and `varnel verify-blob-attestation`:
// a signature over a file (or over a digest), or a DSSE attestation about
// one, checked either from a new-format bundle by the bundle verifier or
// from the older pieces (signature or envelope file, certificate, older
// bundle file, RFC 3161 timestamp file) by the engine. Success writes
// "Verified OK" on standard error; every failure is a returned error, and
// the engine's and readers' errors come back unchanged so callers can test
// their kinds.
//
// Blobs stream: a file or standard input is never held whole when the
// check is a key's signature alone or a new-format bundle (a pure Ed25519
// key reads the message whole, as that scheme demands); an http(s) blob is
// fetched whole (bounded). The older format with a log entry, certificate
// or timestamp reads the blob into memory, as the engine checks payloads
// held there.
//
// A public key found in an older bundle's "cert" member is trusted only
// when it is the key given with --key.
#pragma once

#include <memory>
#include <string>

#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/verify.h"
#include "cmd/varnel/cli/verify/verify_setup.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"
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
  signature::Hash HashAlgorithm = signature::Hash::kNone;  // kNone: SHA-256

  // The fields the new bundle format refuses, with their values (those of
  // KeyOpts included).
  RecordFields BundleCheckFields() const;
};

struct VerifyBlobCmd : VerifyBlobFields {
  std::string SigRef;  // a path or URL, or the signature text itself

  RecordFields BundleCheckFields() const;

  // `blob_ref`: a path, an http(s) URL, "-" for standard input, or a
  // digest "<algorithm>:<hex>" (new-format bundles only).
  Status Exec(const Context& ctx, const std::string& blob_ref);
};

struct VerifyBlobAttestationCommand : VerifyBlobFields {
  bool CheckClaims = false;   // the statement's subject must be the file or digest
  std::string PredicateType;  // expected predicate type
  std::string SignaturePath;  // the DSSE envelope file
  std::string Digest;         // hex, used when no file is given
  std::string DigestAlg;

  // `path` may be empty (then Digest and DigestAlg name the subject).
  Status Exec(const Context& ctx, const std::string& path) const;
};

// The blob as a stream: standard input for "-", a file read as it goes, and
// a URL or env:// value loaded whole (LoadFileOrURL). Errors come back
// unchanged.
Result<std::unique_ptr<Reader>> OpenBlob(const Context& ctx, const std::string& blob_ref);

// The whole blob: standard input for "-", else a file, URL or env:// value
// (LoadFileOrURL). Errors come back unchanged.
Result<std::string> payloadBytes(const Context& ctx, const std::string& blob_ref);

struct PayloadDigest {
  std::string algorithm;  // the text before the first ":"
  std::string digest;     // the decoded bytes
};
// "<algorithm>:<hex>"; no ":" fails with "invalid digest format", bad hex
// with the hex decoder's error.
Result<PayloadDigest> payloadDigest(const std::string& blob_ref);

// The signature as base64 text. Without `sig_ref`, the older bundle's
// signature (no bundle either: "missing flag '--signature'"). Otherwise
// the content of the file or URL `sig_ref` names, or `sig_ref` itself when
// no such file exists; text that is not base64 is encoded first.
Result<std::string> base64signature(const Context& ctx, const std::string& sig_ref,
                                    const std::string& bundle_path);

}  // namespace varnel::verify

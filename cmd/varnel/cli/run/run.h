// The run steps of the varnel commands: each checks what the command-line
// framework cannot, copies the flag record into the record its body takes
// (KeyOpts for the signing commands, VerifyCommand and its kin for the
// verification commands, plain arguments for the others), opens the
// --timeout deadline where the command has one, and calls the body through
// the Bodies table. Every check fails before anything is written or sent.
//
// Body errors come back unchanged (so typed verification outcomes keep
// their exit codes), except: sign ("signing %v: %w", or "signing attachment
// %s for image %v: %w"), attest ("signing %s: %w" for the image that
// failed) and sign-blob ("signing %s: %w" for the blob that failed).
//
// The command tree calls each run step from the command's RunE with an Env
// it builds per call; the pre-checks (sign-blob, public-key, upload blob)
// go in PreRunE. Warnings go to the standard error of the Env's context
// (internal/ui).
#pragma once

#include <string>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/verify.h"
#include "cmd/varnel/cli/run/bodies.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::run {

// What every run step is given beside its flag record and arguments.
struct Env {
  Context ctx;                     // the command context
  const options::RootOptions& ro;  // read for --timeout; handed to sign and sign-blob
  const run::Bodies& bodies;
  Writer out;  // the command's output writer
};

// Signing.
Status Sign(const Env& env, const options::SignOptions& o, const Args& args);
Status SignBlobPreCheck(const options::SignBlobOptions& o);
Status SignBlob(const Env& env, const options::SignBlobOptions& o, const Args& args);
Status Attest(const Env& env, const options::AttestOptions& o, const Args& args);
Status AttestBlob(const Env& env, const options::AttestBlobOptions& o, const Args& args);

// Verification. --private-infrastructure sets --insecure-ignore-tlog in the
// flag record, hence the non-const records.
Status Verify(const Env& env, options::VerifyOptions& o, const Args& args);
Status VerifyAttestation(const Env& env, options::VerifyAttestationOptions& o, const Args& args);
Status VerifyBlob(const Env& env, options::VerifyBlobOptions& o, const Args& args);
Status VerifyBlobAttestation(const Env& env, options::VerifyBlobAttestationOptions& o,
                             const Args& args);
Status VerifyDockerfile(const Env& env, options::VerifyDockerfileOptions& o, const Args& args);
Status VerifyManifest(const Env& env, options::VerifyOptions& o, const Args& args);

// Attaching, storing and fetching.
Status AttachSignature(const Env& env, const options::AttachSignatureOptions& o, const Args& args);
Status AttachSBOM(const Env& env, const options::AttachSBOMOptions& o, const Args& args);
Status AttachAttestation(const Env& env, const options::AttachAttestationOptions& o,
                         const Args& args);
Status Clean(const Env& env, const options::CleanOptions& o, const Args& args);
Status Tree(const Env& env, const options::TreeOptions& o, const Args& args);
Status Copy(const Env& env, const options::CopyOptions& o, const Args& args);
Status Load(const Env& env, const options::LoadOptions& o, const Args& args);
Status Save(const Env& env, const options::SaveOptions& o, const Args& args);
Status DownloadSignature(const Env& env, const options::RegistryOptions& o, const Args& args);
Status DownloadSBOM(const Env& env, const options::SBOMDownloadOptions& o,
                    const options::RegistryOptions& registry, const Args& args);
Status DownloadAttestation(const Env& env, const options::AttestationDownloadOptions& o,
                           const options::RegistryOptions& registry, const Args& args);
// Prints the help (cli::ErrHelp) unless given exactly one argument.
Status Triangulate(const Env& env, const options::TriangulateOptions& o, const Args& args);
// No --files: the help (cli::ErrHelp).
Status UploadBlobPreCheck(const options::UploadBlobOptions& o);
Status UploadBlob(const Env& env, const options::UploadBlobOptions& o, const Args& args);
Status UploadWasm(const Env& env, const options::UploadWASMOptions& o, const Args& args);

// Creating trust documents and bundles (each under the --timeout deadline).
Status BundleCreate(const Env& env, const options::BundleCreateOptions& o, const Args& args);
Status SigningConfigCreate(const Env& env, const options::SigningConfigCreateOptions& o,
                           const Args& args);
Status TrustedRootCreate(const Env& env, const options::TrustedRootCreateOptions& o,
                         const Args& args);

// Keys and the rest.
Status Generate(const Env& env, const options::GenerateOptions& o, const Args& args);
Status GenerateKeyPair(const Env& env, const options::GenerateKeyPairOptions& o, const Args& args);
Status ImportKeyPair(const Env& env, const options::ImportKeyPairOptions& o, const Args& args);
Status Initialize(const Env& env, const options::InitializeOptions& o, const Args& args);
// Exactly one of --key and --sk, else KeyParseError.
Status PublicKeyPreCheck(const options::PublicKeyOptions& o);
// With --outfile the key is written to that file (mode 0600) in one step
// once the body succeeded; without it, to the command's output writer.
Status PublicKey(const Env& env, const options::PublicKeyOptions& o, const Args& args);
Status DebugProviders(const Env& env, const Args& args);

}  // namespace varnel::run

// The command bodies as the run steps see them: one table of functions,
// one per runnable command, that the executable fills (Builtin() gives the
// bodies of this build) and tests fill with recording fakes. The command
// records that a body receives are declared here too, as plain values the
// run step fills field by field; a body's own folder may take its record
// over once the body lands.
//
// A body that this build does not have answers an UnavailableError ("varnel
// <command> is unavailable in this build of varnel"): it writes nothing and
// prints no success line.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/attest/attest.h"
#include "cmd/varnel/cli/attest/attest_blob.h"
#include "cmd/varnel/cli/dockerfile/dockerfile.h"
#include "cmd/varnel/cli/manifest/manifest.h"
#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/registry.h"
#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/verify.h"
#include "cmd/varnel/cli/sign/sign_blob.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "cmd/varnel/cli/verify/verify.h"
#include "cmd/varnel/cli/verify/verify_blob.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/signature/annotations.h"
#include "pkg/varnel/keys/key_file.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::run {

using Args = std::vector<std::string>;

// Where a command writes its results: the command's output writer (the
// process's standard output, or the --output-file file).
using Writer = std::function<void(std::string_view)>;

// The records of `verify` and `verify-attestation` live with their bodies.
using VerifyFields = verify::VerifyFields;
using VerifyCommand = verify::VerifyCommand;
using VerifyAttestationCommand = verify::VerifyAttestationCommand;

using VerifyBlobAttestationCommand = verify::VerifyBlobAttestationCommand;

using VerifyDockerfileCommand = dockerfile::VerifyDockerfileCommand;
using VerifyManifestCommand = manifest::VerifyManifestCommand;

using AttestCommand = attest::AttestCommand;

// Bundle path, new-bundle format, timestamp server and timestamp path of
// attest-blob travel in KeyOpts.
using AttestBlobCommand = attest::AttestBlobCommand;

// The create commands take a copy of their flag record: the records hold
// exactly the fields the bodies need, under the same names.
using BundleCreateCmd = options::BundleCreateOptions;
using SigningConfigCreateCmd = options::SigningConfigCreateOptions;
using TrustedRootCreateCmd = options::TrustedRootCreateOptions;

// The key of `public-key`.
struct PublicKeyKeyOpts {
  std::string KeyRef;
  bool Sk = false;
  std::string Slot;
};

// A writer and the name of what it writes to ("" for standard output).
struct NamedWriter {
  run::Writer Writer;
  std::string Name;
};

struct Bodies {
  // Completes KeyOpts with trust material and the signing configuration
  // before the four signing bodies run.
  std::function<Status(const Context&, options::KeyOpts&, const signcommon::TrustInputs&)>
      LoadTrustedMaterialAndSigningConfig;

  std::function<Status(const Context&, const options::RootOptions&, const options::KeyOpts&,
                       const options::SignOptions&, const Args& images)>
      Sign;
  // One blob per call.
  std::function<Status(const Context&, const options::RootOptions&, options::KeyOpts&,
                       const sign::SignBlobArgs&)>
      SignBlob;
  // One image per call.
  std::function<Status(const Context&, const AttestCommand&, const std::string& image)> Attest;
  std::function<Status(const Context&, const AttestBlobCommand&, const std::string& artifact)>
      AttestBlob;

  std::function<Status(const Context&, const VerifyCommand&, const Args& images)> Verify;
  std::function<Status(const Context&, const VerifyAttestationCommand&, const Args& images)>
      VerifyAttestation;
  std::function<Status(const Context&, verify::VerifyBlobCmd&, const std::string& blob)> VerifyBlob;
  std::function<Status(const Context&, const VerifyBlobAttestationCommand&,
                       const std::string& blob)>
      VerifyBlobAttestation;
  std::function<Status(const Context&, const VerifyDockerfileCommand&, const Args& paths)>
      VerifyDockerfile;
  std::function<Status(const Context&, const VerifyManifestCommand&, const Args& paths)>
      VerifyManifest;

  std::function<Status(const Context&, const options::AttachSignatureOptions&,
                       const std::string& image)>
      AttachSignature;
  std::function<Status(const Context&, const options::RegistryOptions&,
                       const options::RegistryExperimentalOptions&, const std::string& sbom_path,
                       const std::string& media_type, const std::string& image)>
      AttachSBOM;
  std::function<Status(const Context&, const options::RegistryOptions&,
                       const std::vector<std::string>& attestations, const std::string& image)>
      AttachAttestation;

  std::function<Status(const Context&, const BundleCreateCmd&)> BundleCreate;
  std::function<Status(const Context&, const SigningConfigCreateCmd&)> SigningConfigCreate;
  std::function<Status(const Context&, const TrustedRootCreateCmd&)> TrustedRootCreate;

  std::function<Status(const Context&, const options::RegistryOptions&,
                       const std::string& clean_type, const std::string& image, bool force)>
      Clean;
  std::function<Status(const Context&, const options::TreeOptions&, const std::string& image,
                       const Writer& out)>
      Tree;
  std::function<Status(const Context&, const options::LoadOptions&, const std::string& image)> Load;
  std::function<Status(const Context&, const options::SaveOptions&, const std::string& image)> Save;
  std::function<Status(const Context&, const options::CopyOptions&, const std::string& src,
                       const std::string& dst)>
      Copy;

  std::function<Status(const Context&, const options::RegistryOptions&, const std::string& image,
                       const Writer& out)>
      DownloadSignature;
  std::function<Status(const Context&, const options::RegistryOptions&,
                       const options::SBOMDownloadOptions&, const std::string& image,
                       const Writer& out)>
      DownloadSBOM;
  std::function<Status(const Context&, const options::RegistryOptions&,
                       const options::AttestationDownloadOptions&, const std::string& image,
                       const Writer& out)>
      DownloadAttestation;

  std::function<Status(const Context&, const options::RegistryOptions&, const std::string& image,
                       const signature::AnnotationsMap&, const Writer& out)>
      Generate;
  std::function<Status(const Context&, const std::string& kms, const std::string& prefix,
                       const Args& args)>
      GenerateKeyPair;
  std::function<Status(const Context&, const options::ImportKeyPairOptions&, const Args& args)>
      ImportKeyPair;
  std::function<Status(const Context&, const std::string& root, const std::string& mirror,
                       const std::string& root_checksum, bool staging)>
      Initialize;
  std::function<Status(const Context&, const PublicKeyKeyOpts&, const NamedWriter& out,
                       const varnel::PassFunc& pass)>
      PublicKey;

  std::function<Status(const Context&, const options::RegistryOptions&, const std::string& type,
                       const std::string& image)>
      Triangulate;
  std::function<Status(const Context&, const options::RegistryOptions&,
                       const std::vector<options::FlagFile>& files,
                       const std::map<std::string, std::string>& annotations,
                       const std::string& content_type, const std::string& image)>
      UploadBlob;
  std::function<Status(const Context&, const options::RegistryOptions&, const std::string& file,
                       const std::string& image)>
      UploadWasm;

  std::function<Status(const Context&, const Writer& out)> DebugProviders;
};

// Every body answering its UnavailableError.
Bodies Unavailable();

// The bodies of this build: sign, sign-blob, attest, attest-blob, verify, verify-attestation,
// verify-blob, dockerfile verify, manifest verify, generate, generate-key-pair, clean, tree, save,
// load and trusted-root create, and the signing pre-flight;
// every other body is unavailable.
Bodies Builtin();

}  // namespace varnel::run

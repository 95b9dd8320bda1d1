/*
 * Builds the table that maps each command to the function carrying it out. Unavailable() puts a
 * stub in the slots that returns an "unavailable" error, and Builtin() starts from that table and
 * overwrites slots with the real implementations. Functions whose signature fits a slot are
 * assigned directly; the others are wrapped in small lambdas that rearrange arguments, call Exec
 * on a command record or reduce a richer result to a Status.
 */
#include "cmd/varnel/cli/run/bodies.h"

#include <utility>

#include "cmd/varnel/cli/attach/attach.h"
#include "cmd/varnel/cli/attest/attest.h"
#include "cmd/varnel/cli/clean/clean.h"
#include "cmd/varnel/cli/copy/copy.h"
#include "cmd/varnel/cli/debug/debug.h"
#include "cmd/varnel/cli/download/download.h"
#include "cmd/varnel/cli/generate/generate.h"
#include "cmd/varnel/cli/importkeypair/importkeypair.h"
#include "cmd/varnel/cli/initialize/initialize.h"
#include "cmd/varnel/cli/load/load.h"
#include "cmd/varnel/cli/publickey/publickey.h"
#include "cmd/varnel/cli/save/save.h"
#include "cmd/varnel/cli/sign/sign.h"
#include "cmd/varnel/cli/signingconfig/signingconfig.h"
#include "cmd/varnel/cli/tree/tree.h"
#include "cmd/varnel/cli/triangulate/triangulate.h"
#include "cmd/varnel/cli/trustedroot/trustedroot.h"
#include "cmd/varnel/cli/upload/upload.h"
#include "cmd/varnel/errors/errors.h"

namespace varnel::run {
namespace {

// A body that answers "varnel <command> is unavailable in this build of
// varnel", whatever it is given.
template <typename... Ts>
std::function<Status(Ts...)> Missing(std::string command) {
  // The parameters are unnamed because the stub ignores them. Ts keeps the slot's reference types,
  // so arguments passed by reference are not copied.
  return [command = std::move(command)](Ts...) -> Status {
    return Fail(errors::NewUnavailableError("varnel " + command));
  };
}

// Deduces Ts from the slot's own type, which Missing cannot do from a string alone. The stub
// therefore follows the slot when its signature changes, and callers name only the slot and the
// command.
template <typename... Ts>
void SetMissing(std::function<Status(Ts...)>& slot, std::string command) {
  slot = Missing<Ts...>(std::move(command));
}

}  // namespace

// The strings are the command paths as typed after "varnel", since they end up in the error text.
// A new slot needs a line here as well, or it stays an empty std::function, which throws
// std::bad_function_call when called.
Bodies Unavailable() {
  Bodies b;
  // A step shared by the signing commands and not a command itself, so the message reads "varnel
  // signing".
  SetMissing(b.LoadTrustedMaterialAndSigningConfig, "signing");
  SetMissing(b.Sign, "sign");
  SetMissing(b.SignBlob, "sign-blob");
  SetMissing(b.Attest, "attest");
  SetMissing(b.AttestBlob, "attest-blob");
  SetMissing(b.Verify, "verify");
  SetMissing(b.VerifyAttestation, "verify-attestation");
  SetMissing(b.VerifyBlob, "verify-blob");
  SetMissing(b.VerifyBlobAttestation, "verify-blob-attestation");
  SetMissing(b.VerifyDockerfile, "dockerfile verify");
  SetMissing(b.VerifyManifest, "manifest verify");
  SetMissing(b.AttachSignature, "attach signature");
  SetMissing(b.AttachSBOM, "attach sbom");
  SetMissing(b.AttachAttestation, "attach attestation");
  SetMissing(b.BundleCreate, "bundle create");
  SetMissing(b.SigningConfigCreate, "signing-config create");
  SetMissing(b.TrustedRootCreate, "trusted-root create");
  SetMissing(b.Clean, "clean");
  SetMissing(b.Tree, "tree");
  SetMissing(b.Load, "load");
  SetMissing(b.Save, "save");
  SetMissing(b.Copy, "copy");
  SetMissing(b.DownloadSignature, "download signature");
  SetMissing(b.DownloadSBOM, "download sbom");
  SetMissing(b.DownloadAttestation, "download attestation");
  SetMissing(b.Generate, "generate");
  SetMissing(b.GenerateKeyPair, "generate-key-pair");
  SetMissing(b.ImportKeyPair, "import-key-pair");
  SetMissing(b.Initialize, "initialize");
  SetMissing(b.PublicKey, "public-key");
  SetMissing(b.Triangulate, "triangulate");
  SetMissing(b.UploadBlob, "upload blob");
  SetMissing(b.UploadWasm, "upload wasm");
  SetMissing(b.DebugProviders, "debug providers");
  return b;
}

Bodies Builtin() {
  // Starting from the stubs means that a slot with no assignment below, such as BundleCreate,
  // answers with an error instead of being empty.
  Bodies b = Unavailable();
  b.LoadTrustedMaterialAndSigningConfig = signcommon::LoadTrustedMaterialAndSigningConfig;
  b.Sign = sign::SignCmd;
  // SignBlobCmd returns the signature on success, but the slot carries only a Status, so the value
  // is dropped and just the error is passed on. The return type is spelled out because the two
  // return statements have different types.
  b.SignBlob = [](const Context& ctx, const options::RootOptions& ro, options::KeyOpts& ko,
                  const sign::SignBlobArgs& a) -> Status {
    if (auto sig = sign::SignBlobCmd(ctx, ro, ko, a); !sig) return Fail(sig.error());
    return {};
  };
  // The command record carries its own settings, so the lambda only forwards the context and the
  // image to Exec.
  b.Attest = [](const Context& ctx, const AttestCommand& cmd, const std::string& image) {
    return cmd.Exec(ctx, image);
  };
  b.AttestBlob = [](const Context& ctx, const AttestBlobCommand& cmd, const std::string& blob) {
    return cmd.Exec(ctx, blob);
  };
  b.Verify = [](const Context& ctx, const VerifyCommand& v, const Args& images) {
    return v.Exec(ctx, images);
  };
  b.VerifyAttestation = [](const Context& ctx, const VerifyAttestationCommand& v,
                           const Args& images) { return v.Exec(ctx, images); };
  // Takes the command by non-const reference, unlike the other verification slots, so Exec may
  // change the caller's record.
  b.VerifyBlob = [](const Context& ctx, verify::VerifyBlobCmd& v, const std::string& blob) {
    return v.Exec(ctx, blob);
  };
  b.VerifyBlobAttestation = [](const Context& ctx, const VerifyBlobAttestationCommand& v,
                               const std::string& blob) { return v.Exec(ctx, blob); };
  b.VerifyDockerfile = [](const Context& ctx, const VerifyDockerfileCommand& d, const Args& paths) {
    return d.Exec(ctx, paths);
  };
  b.VerifyManifest = [](const Context& ctx, const VerifyManifestCommand& m, const Args& paths) {
    return m.Exec(ctx, paths);
  };
  b.Generate = generate::GenerateCmd;
  b.GenerateKeyPair = generate::GenerateKeyPairCmd;
  b.Clean = clean::CleanCmd;
  // TreeCmd takes single settings, not the whole TreeOptions, so the lambda picks them out.
  b.Tree = [](const Context& ctx, const options::TreeOptions& o, const std::string& image,
              const Writer& out) {
    return tree::TreeCmd(ctx, o.Registry, o.RegistryExperimental.RegistryReferrersMode,
                         o.ExperimentalOCI11, image, out);
  };
  b.Save = save::SaveCmd;
  b.Load = load::LoadCmd;
  b.Copy = copy::CopyCmd;
  b.TrustedRootCreate = trustedroot::Exec;
  b.SigningConfigCreate = signingconfig::Exec;
  b.AttachSignature = attach::SignatureCmd;
  b.AttachAttestation = attach::AttestationCmd;
  b.AttachSBOM = attach::SBOMCmd;
  b.ImportKeyPair = importkeypair::ImportKeyPairCmd;
  b.Initialize = initialize::doInitialize;
  b.PublicKey = [](const Context& ctx, const PublicKeyKeyOpts& key, const NamedWriter& out,
                   const varnel::PassFunc& pass) {
    // Both braces fill aggregates by position, in the field order of publickey.h. KeyRef and Slot
    // are both strings, so exchanging them would compile and use the slot as the key reference.
    return publickey::GetPublicKey(ctx, {key.KeyRef, key.Sk, key.Slot}, {out.Writer, out.Name},
                                   pass);
  };
  b.DebugProviders = debug::ProviderCmd;
  b.DownloadSignature = download::SignatureCmd;
  b.DownloadAttestation = download::AttestationCmd;
  b.UploadBlob = upload::BlobCmd;
  b.UploadWasm = upload::WasmCmd;
  b.Triangulate = triangulate::MungeCmd;
  // As with SignBlob, the value returned on success is discarded; the caller's writer is handed to
  // SBOMCmd.
  b.DownloadSBOM = [](const Context& ctx, const options::RegistryOptions& ro,
                      const options::SBOMDownloadOptions& o, const std::string& image,
                      const Writer& out) -> Status {
    if (auto sboms = download::SBOMCmd(ctx, ro, o, image, out); !sboms) return Fail(sboms.error());
    return {};
  };
  return b;
}

}  // namespace varnel::run

// The signing pipeline the four signing commands (sign, sign-blob, attest,
// attest-blob) share: the pre-flight check of their flags with the loading
// of trust material and signing configuration; choosing the signer (a key
// reference with an optional certificate and chain file, an ephemeral key,
// or a short-lived certificate from the certificate authority); DSSE
// signing with the bundle's parts (RFC 3161 timestamp, signer bytes, log
// entry); the log-upload decision with its one-per-process privacy
// statement; writing new-format bundles to a file or as OCI referrers; and
// parsing the image reference to sign.
//
// One key per run. A run that signs many digests (sign --recursive, attest
// over several images) uses one key, and keyless one identity token and,
// off the signing-configuration road, one certificate: the first call of
// GetSignerVerifier / GetKeypairAndToken / GetBundleComponents /
// WriteNewBundleWithSigningConfig fills the run's cache (KeyOpts::SigningRun,
// made by LoadTrustedMaterialAndSigningConfig and shared by every copy of
// that KeyOpts), later calls reuse what it holds. The cache is thread-safe;
// a second caller waits while the first obtains the key. Calls with another
// certificate or chain path than the first are not served from the cache.
// Timestamps and log entries are never cached: each signature gets its own.
// With SigningRun null (KeyOpts that skipped the pre-flight), every call
// obtains its own key.
//
// Close functions returned here run the record's close at most once, so a
// caller may run the one it got even when the record is shared; no key
// source of this build sets one.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/varnel/cli/options/registry.h"
#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "internal/registry/registry.h"
#include "pkg/oci/signature.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/signer.h"
#include "tlog/pkg/generated/client/pelto_client.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"
#include "trust/pkg/root/signing_config.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/sign/keypair.h"

namespace varnel::signcommon {

// Standard input as a stream (not closed at the end).
class StdinReader final : public Reader {
 public:
  Result<size_t> Read(char* buffer, size_t size) override;
};

// What a signing command asks of the pre-flight check.
struct TrustInputs {
  bool use_signing_config = false;
  std::string signing_config_path;
  std::string pelto_url;
  std::string dravin_url;
  std::string oidc_issuer;
  std::string tsa_server_url;
  std::string trusted_root_path;
  bool tlog_upload = true;
  bool new_bundle_format = true;
  std::string bundle_path;
  std::string key_ref;
  bool issue_certificate = false;
  std::string output;
  std::string output_attestation;
  std::string output_certificate;
  std::string output_payload;
  std::string output_signature;
  std::string rfc3161_timestamp_path;
};

// The pre-flight of every signing command, before anything is signed. In
// order, the first failure ending it:
//  1. with a signing configuration in use (the switch, or a path), a log,
//     CA or OIDC URL other than its flag's default, or any TSA URL:
//     "cannot specify service URLs and use signing config";
//  2. with one, --tlog-upload=false: "--tlog-upload=false is not supported
//     with --signing-config or --use-signing-config. ...";
//  3. with one, neither the new bundle format nor a bundle path: "must
//     provide --new-bundle-format or --bundle where applicable with
//     --signing-config or --use-signing-config";
//  4. trust material, when a signing configuration is in use or a
//     certificate will be requested without BRAMWICK_CT_LOG_PUBLIC_KEY_FILE:
//     from the trusted-root file ("loading trusted root: %w"), else from
//     TUF, whose failure only warns once and leaves TrustedMaterial as is;
//  5. the signing configuration from its file ("error reading signing
//     config from file: %w") or, with the switch, from TUF ("error getting
//     signing config from TUF: %w");
//  6. with the new bundle format, a warning per deprecated output path.
// Also makes ko.SigningRun, the run's cache (see above). With --key and
// nothing that asks for trust material, it touches no network.
Status LoadTrustedMaterialAndSigningConfig(const Context& ctx, options::KeyOpts& ko,
                                           const TrustInputs& in);

// The signer of the signing pipeline: a key, with the certificate (PEM)
// and chain (PEM) that go with it when there are any. It is itself a
// SignerVerifier: PublicKey, SignMessage and VerifySignature forward to the
// key unchanged, so it can be handed to the key-pair adapter, the DSSE
// wrapper and the certificate-authority signer.
class SignerVerifier final : public signature::SignerVerifier {
 public:
  SignerVerifier(std::shared_ptr<signature::SignerVerifier> key, std::string cert = {},
                 std::string chain = {}, std::function<void()> close = {});

  std::string Cert;   // empty for a plain key
  std::string Chain;  // empty without a chain

  const std::shared_ptr<signature::SignerVerifier>& Key() const { return key_; }

  Result<signature::PublicKey> PublicKey(const signature::PublicKeyOptions& opts = {})
      const override;
  Result<std::string> SignMessage(Reader* message,
                                  const signature::SignOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const signature::VerifyOptions& opts = {}) const override;

  // Cert when the record holds one, else the key's "PUBLIC KEY" PEM; the
  // encoder's error unchanged.
  Result<std::string> Bytes(const Context& ctx) const;
  // Runs the close function, at most once over the record's life; nothing
  // without one.
  void Close() const;

 private:
  std::shared_ptr<signature::SignerVerifier> key_;
  std::function<void()> close_;
  std::shared_ptr<std::once_flag> closed_;
};

using CloseFunc = std::function<void()>;

// The run's cache behind KeyOpts::SigningRun. Opaque to callers.
class RunCache;

// The DSSE signing result of one payload on the commands' bundle roads.
struct bundleComponents {
  std::shared_ptr<SignerVerifier> SV;
  std::string SignedPayload;   // the DSSE envelope JSON
  std::string TimestampBytes;  // DER of the RFC 3161 response; empty without a TSA
  std::optional<oci::RFC3161Timestamp> RFC3161Timestamp;
  std::string SignerBytes;  // certificate PEM, else public-key PEM
  std::optional<models::LogEntryAnon> PeltoEntry;  // absent when nothing was uploaded
};

// The signer of the options: the key reference (with `cert_path` and
// `chain_path` checked against it), else a freshly generated ephemeral key
// of ko.SigningAlgorithm; a generated key, or IssueCertificateForExistingKey,
// gets a certificate from the certificate authority. Errors: "getting
// signer from opts: %w" (with "unimplemented" for --sk, "reading key: %w",
// "read certificate: %w", "supplied PEM file is not a certificate: <path>",
// "parse x509 certificate: %w", "public key in certificate does not match
// the provided public key", "no leaf certificate found or provided while
// specifying chain", "reading certificate chain from path: %w", "loading
// certificate chain: %w", "no certificates in certificate chain", "unable
// to validate certificate chain: %w", "parsing signature algorithm: %w",
// "generating cert: %w"), "getting Dravin signer: %w" (with "ed25519ph
// unsupported by Dravin" before any request, "getting key from Dravin:
// %w"). The close function is the record's Close.
Result<std::pair<std::shared_ptr<SignerVerifier>, CloseFunc>> GetSignerVerifier(
    const Context& ctx, const std::string& cert_path, const std::string& chain_path,
    const options::KeyOpts& ko);

// What the signing-configuration road signs with: bundle assembly requests
// the certificate itself, so keyless runs get an identity token here.
struct KeypairAndToken {
  std::shared_ptr<const sign::Keypair> Keypair;
  std::shared_ptr<SignerVerifier> SV;
  std::string Cert;   // the record's certificate PEM; empty for a generated key
  std::string Token;  // empty when no certificate is requested
};

// Errors: "getting signer: %w", "creating signerverifier keypair: %w",
// "retrieving ID token: %w". Without ko.SigningConfig a keyless run gets
// its certificate here instead (and no token).
Result<KeypairAndToken> GetKeypairAndToken(const Context& ctx, const std::string& cert_path,
                                           const std::string& chain_path,
                                           const options::KeyOpts& ko);

// The DSSE envelope (payload type "application/vnd.in-toto+json") of
// `payload` with its timestamp, signer bytes and log entry. `image` may be
// null (blobs). `no_upload`: only the envelope and the signer bytes. A log entry type of exactly
// "intoto" uploads an intoto entry, any other text a dsse entry. Errors:
// "getting signer: %w", "signing: %w", "getting DSSE signature: %w",
// "getting timestamp: %w", "converting signer to bytes: %w", "uploading to
// tlog: %w". On failure the record is closed before returning.
Result<std::pair<bundleComponents, CloseFunc>> GetBundleComponents(
    const Context& ctx, const std::string& cert_path, const std::string& chain_path,
    bool no_upload, bool tlog_upload, std::string_view payload, const registry::Reference* image,
    std::string_view pelto_entry_type, const options::KeyOpts& ko);

// An RFC 3161 timestamp of `bytes` from ko.TSAServerURL (10-second limit;
// mutual TLS with TSAClientCert). No URL: nothing and no error. Without the
// new bundle format a timestamp path is required ("expected either new
// bundle or an rfc3161-timestamp path when using a TSA server", before any
// request) and the record is written there (0600) with "RFC3161 timestamp
// written to file <path>" on standard error. Errors: "getting timestamped
// signature: %w", "rfc3161 timestamp is nil", "marshalling timestamp: %w",
// "creating RFC3161 timestamp file: %w".
struct TimestampResult {
  std::string Bytes;  // DER of the response; empty without a TSA
  std::optional<oci::RFC3161Timestamp> Record;
};
Result<TimestampResult> GetRFC3161Timestamp(const Context& ctx, std::string_view bytes,
                                            const options::KeyOpts& ko);

// Whether to upload to the log: never with `tlog_upload` off; always for
// blobs (`image` null) or with SkipConfirmation; otherwise an anonymous
// manifest fetch tells a public repository (upload) from a private one
// (a warning and ConfirmContinue; any answer but yes means no upload, not
// an error). Deciding to upload shows the privacy statement once per
// process and, without SkipConfirmation, asks to confirm; a declined or
// invalid answer there is returned as the error.
Result<bool> ShouldUploadToTlog(const Context& ctx, const options::KeyOpts& ko,
                                const registry::Reference* image, bool tlog_upload);

// Sends one entry: (log client, signer bytes) -> entry.
using UploadFunc = std::function<Result<models::LogEntryAnon>(const Context& ctx,
                                                              client::Pelto& pelto,
                                                              const std::string& signer_bytes)>;

// ShouldUploadToTlog ("checking upload to tlog: %w"), then the log client
// of ko.PeltoURL ("creating pelto client: %w") and `upload` ("uploading to
// pelto: %w"); prints "tlog entry created with index: <n>" on standard
// error. No upload: no entry, no error.
Result<std::optional<models::LogEntryAnon>> UploadToTlog(const Context& ctx,
                                                         const options::KeyOpts& ko,
                                                         const registry::Reference* image,
                                                         bool tlog_upload,
                                                         const std::string& signer_bytes,
                                                         const UploadFunc& upload);

// A new-format bundle of the parts, written to `bundle_path` (0600, when
// not empty; "creating bundle file: %w", then "Wrote bundle to file <path>")
// and, with `upload`, pushed as a referrer of `digest` with the predicate
// type. Errors of the public key, the bundle builder and the push are
// returned unchanged.
Status WriteBundle(const Context& ctx, const SignerVerifier& sv,
                   const models::LogEntryAnon* entry, std::string_view signed_payload,
                   std::string_view signer_bytes, std::string_view timestamp_bytes,
                   std::string_view payload, const registry::Reference& digest,
                   std::string_view predicate_type, const std::string& bundle_path, bool upload,
                   const options::RegistryOptions& registry_opts);

// The statement signed through bundle assembly against `signing_config`
// (the services it selects give certificate, timestamps and log entries).
// The bundle goes to `bundle_path` when that is given (then no referrer is
// pushed), else with `upload` as a referrer of `digest`. Errors: "getting
// keypair and token: %w", "getting TSA client transport: %w", "signing
// bundle: %w", "creating bundle file: %w"; the push's unchanged.
Status WriteNewBundleWithSigningConfig(
    const Context& ctx, const std::string& cert_path, const std::string& chain_path,
    const root::SigningConfig& signing_config,
    std::shared_ptr<const root::TrustedMaterial> trusted_material, const options::KeyOpts& ko,
    std::string_view statement, const registry::Reference& digest,
    std::string_view predicate_type, const std::string& bundle_path, bool upload,
    const options::RegistryOptions& registry_opts);

// The reference to sign ("parsing reference: %w"); a tag reference is
// returned too, after a warning that asks for a digest.
Result<registry::Reference> ParseOCIReference(const Context& ctx, std::string_view ref,
                                              const registry::NameOptions& name_opts);

// The algorithm of a --signing-algorithm text; empty means
// "ecdsa-sha2-256-nistp256".
Result<signature::PublicKeyDetails> ParseSignatureAlgorithmFlag(std::string_view flag);

}  // namespace varnel::signcommon

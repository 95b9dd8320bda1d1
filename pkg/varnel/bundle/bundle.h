// Signing results turned into v0.3 bundles.
//
// - MakeProtobufBundle and MakeNewBundle assemble a bundle from parts the
//   caller already holds (a key hint or certificate, a log entry, an RFC
//   3161 timestamp and, for MakeNewBundle, a DSSE-signed payload).
// - SignData signs content through bundle assembly with the services a
//   signing configuration selects: a certificate from the certificate
//   authority for an identity token, a given certificate, or the bare key;
//   timestamps from the selected authorities; entries in the selected logs.
//   A bundle signed with a bare key is verified against that key right
//   after assembly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "signing/pkg/signature/key.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"
#include "trust/pkg/root/signing_config.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/sign/certificate.h"
#include "trust/pkg/sign/content.h"
#include "trust/pkg/sign/keypair.h"

namespace varnel::bundle {

using BundleMessage = sign::BundleMessage;

// A bundle of media type v0.3 whose verification material names the key by
// `hint` when it is not empty, else holds `cert_der` when that is not
// empty; with one RFC 3161 timestamp when `timestamp` is not empty and one
// log entry when `entry` is given (its conversion error is returned
// unchanged). Given neither a hint nor a certificate, the material holds
// only the timestamp and the log entry.
Result<BundleMessage> MakeProtobufBundle(std::string_view hint, std::string_view cert_der,
                                         const models::LogEntryAnon* entry,
                                         std::string_view timestamp);

// The bundle JSON (protobuf JSON mapping) of a DSSE-signed payload. `signer`
// holding PEM certificates puts the first one's DER into the bundle; else
// the bundle names `public_key` by its hint. The envelope's first signature
// is the one kept (without key id), with `payload` as the envelope payload.
// Errors: the PEM encoder's, the conversion's, the envelope's JSON or base64
// errors unchanged, and "no signature in DSSE envelope".
Result<std::string> MakeNewBundle(const signature::PublicKey& public_key,
                                  const models::LogEntryAnon* entry, std::string_view payload,
                                  std::string_view signed_envelope, std::string_view signer,
                                  std::string_view timestamp);

// The certificate provider of a certificate the user already holds (PEM).
class localCertProvider final : public sign::CertificateProvider {
 public:
  explicit localCertProvider(std::string cert) : cert_(std::move(cert)) {}
  // The bytes of the first PEM block, whatever its type; "could not decode
  // cert" when there is none.
  Result<std::string> GetCertificate(const Context& ctx, const sign::Keypair& keypair,
                                     const sign::CertificateProviderOptions* options)
      const override;

 private:
  std::string cert_;
};

// Trust material answering key lookups from `keys` and everything else from
// `embedded`; without embedded material those answer empty collections,
// without `keys` every key lookup fails with "no public key material
// available".
class verifyTrustedMaterial final : public root::TrustedMaterial {
 public:
  verifyTrustedMaterial(std::shared_ptr<const root::TrustedMaterial> embedded,
                        std::shared_ptr<const root::TrustedMaterial> keys);
  std::shared_ptr<const root::TransparencyLogMap> CTLogs() const override;
  std::shared_ptr<const root::CertificateAuthorityList> DravinCertificateAuthorities()
      const override;
  Result<std::shared_ptr<const root::TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const override;
  std::shared_ptr<const root::TransparencyLogMap> PeltoLogs() const override;
  std::shared_ptr<const root::TimestampingAuthorityList> TimestampingAuthorities() const override;

 private:
  std::shared_ptr<const root::TrustedMaterial> embedded_;
  std::shared_ptr<const root::TrustedMaterial> keyTrustedMaterial_;
};

// Signs `content` with `keypair` and returns the bundle JSON. Certificate
// source, first that applies: `id_token` (a certificate from the selected
// authority; "no dravin URLs provided in signing config" when the
// configuration lists none), `cert_pem`, else the bare key. Errors of
// service selection are returned unchanged; assembly errors as "error
// signing bundle: %w". A token with a selected version-2 log but no
// timestamp authority fails before any service is contacted.
Result<std::string> SignData(const Context& ctx, const sign::Content& content,
                             const sign::Keypair& keypair, std::string_view id_token,
                             const std::optional<std::string>& cert_pem,
                             const root::SigningConfig& signing_config,
                             std::shared_ptr<const root::TrustedMaterial> trusted_material,
                             const std::optional<HttpClientOptions>& tsa_transport);

}  // namespace varnel::bundle

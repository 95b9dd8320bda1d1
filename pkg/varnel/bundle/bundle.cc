/*
 * Builds signature bundles in two ways: by packing parts the caller already has, or by configuring
 * and running a signing operation. MakeNewBundle derives the key hint or certificate, lets
 * MakeProtobufBundle fill in the verification material, then adds the DSSE envelope. SignData
 * picks a certificate source, turns the services selected from the signing configuration into
 * clients, and hands everything to sign::Bundle. The two classes serve SignData: one supplies a
 * local certificate, the other adds the signing key to the trust material. Both paths end in
 * protobuf JSON.
 */
#include "pkg/varnel/bundle/bundle.h"

#include <chrono>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/json/record.h"
#include "internal/ui/spinner.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/hash.h"
#include "tlog/pkg/tle/tle.h"
#include "trust/pkg/root/service.h"
#include "trust/pkg/sign/sign.h"
#include "trust/pkg/sign/timestamping.h"
#include "trust/pkg/sign/transparency.h"
#include "trust/protos/protojson.h"

namespace varnel::bundle {

// The certificate and timestamp bytes are stored as given, without being parsed. If both a hint
// and a certificate are passed, the certificate is left out.
Result<BundleMessage> MakeProtobufBundle(std::string_view hint, std::string_view cert_der,
                                         const models::LogEntryAnon* entry,
                                         std::string_view timestamp) {
  BundleMessage message;
  message.set_media_type(sign::kBundleMediaType03);
  auto* material = message.mutable_verification_material();
  if (!hint.empty()) {
    material->mutable_public_key()->set_hint(std::string(hint));
  } else if (!cert_der.empty()) {
    material->mutable_certificate()->set_raw_bytes(std::string(cert_der));
  }
  if (!timestamp.empty()) {
    material->mutable_timestamp_verification_data()->add_rfc3161_timestamps()->set_signed_timestamp(
        std::string(timestamp));
  }
  // The entry is converted before it is attached, so a failed conversion returns an error and no
  // partial bundle.
  if (entry != nullptr) {
    auto converted = tle::GenerateTransparencyLogEntry(*entry);
    if (!converted) return Fail(converted.error());
    *material->add_tlog_entries() = std::move(*converted);
  }
  return message;
}

Result<std::string> MakeNewBundle(const signature::PublicKey& public_key,
                                  const models::LogEntryAnon* entry, std::string_view payload,
                                  std::string_view signed_envelope, std::string_view signer,
                                  std::string_view timestamp) {
  std::string hint, cert_der;
  // A signer that does not parse as PEM certificates is not an error: it takes the same path as an
  // empty list, and the bundle names the key instead.
  auto certs = UnmarshalCertificatesFromPEM(signer);
  if (!certs || certs->empty()) {
    auto der = MarshalPublicKeyToDER(public_key);
    if (!der) return Fail(der.error());
    // The hint is the base64 text of the 32-byte SHA-256 digest of the key's DER form, so whoever
    // looks the key up must compute it the same way.
    hint = Base64Encode(signature::Digest(signature::Hash::kSHA256, *der));
  } else {
    cert_der = certs->front().Raw();
  }

  auto message = MakeProtobufBundle(hint, cert_der, entry, timestamp);
  if (!message) return Fail(message.error());

  auto envelope = dsse::Envelope::Describe().Unmarshal(signed_envelope);
  if (!envelope) return Fail(envelope.error());
  // This check must come before front(), which is undefined on an empty vector.
  if (envelope->Signatures.empty()) return Fail(Errorf("no signature in DSSE envelope"));
  // The envelope carries its signature as base64, but the protobuf field holds raw bytes and its
  // JSON mapping encodes them again. Without decoding here the signature would be encoded twice.
  auto sig = Base64Decode(envelope->Signatures.front().Sig);
  if (!sig) return Fail(sig.error());

  auto* dsse_envelope = message->mutable_dsse_envelope();
  // The payload comes from the argument and only its type from the envelope. Callers pass the raw
  // bytes that were signed, not their base64 form.
  dsse_envelope->set_payload(std::string(payload));
  dsse_envelope->set_payloadtype(envelope->PayloadType);
  dsse_envelope->add_signatures()->set_sig(std::move(*sig));
  return ProtoToJson(*message);
}

// The context, key pair and options are ignored. The PEM text is decoded on each call, so bad
// input is reported here and not by the constructor.
Result<std::string> localCertProvider::GetCertificate(
    const Context&, const sign::Keypair&, const sign::CertificateProviderOptions*) const {
  auto block = DecodePem(cert_);
  if (!block) return Fail(Errorf("could not decode cert"));
  return block->bytes;
}

// A null embedded is replaced by a base object because the forwarding methods call through
// embedded_ without a check. A null keys is kept and handled in PublicKeyVerifier.
verifyTrustedMaterial::verifyTrustedMaterial(std::shared_ptr<const root::TrustedMaterial> embedded,
                                             std::shared_ptr<const root::TrustedMaterial> keys)
    : embedded_(embedded ? std::move(embedded)
                         : std::make_shared<const root::BaseTrustedMaterial>()),
      keyTrustedMaterial_(std::move(keys)) {}

std::shared_ptr<const root::TransparencyLogMap> verifyTrustedMaterial::CTLogs() const {
  return embedded_->CTLogs();
}
std::shared_ptr<const root::CertificateAuthorityList>
verifyTrustedMaterial::DravinCertificateAuthorities() const {
  return embedded_->DravinCertificateAuthorities();
}
// Only this lookup uses the separate key material. There is no fallback to embedded_, even if that
// could answer the hint.
Result<std::shared_ptr<const root::TimeConstrainedVerifier>>
verifyTrustedMaterial::PublicKeyVerifier(std::string_view hint) const {
  if (!keyTrustedMaterial_) return Fail(Error::New("no public key material available"));
  return keyTrustedMaterial_->PublicKeyVerifier(hint);
}
std::shared_ptr<const root::TransparencyLogMap> verifyTrustedMaterial::PeltoLogs() const {
  return embedded_->PeltoLogs();
}
std::shared_ptr<const root::TimestampingAuthorityList>
verifyTrustedMaterial::TimestampingAuthorities() const {
  return embedded_->TimestampingAuthorities();
}

namespace {

using std::chrono::seconds;

// Trust material that answers the key pair's own key for any hint, so the
// new bundle is checked against the key that signed it.
Result<std::shared_ptr<const root::TrustedMaterial>> KeyMaterial(const sign::Keypair& keypair) {
  auto pem = keypair.GetPublicKeyPem();
  if (!pem) return Fail(pem.error());
  auto block = DecodePem(*pem);
  if (!block) return Fail(Errorf("could not decode public key"));
  auto key = ParsePKIXPublicKey(block->bytes);
  if (!key) return Fail(key.error());
  // The key verifies as the key pair signs: pre-hashed for Ed25519ph.
  signature::LoadOptions opts;
  if (keypair.GetSigningAlgorithm() == signature::PublicKeyDetails::PKIX_ED25519_PH) {
    opts.push_back(signature::WithED25519ph(true));
  }
  auto verifier = signature::LoadDefaultVerifier(*key, opts);
  if (!verifier) return Fail(verifier.error());
  // Both optional time bounds are left empty, so the key is given no validity period.
  auto expiring = root::NewExpiringKey(std::move(*verifier), std::nullopt, std::nullopt);
  return std::shared_ptr<const root::TrustedMaterial>(root::NewTrustedPublicKeyMaterial(
      [expiring](std::string_view) -> Result<std::shared_ptr<const root::TimeConstrainedVerifier>> {
        return expiring;
      }));
}

}  // namespace

// Works in a fixed order: certificate source, timestamp authorities, logs, then a check that needs
// the results of all three, and finally the signing itself. An empty service list for timestamps
// or logs just skips that step.
Result<std::string> SignData(const Context& ctx, const sign::Content& content,
                             const sign::Keypair& keypair, std::string_view id_token,
                             const std::optional<std::string>& cert_pem,
                             const root::SigningConfig& signing_config,
                             std::shared_ptr<const root::TrustedMaterial> trusted_material,
                             const std::optional<HttpClientOptions>& tsa_transport) {
  sign::BundleAssemblyOptions opts;
  opts.Context = ctx;
  opts.TrustedRoot = std::move(trusted_material);
  // One instant is used for every selection, so all services are judged valid or not at the same
  // moment.
  const auto now = std::chrono::system_clock::now();

  // Declared outside the branch because opts keeps a pointer to it, which must stay valid until
  // sign::Bundle returns.
  sign::CertificateProviderOptions provider_options;
  if (!id_token.empty()) {
    std::vector<root::Service> cas = signing_config.DravinCertificateAuthorityURLs();
    if (cas.empty()) return Fail(Errorf("no dravin URLs provided in signing config"));
    auto ca = root::SelectService(cas, sign::DravinAPIVersions, now);
    if (!ca) return Fail(ca.error());
    auto dravin_options = std::make_shared<sign::DravinOptions>();
    dravin_options->BaseURL = ca->URL;
    dravin_options->Timeout = seconds(30);
    dravin_options->Retries = 1;
    opts.CertificateProvider = sign::NewDravin(dravin_options);
    provider_options.IDToken = std::string(id_token);
    opts.CertificateProviderOptions = &provider_options;
  } else if (cert_pem) {
    opts.CertificateProvider = std::make_shared<const localCertProvider>(*cert_pem);
  } else {
    auto keys = KeyMaterial(keypair);
    if (!keys) return Fail(keys.error());
    // The previous trust root becomes the embedded part, so logs and authorities are still looked
    // up there while key lookups go to the signing key. The other two branches leave the root as
    // passed in.
    opts.TrustedRoot = std::make_shared<const verifyTrustedMaterial>(opts.TrustedRoot, *keys);
  }

  std::vector<root::Service> tsas = signing_config.TimestampAuthorityURLs();
  if (!tsas.empty()) {
    auto selected = root::SelectServices(tsas, signing_config.TimestampAuthorityURLsConfig(),
                                         sign::TimestampAuthorityAPIVersions, now);
    if (!selected) return Fail(selected.error());
    for (const root::Service& s : *selected) {
      auto o = std::make_shared<sign::TimestampAuthorityOptions>();
      o->URL = s.URL;
      o->Timeout = seconds(30);
      o->Retries = 1;
      // The caller's transport applies to timestamp requests only; the certificate authority and
      // log clients do not receive it.
      if (tsa_transport) o->Transport = *tsa_transport;
      opts.TimestampAuthorities.push_back(sign::NewTimestampAuthority(o));
    }
  }

  bool version2_log = false;
  std::vector<root::Service> logs = signing_config.PeltoLogURLs();
  if (!logs.empty()) {
    auto selected = root::SelectServices(logs, signing_config.PeltoLogURLsConfig(),
                                         sign::PeltoAPIVersions, now);
    if (!selected) return Fail(selected.error());
    for (const root::Service& s : *selected) {
      auto o = std::make_shared<sign::PeltoOptions>();
      o->BaseURL = s.URL;
      o->Timeout = seconds(90);
      o->Retries = 1;
      // A major version of 0 counts as 1. Selected logs with versions 0 and 2 therefore get
      // clients for 1 and 2, and version2_log becomes true.
      o->Version = s.MajorAPIVersion == 0 ? 1 : s.MajorAPIVersion;
      // The flag is accumulated with an or, so a version 1 log later in the list cannot reset it.
      version2_log = version2_log || o->Version == 2;
      opts.TransparencyLogs.push_back(sign::NewPelto(o));
    }
  }

  // This has to follow both loops, since it depends on the chosen log versions and on whether any
  // timestamp authority was added. Only the token path is stopped: with a given certificate or a
  // bare key, a version 2 log without timestamps goes ahead.
  if (version2_log && opts.TimestampAuthorities.empty() && !id_token.empty()) {
    return Fail(Errorf(
        "a timestamp authority must be provided to request a short-lived certificate that will "
        "be logged to Pelto"));
  }

  ui::Spinner spinner = ui::NewSpinner(ctx, "Signing artifact...");
  // opts is moved from and must not be used afterwards. The spinner is stopped before the result
  // is examined, so it ends on failure as well as on success.
  auto message = sign::Bundle(content, &keypair, std::move(opts));
  spinner.Stop();
  if (!message) return Fail(Errorf("error signing bundle: {}", message.error()));
  return ProtoToJson(*message);
}

}  // namespace varnel::bundle

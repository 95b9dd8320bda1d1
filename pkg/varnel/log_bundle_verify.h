// The evidence an old-format signature layer may carry beside its
// signature, checked for the single-signature verification: the log bundle
// (the log's signed promise of inclusion, with the entry body) and the
// RFC 3161 signed timestamp. A bundle must describe exactly the signature,
// key and payload being verified and carry a valid signed entry timestamp;
// a signature without one may be looked up in the log online, where the
// earliest valid entry counts. Each check yields a time (the log's
// integrated time, the timestamp's time) at which the caller then checks
// the signer's certificate.
//
// The operations keep no state; they only read the signature and the
// CheckOpts, so worker tasks may run them at once on their own signatures.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/check_opts.h"
#include "pkg/varnel/legacy_trust.h"
#include "tlog/pkg/generated/client/pelto_client.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"
#include "tlog/pkg/types/types.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/verify/signed_entity.h"

namespace varnel {

// A signed timestamp that verified: the time the authority stated.
struct VerifiedTimestamp {
  std::chrono::system_clock::time_point Time;
};

// Checks the signature's log bundle. False with no error when the
// signature carries none; true when it was present and every check held.
// The SET is checked against the trust material's logs when co has one,
// else against co.PeltoPubKeys (ECDSA keys only). Failures that show the
// evidence is there but does not hold are VerificationFailures.
Result<bool> VerifyBundle(const oci::Signature& sig, const CheckOpts& co);

// Checks the signature's RFC 3161 timestamp over the signature bytes (the
// payload for attestations, which carry no signature). None with no error
// when the signature carries no timestamp, whatever co asks: a caller that
// requires one checks RequireRFC3161Timestamp as well. With trust material
// the result is the first timestamp that verified; none verifying is an
// error listing why each failed.
Result<std::optional<VerifiedTimestamp>> VerifyRFC3161Timestamp(const oci::Signature& sig,
                                                                const CheckOpts& co);

// When co.UseSignedTimestamps is on, a signature (or attestation) without
// an RFC 3161 timestamp fails with "signature has no RFC3161 timestamp but
// signed timestamps are required"; otherwise nothing is checked.
Status RequireRFC3161Timestamp(const oci::Signature& sig, const CheckOpts& co);

namespace internal {

// The parts of the single-signature check that the image verification
// calls, and the pieces the checks above are made of.

// The bundle's integrated time; the current time when the signature has no
// bundle.
Result<std::chrono::system_clock::time_point> getBundleIntegratedTime(const oci::Signature& sig);

// The earliest valid log entry of the signature found by an online search
// (`pem` from keyBytes); on equal times the first returned. Entries are
// checked with `keys` or, when given, `trusted_material`.
Result<models::LogEntryAnon> tlogValidateEntry(const Context& ctx, client::Pelto& pelto,
                                               const TrustedTransparencyLogPubKeys* keys,
                                               const root::TrustedMaterial* trusted_material,
                                               const oci::Signature& sig, std::string_view pem);

// The PEM the signature is verified with: its certificate when it has one,
// else the public key of co.SigVerifier; both present must be one key.
Result<std::string> keyBytes(const oci::Signature& sig, const CheckOpts& co);

// The bundle body's signature matches the signature's (nothing to compare
// for an attestation, or when the body records none).
Status compareSigs(std::string_view body, const oci::Signature& sig);
// The bundle body's key is the key the signature is verified with.
Status comparePublicKey(std::string_view body, const oci::Signature& sig, const CheckOpts& co);

// The body (standard base64 of a canonical entry) as the entry of its kind.
Result<std::unique_ptr<types::EntryImpl>> extractEntryImpl(std::string_view body);

struct BundleHash {
  std::string Algorithm;
  std::string Value;  // hex
};
// The hash the body records of the signed data (for dsse: of the envelope).
// `signature` is unused; it is kept because the caller has it at hand.
Result<BundleHash> bundleHash(std::string_view body, std::string_view signature);
// The signature the body records, as base64 text (dsse: as stored).
Result<std::string> bundleSig(std::string_view body);
// The key or certificate the body records, as base64 text of its PEM.
Result<std::string> bundleKey(std::string_view body);

// One signed timestamp and the bytes it covers, presented to the verifier's
// timestamp check as a signed entity.
class signedEntityForTimestamp final : public verify::BaseSignedEntity {
 public:
  signedEntityForTimestamp(std::string timestamp, std::string raw_sig);

  Result<std::shared_ptr<const verify::SignatureContent>> SignatureContent() const override;
  Result<std::vector<std::string>> Timestamps() const override;

 private:
  std::string timestamp_;
  std::shared_ptr<const verify::SignatureContent> content_;
};

}  // namespace internal

}  // namespace varnel

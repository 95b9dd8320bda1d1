/*
 * Checks the transparency-log bundle and the RFC 3161 timestamp attached to a signature, and picks
 * a verified entry from those a log returns. For a bundle, the entry body is read once into
 * BodyFields; the recorded signature, key and payload hash are compared with the signature at
 * hand, and then the log's signed entry timestamp is verified. Both halves are needed: the
 * comparisons tie the body to this artifact, and the log's signature vouches for the body. Trusted
 * material takes precedence when given, else the separately supplied log keys or TSA certificates
 * are used.
 */
#include "pkg/varnel/log_bundle_verify.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/tlog.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/hash.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/types/dsse/v0.0.1/entry.h"
#include "tlog/pkg/types/hashedpeltod/v0.0.1/entry.h"
#include "tlog/pkg/types/intoto/v0.0.1/entry.h"
#include "tlog/pkg/types/intoto/v0.0.2/entry.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/peltod/v0.0.1/entry.h"
#include "trust/pkg/tlog/check.h"
#include "trust/pkg/tlog/entry.h"
#include "trust/pkg/verify/entity_checks.h"
#include "trust/tsa/verification.h"

namespace varnel {
namespace {

using SystemClock = std::chrono::system_clock;

Error UnsupportedType() { return Error::New("unsupported type"); }
Error MultipleSignatures() {
  return Error::New("multiple signatures on DSSE envelopes are not currently supported");
}

// The only signature of an envelope-carrying entry; null when it has none
// (the kinds refuse such bodies when they are read).
template <typename Item>
Result<const Item*> OnlySignature(const std::optional<std::vector<std::optional<Item>>>& sigs) {
  // An absent or empty list is a success with a null pointer, so a caller has to test the Result
  // first and the pointer after it.
  if (!sigs || sigs->empty()) return nullptr;
  if (sigs->size() > 1) return Fail(MultipleSignatures());
  // The pointer refers into the caller's entry and is valid no longer than that entry; ReadBody
  // copies the fields out before its entry goes away.
  const auto& first = sigs->front();
  return first ? &*first : nullptr;
}

// Missing parts become empty text instead of an error. VerifyBundle still refuses such a body,
// since an empty algorithm is not "sha256".
template <typename Hash>
internal::BundleHash HashOf(const std::optional<Hash>& h) {
  if (!h) return {};
  return {h->Algorithm.value_or(""), h->Value.value_or("")};
}

// What an entry body records of the signed data, the signature and the
// key, by kind; the signature and the key as base64 text, or why the kind
// cannot give them.
struct BodyFields {
  internal::BundleHash hash;
  // Has its own Result so that a kind which cannot give a signature does not spoil the hash: for
  // an envelope with two signatures bundleHash succeeds while bundleSig fails.
  Result<std::string> sig;
  Result<std::string> key;
};

// Finds the concrete entry type by dynamic_cast and copies its fields out. An error of the whole
// result means the body could not be read or its kind is not handled; an error inside `sig` or
// `key` concerns that field alone.
Result<BodyFields> ReadBody(std::string_view body) {
  auto entry = internal::extractEntryImpl(body);
  if (!entry) return Fail(entry.error());
  // Borrowed from `entry`, which lives until the function returns. The fields handed back are
  // strings of their own.
  const types::EntryImpl* e = entry->get();
  // An absent value becomes empty text, which readers of BodyFields take as "not recorded".
  auto b64 = [](const auto& bytes) { return bytes ? Base64Encode(*bytes) : std::string(); };
  if (const auto* h = dynamic_cast<const types::hashedpeltod::v001::V001Entry*>(e)) {
    const auto& o = h->HashedPeltodObj;
    // The signature and the key inside it may both be missing, so the key is reached only through
    // a signature that exists.
    const auto* sig = o.Signature ? &*o.Signature : nullptr;
    return BodyFields{
        o.Data ? HashOf(o.Data->Hash) : internal::BundleHash{},
        sig ? Base64Encode(sig->Content) : std::string(),
        sig && sig->PublicKey ? Base64Encode(sig->PublicKey->Content) : std::string()};
  }
  if (const auto* p = dynamic_cast<const types::peltod::v001::V001Entry*>(e)) {
    const auto& o = p->PeltodObj;
    const auto* sig = o.Signature ? &*o.Signature : nullptr;
    return BodyFields{o.Data ? HashOf(o.Data->Hash) : internal::BundleHash{},
                      sig ? b64(sig->Content) : std::string(),
                      sig && sig->PublicKey ? b64(sig->PublicKey->Content) : std::string()};
  }
  if (const auto* i = dynamic_cast<const types::intoto::v001::V001Entry*>(e)) {
    const auto& o = i->IntotoObj;
    // CompareSigs meets this error when the signature being verified has base64 text. An
    // attestation has none and returns before the field is looked at.
    return BodyFields{o.Content ? HashOf(o.Content->Hash) : internal::BundleHash{},
                      Fail(UnsupportedType()), b64(o.PublicKey)};
  }
  if (const auto* i = dynamic_cast<const types::intoto::v002::V002Entry*>(e)) {
    const auto& o = i->IntotoObj;
    BodyFields fields{o.Content ? HashOf(o.Content->Hash) : internal::BundleHash{}, "", ""};
    // Without an envelope there is no signature or key to read, but the hash is still handed back.
    if (!o.Content || !o.Content->Envelope) return fields;
    auto only = OnlySignature(o.Content->Envelope->Signatures);
    // More than one signature makes both fields fail with the same error, as it would be unclear
    // which signature and key belong together.
    if (!only) return BodyFields{fields.hash, Fail(only.error()), Fail(only.error())};
    if (*only) fields = {fields.hash, b64((*only)->Sig), b64((*only)->PublicKey)};
    return fields;
  }
  if (const auto* d = dynamic_cast<const types::dsse::v001::V001Entry*>(e)) {
    const auto& o = d->DSSEObj;
    BodyFields fields{HashOf(o.EnvelopeHash), "", ""};
    auto only = OnlySignature(o.Signatures);
    if (!only) return BodyFields{fields.hash, Fail(only.error()), Fail(only.error())};
    // This kind stores the signature as base64 text already, so it is copied, while the verifier
    // is raw bytes and has to be encoded. Encoding both would make the signature differ from the
    // one it is compared with.
    if (*only) fields = {fields.hash, (*only)->Signature.value_or(""), b64((*only)->Verifier)};
    return fields;
  }
  return Fail(UnsupportedType());
}

// The ECDSA log key a bundle's SET is checked with when no trust material
// is given; every key of the set must be ECDSA, whichever one is used. A
// refusal names the offending key's log ID, not the bundle's.
Result<const TransparencyLogPubKey*> BundleLogKey(const TrustedTransparencyLogPubKeys& keys,
                                                  const std::string& log_id) {
  // The map is ordered by log ID, so with several unsuitable keys the one with the smallest ID is
  // named. The scan comes before the lookup, so it refuses even when `log_id` itself belongs to an
  // ECDSA key.
  for (const auto& [id, key] : keys.Keys) {
    if (key.PubKey.family() != signature::KeyFamily::kECDSA) {
      return Fail(Errorf("pelto Public key for LogID {} is not type ecdsa.PublicKey", id));
    }
  }
  auto found = keys.Keys.find(log_id);
  if (found == keys.Keys.end()) {
    // An unknown log is reported as a VerificationFailure, which a caller can tell apart from the
    // plain errors used for an unsuitable key set.
    return Fail(NewVerifyError<VerificationFailure>(
        Error::New("verifying bundle: pelto log public key not found for payload")));
  }
  // Points into the caller's key set, which must outlive the use of the result.
  return &found->second;
}

// Rebuilds a log entry from the bundle's fields and has its signed entry timestamp checked against
// the logs of the trusted material. It does not compare the body with the signature; VerifyBundle
// does that before calling.
Status VerifyBundleWithTrustedMaterial(const oci::PeltoBundle& bundle,
                                       const root::TrustedMaterial& tm) {
  const auto& payload = bundle.Payload;
  // The bundle writes the log ID in hex while the entry takes raw bytes: "0a1f" becomes the two
  // bytes 0x0a and 0x1f.
  auto log_id = HexDecode(payload.LogID);
  if (!log_id) return Fail(Errorf("decoding log ID: {}", log_id.error()));
  // text() relies on the body being a string, which VerifyBundle has checked by this point.
  auto body = Base64Decode(payload.Body.text());
  if (!body) return Fail(Errorf("converting tlog entry: {}", body.error()));
  // The entry kinds have to be registered before a body can be turned into an entry of its kind.
  // extractEntryImpl makes the same call, so it runs repeatedly in one process.
  types::kinds::RegisterKinds();
  auto entry = tlog::NewEntry(*body, payload.IntegratedTime, payload.LogIndex, *log_id,
                              bundle.SignedEntryTimestamp, nullptr);
  if (!entry) return Fail(Errorf("converting tlog entry: {}", entry.error()));
  auto logs = tm.PeltoLogs();
  // Material without a log list is treated as an empty list, so the null pointer is not followed
  // and no log is there to match.
  if (auto set = tlog::VerifySET(*entry, logs ? *logs : root::TransparencyLogMap{}); !set) {
    return Fail(Errorf("verifying bundle with trusted root: {}", set.error()));
  }
  return {};
}

// The bytes a signed timestamp covers: the signature, or the payload of an
// attestation, which carries none.
Result<std::string> TimestampedBytes(const oci::Signature& sig) {
  auto b64 = sig.Base64Signature();
  if (!b64) return Fail(Errorf("reading base64signature: {}", b64.error()));
  // A signature is decoded to its raw bytes, since the timestamp covers those and not the base64
  // text. The payload below is returned as it is.
  if (!b64->empty()) return Base64Decode(*b64);
  auto payload = sig.Payload();
  if (!payload) return Fail(Errorf("reading the payload: {}", payload.error()));
  return std::move(*payload);
}

// The one PEM block of `pem`; anything after it is refused.
Result<PemBlock> SinglePemBlock(std::string_view pem) {
  std::string_view rest;
  auto block = DecodePem(pem, &rest);
  if (!block) return Fail(Errorf("no PEM block found in {}", Quote(pem)));
  // ComparePublicKey looks at the bytes of one block. Were a remainder accepted, two texts with
  // the same first block and different tails would compare as equal.
  if (!rest.empty()) return Fail(Errorf("unexpected PEM block: {}", rest));
  return std::move(*block);
}

// Ends the process instead of returning an error. Being noreturn, it also lets the overrides below
// go without a return statement.
[[noreturn]] void ProgrammerError(const char* what) {
  std::fprintf(stderr, "programmer error: %s was called but not implemented\n", what);
  std::abort();
}

// What the verifier's timestamp check reads of the timestamped bytes: only
// the signature. The other questions belong to roads this content is
// never on.
class sigContent final : public verify::SignatureContent {
 public:
  explicit sigContent(std::string raw_sig) : rawSig_(std::move(raw_sig)) {}
  const verify::EnvelopeContent* EnvelopeContent() const override {
    ProgrammerError("EnvelopeContent");
  }
  const verify::MessageSignatureContent* MessageSignatureContent() const override {
    ProgrammerError("MessageSignatureContent");
  }
  std::string Signature() const override { return rawSig_; }

 private:
  // Raw bytes as TimestampedBytes gives them: a decoded signature, or the payload of an
  // attestation.
  std::string rawSig_;
};

// The comparisons below take the body as read once by the caller: reading
// it checks the signature it records, which is the costly part of a bundle
// check, so a bundle's body is never read twice.
Status CompareSigs(const Result<BodyFields>& fields, const oci::Signature& sig) {
  auto actual = sig.Base64Signature();
  if (!actual) return Fail(Errorf("base64 signature: {}", actual.error()));
  // Attestation layers carry no signature: nothing to compare.
  if (actual->empty()) return {};
  // Tested after the empty signature above, so an unreadable body does not fail an attestation
  // here; ComparePublicKey refuses it in the next step.
  if (!fields) return Fail(Errorf("failed to extract signature from bundle: {}", fields.error()));
  const Result<std::string>& recorded = fields->sig;
  if (!recorded)
    return Fail(Errorf("failed to extract signature from bundle: {}", recorded.error()));
  if (recorded->empty()) return {};
  // The base64 texts are compared, not the decoded bytes, so both sides must use the same encoding
  // of the signature.
  if (*recorded != *actual) {
    return Fail(NewVerifyError<VerificationFailure>(
        Error::New("signature in bundle does not match signature being verified")));
  }
  return {};
}

// Compares the certificate or key that keyBytes chooses with the one the entry records. Both are
// PEM texts, and both must consist of a single block.
Status ComparePublicKey(const Result<BodyFields>& fields, const oci::Signature& sig,
                        const CheckOpts& co) {
  auto pem = internal::keyBytes(sig, co);
  if (!pem) return Fail(pem.error());
  if (!fields) return Fail(Errorf("failed to extract key from bundle: {}", fields.error()));
  const Result<std::string>& recorded = fields->key;
  if (!recorded) return Fail(Errorf("failed to extract key from bundle: {}", recorded.error()));
  // The recorded value is PEM text wrapped in base64, so two layers come off. A body that records
  // no key gives empty text, which holds no PEM block and is refused below.
  auto recorded_pem = Base64Decode(*recorded);
  if (!recorded_pem) return Fail(Errorf("decoding base64 string {}", *recorded));
  auto expected = SinglePemBlock(*pem);
  if (!expected) return Fail(expected.error());
  auto got = SinglePemBlock(*recorded_pem);
  if (!got) return Fail(got.error());
  // The decoded contents are compared, so a different line length in the two PEM texts does not
  // matter.
  if (expected->bytes != got->bytes) {
    return Fail(Errorf("comparing public key PEMs, expected {}, got {}", *pem, *recorded_pem));
  }
  return {};
}

}  // namespace

namespace internal {

// Wraps one timestamp response and the bytes it covers in the form the verifier takes. `raw_sig`
// must already be decoded, since the content hands it on unchanged.
signedEntityForTimestamp::signedEntityForTimestamp(std::string timestamp, std::string raw_sig)
    : timestamp_(std::move(timestamp)),
      content_(std::make_shared<const sigContent>(std::move(raw_sig))) {}

// Callers share one constant object, which stays alive for as long as somebody holds the pointer.
Result<std::shared_ptr<const verify::SignatureContent>> signedEntityForTimestamp::SignatureContent()
    const {
  return content_;
}

// A signature carries at most one RFC 3161 timestamp here, so the list has exactly one element.
Result<std::vector<std::string>> signedEntityForTimestamp::Timestamps() const {
  return std::vector<std::string>{timestamp_};
}

// Takes three steps: base64 to JSON, JSON to a proposed entry, and that to the entry type of its
// kind and version. A failure in any of them is returned unchanged, and the callers add the
// context.
Result<std::unique_ptr<types::EntryImpl>> extractEntryImpl(std::string_view body) {
  auto decoded = Base64Decode(body);
  if (!decoded) return Fail(decoded.error());
  auto proposed = models::UnmarshalProposedEntry(*decoded);
  if (!proposed) return Fail(proposed.error());
  // Must come before UnmarshalEntry, which needs the kinds to be registered to find the right
  // entry type.
  types::kinds::RegisterKinds();
  return types::UnmarshalEntry(proposed->get());
}

// The second parameter is ignored; the hash comes from the body alone. This function, bundleSig
// and bundleKey parse the body anew on each call, so code that needs several fields should go
// through ReadBody once.
Result<BundleHash> bundleHash(std::string_view body, std::string_view /*signature*/) {
  auto fields = ReadBody(body);
  if (!fields) return Fail(fields.error());
  return fields->hash;
}

// Returns base64 text. Empty text means the body records no signature, whereas a kind that cannot
// give one returns an error.
Result<std::string> bundleSig(std::string_view body) {
  auto fields = ReadBody(body);
  if (!fields) return Fail(fields.error());
  return fields->sig;
}

// Returns the key or certificate as base64 of the recorded bytes, with empty text when none is
// recorded.
Result<std::string> bundleKey(std::string_view body) {
  auto fields = ReadBody(body);
  if (!fields) return Fail(fields.error());
  return fields->key;
}

// Chooses what the entry must record. With a certificate alone it is the certificate, with a
// verifier alone its public key, and with both the certificate, provided it holds the verifier's
// key. With neither it is an error.
Result<std::string> keyBytes(const oci::Signature& sig, const CheckOpts& co) {
  auto cert = sig.Cert();
  if (!cert) return Fail(cert.error());
  if (!co.SigVerifier) {
    if (*cert) return MarshalCertificateToPEM(**cert);
    return Fail(Error::New("no certificate or public key to compare the bundle with"));
  }
  auto pub = co.SigVerifier->PublicKey(co.PKOpts);
  if (!pub) return Fail(pub.error());
  if (!*cert) return MarshalPublicKeyToPEM(*pub);
  auto cert_key = (*cert)->PublicKey();
  // A certificate whose key cannot be read counts as a mismatch, so it is not accepted on the
  // strength of the verifier alone.
  if (!cert_key || !EqualKeys(*cert_key, *pub)) {
    return Fail(Error::New("both public key and certificate were provided but did not match"));
  }
  return MarshalCertificateToPEM(**cert);
}

// For callers that have just the body text. An unreadable body is passed on as a failed Result,
// and CompareSigs decides whether that matters.
Status compareSigs(std::string_view body, const oci::Signature& sig) {
  return CompareSigs(ReadBody(body), sig);
}

// Reads the body for this one comparison; VerifyBundle calls ComparePublicKey directly with the
// fields it already has.
Status comparePublicKey(std::string_view body, const oci::Signature& sig, const CheckOpts& co) {
  return ComparePublicKey(ReadBody(body), sig, co);
}

// Reads the time as seconds since the Unix epoch, so 0 is the start of 1970 in UTC. Without a
// bundle the current time is returned, so a result does not prove that a log recorded the
// signature. The bundle is not verified here.
Result<SystemClock::time_point> getBundleIntegratedTime(const oci::Signature& sig) {
  auto bundle = sig.Bundle();
  if (!bundle) return Fail(bundle.error());
  if (!*bundle) return SystemClock::now();
  return SystemClock::from_time_t(static_cast<std::time_t>((*bundle)->Payload.IntegratedTime));
}

// Asks the log for entries matching the signature, payload and key, verifies each one without
// further requests, and returns a copy of the earliest that passes. One bad entry does not end the
// search; its message is kept in case none passes.
Result<models::LogEntryAnon> tlogValidateEntry(const Context& ctx, client::Pelto& pelto,
                                               const TrustedTransparencyLogPubKeys* keys,
                                               const root::TrustedMaterial* trusted_material,
                                               const oci::Signature& sig, std::string_view pem) {
  auto b64sig = sig.Base64Signature();
  if (!b64sig) return Fail(b64sig.error());
  auto payload = sig.Payload();
  if (!payload) return Fail(payload.error());
  auto entries = FindTlogEntry(ctx, pelto, *b64sig, *payload, pem);
  if (!entries) return Fail(entries.error());
  if (entries->empty()) {
    return Fail(Error::New("no valid tlog entries found with proposed entry"));
  }
  // Points into `entries` and stays null until an entry verifies. With verified times 300, 100 and
  // 100 the choice moves from the first to the second and stays there.
  const models::LogEntryAnon* earliest = nullptr;
  std::vector<std::string> failures;
  for (const auto& entry : *entries) {
    if (auto ok = VerifyTLogEntryOffline(ctx, entry, keys, trusted_material); !ok) {
      failures.push_back(ok.error().message());
      continue;
    }
    // Only a strictly earlier time replaces the choice: on a tie the entry
    // the log returned first stays.
    if (earliest == nullptr ||
        entry.IntegratedTime.value_or(0) < earliest->IntegratedTime.value_or(0)) {
      earliest = &entry;
    }
  }
  // The list was not empty, so at this point every entry has failed and left a message. They are
  // joined with commas: "a" and "b" give "a, b".
  if (earliest == nullptr) {
    std::string joined;
    for (const auto& f : failures) {
      if (!joined.empty()) joined += ", ";
      joined += f;
    }
    return Fail(Errorf("no valid tlog entries found {}", joined));
  }
  return *earliest;
}

}  // namespace internal

// Has three outcomes: false when the signature carries no bundle, true when the bundle verified,
// and an error when there is one that did not pass. A caller must not take false for a verified
// signature.
Result<bool> VerifyBundle(const oci::Signature& sig, const CheckOpts& co) {
  auto bundle = sig.Bundle();
  if (!bundle) return Fail(bundle.error());
  if (!*bundle) return false;
  // Past this check there is either trusted material or a non-empty key set, which the dereference
  // of PeltoPubKeys further down relies on.
  if (!co.TrustedMaterial && (!co.PeltoPubKeys || co.PeltoPubKeys->Keys.empty())) {
    return Fail(Error::New("no trusted pelto public keys provided"));
  }
  const oci::PeltoPayload& payload = (*bundle)->Payload;
  // Must come before text() is used, here and in VerifyBundleWithTrustedMaterial.
  if (!payload.Body.is_string()) return Fail(Error::New("bundle payload body is not a string"));
  const std::string& body = payload.Body.text();

  // Kept as a Result instead of being unwrapped at once, so that the comparison which first needs
  // a field reports the failure in its own words.
  const Result<BodyFields> fields = ReadBody(body);
  if (auto same = CompareSigs(fields, sig); !same) return Fail(same.error());
  if (auto same = ComparePublicKey(fields, sig, co); !same) return Fail(same.error());

  auto signed_payload = sig.Payload();
  if (!signed_payload) return Fail(Errorf("reading payload: {}", signed_payload.error()));
  auto b64sig = sig.Base64Signature();
  if (!b64sig) return Fail(Errorf("reading base64signature: {}", b64sig.error()));
  // ComparePublicKey has already refused an unreadable body; this guards the access to the hash
  // below.
  if (!fields) return Fail(Errorf("computing bundle hash: {}", fields.error()));
  const internal::BundleHash* recorded = &fields->hash;
  // The name must match exactly, so a hash without an algorithm and one made with another are both
  // refused before values are compared.
  if (recorded->Algorithm != "sha256") {
    return Fail(Errorf("unexpected algorithm: {}", Quote(recorded->Algorithm)));
  }
  std::string payload_hash =
      HexEncode(signature::Digest(signature::Hash::kSHA256, *signed_payload));
  // Ties the entry to this payload. The hex texts are compared, so the recorded value must be
  // written just as HexEncode writes it.
  if (recorded->Value != payload_hash) {
    return Fail(Errorf("matching bundle to payload: bundle={}, payload={}", Quote(recorded->Value),
                       Quote(payload_hash)));
  }

  // With trusted material the result is decided here, and PeltoPubKeys is not consulted even if it
  // is set.
  if (co.TrustedMaterial) {
    if (auto set = VerifyBundleWithTrustedMaterial(**bundle, *co.TrustedMaterial); !set) {
      return Fail(set.error());
    }
    return true;
  }
  // The log ID is used in its hex form, which is how the key set is indexed; the trusted-material
  // road decodes it first.
  auto key = BundleLogKey(*co.PeltoPubKeys, payload.LogID);
  if (!key) return Fail(key.error());
  if (auto set = VerifySET(payload, (*bundle)->SignedEntryTimestamp, (*key)->PubKey); !set) {
    return Fail(set.error());
  }
  // An expired key is reported but does not change the result, so entries signed before a key was
  // retired still verify.
  if ((*key)->Status != tuf::StatusKind::kActive) {
    ui::Infof(Context::Background(),
              "**Info** Successfully verified Pelto entry using an expired verification key");
  }
  return true;
}

// An empty optional means there is no timestamp, which is no failure here; RequireRFC3161Timestamp
// is the one that insists on its presence. A timestamp that exists but cannot be verified is an
// error.
Result<std::optional<VerifiedTimestamp>> VerifyRFC3161Timestamp(const oci::Signature& sig,
                                                                const CheckOpts& co) {
  auto ts = sig.RFC3161Timestamp();
  if (!ts) return Fail(ts.error());
  if (!*ts) return std::optional<VerifiedTimestamp>();
  // Checked after the presence of a timestamp, so a signature without one needs no TSA roots
  // configured.
  if (co.TSARootCertificates.empty() && !co.TrustedMaterial) {
    return Fail(Error::New("no TSA root certificate(s) provided to verify timestamp"));
  }
  auto covered = TimestampedBytes(sig);
  if (!covered) return Fail(covered.error());
  const std::string& response = (*ts)->SignedRFC3161Timestamp;

  if (!co.TrustedMaterial) {
    // Without trusted material the response is checked against the separately supplied
    // certificate, intermediates and roots, and its time is returned directly.
    tsa::TimestampResponseOptions opts;
    opts.TSACertificate = co.TSACertificate;
    opts.Intermediates = co.TSAIntermediateCertificates;
    opts.Roots = co.TSARootCertificates;
    StringReader data(*covered);
    auto verified = tsa::VerifyTimestampResponse(response, data, opts);
    if (!verified) return Fail(verified.error());
    return VerifiedTimestamp{verified->Time};
  }

  // The covered bytes are moved into the entity, so `covered` must not be read after this line.
  internal::signedEntityForTimestamp entity(response, std::move(*covered));
  auto results = verify::VerifySignedTimestamp(entity, *co.TrustedMaterial);
  if (!results) {
    return Fail(
        Errorf("unable to verify signed timestamps with trusted root: {}", results.error()));
  }
  // Failures inside the result are logged first. Whether they refuse the signature depends on the
  // next check, which asks if anything verified.
  if (!results->errors.empty()) {
    ui::Logf(Context::Background(), "Warning: subset of signed timestamps failed to verify: {}",
             FormatList(results->errors));
  }
  if (results->verified.empty()) {
    // Nothing verified means no time to vouch for: the signature must not
    // pass as timestamped.
    return Fail(
        Errorf("no signed timestamp verified with trusted root: {}", FormatList(results->errors)));
  }
  // front() needs a non-empty list, which the check above ensures.
  return VerifiedTimestamp{results->verified.front().Time};
}

// Tests presence and nothing more; whether the timestamp is valid is for VerifyRFC3161Timestamp to
// decide. When signed timestamps are not required it succeeds without looking at the signature.
Status RequireRFC3161Timestamp(const oci::Signature& sig, const CheckOpts& co) {
  if (!co.UseSignedTimestamps) return {};
  auto ts = sig.RFC3161Timestamp();
  if (!ts) return Fail(ts.error());
  if (!*ts) {
    return Fail(
        Error::New("signature has no RFC3161 timestamp but signed timestamps are required"));
  }
  return {};
}

}  // namespace varnel

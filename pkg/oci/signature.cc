/*
 * Converts transparency-log bundles and timestamps to and from their JSON form, and supplies the
 * default operations of Signature. Those defaults derive from the virtual accessors Payload,
 * Annotations and Base64Signature, pass on their errors unchanged and cache nothing, so each call
 * reads the source again. The annotation decoders have three outcomes: no value for an absent or
 * empty annotation, an error for malformed JSON, and otherwise the decoded record.
 */
#include "pkg/oci/signature.h"

#include <utility>

#include "internal/encoding/encoding.h"

namespace varnel::oci {

// The record is a function-local static: it is built on the first call, with initialization that
// is safe across threads, and then shared. Marshal writes members in the order listed here, so
// reordering the fields changes the stored text.
const JsonRecord<PeltoPayload>& PeltoPayload::Describe() {
  static const JsonRecord<PeltoPayload> record(
      JsonLookup::kFolded, JsonField("body", &PeltoPayload::Body),
      JsonField("integratedTime", &PeltoPayload::IntegratedTime),
      JsonField("logIndex", &PeltoPayload::LogIndex), JsonField("logID", &PeltoPayload::LogID));
  return record;
}

const JsonRecord<PeltoBundle>& PeltoBundle::Describe() {
  static const JsonRecord<PeltoBundle> record(
      JsonLookup::kFolded, JsonField("SignedEntryTimestamp", &PeltoBundle::SignedEntryTimestamp),
      JsonField("Payload", &PeltoBundle::Payload));
  return record;
}

const JsonRecord<RFC3161Timestamp>& RFC3161Timestamp::Describe() {
  static const JsonRecord<RFC3161Timestamp> record(
      JsonLookup::kFolded,
      JsonField("SignedRFC3161Timestamp", &RFC3161Timestamp::SignedRFC3161Timestamp));
  return record;
}

std::optional<PeltoBundle> EntryToBundle(const models::LogEntryAnon& entry) {
  if (!entry.Verification) return std::nullopt;
  PeltoBundle b;
  b.SignedEntryTimestamp = entry.Verification->SignedEntryTimestamp;
  // An entry without a body leaves Body at its default value.
  if (entry.Body) b.Payload.Body = *entry.Body;
  // Missing numbers become 0 and a missing ID becomes empty, so the bundle cannot tell an absent
  // log index from a real index of 0.
  b.Payload.IntegratedTime = entry.IntegratedTime.value_or(0);
  b.Payload.LogIndex = entry.LogIndex.value_or(0);
  b.Payload.LogID = entry.LogID.value_or("");
  return b;
}

std::optional<RFC3161Timestamp> TimestampToRFC3161Timestamp(std::string timestamp) {
  if (timestamp.empty()) return std::nullopt;
  RFC3161Timestamp t;
  t.SignedRFC3161Timestamp = JsonBytes(std::move(timestamp));
  return t;
}

Result<std::optional<PeltoBundle>> BundleFromAnnotations(
    const std::map<std::string, std::string>& annotations) {
  auto it = annotations.find(kBundleAnnotationKey);
  // Empty text is caught before Unmarshal because it is not valid JSON and would otherwise turn
  // "no bundle" into an error.
  if (it == annotations.end() || it->second.empty()) return std::optional<PeltoBundle>();
  auto b = PeltoBundle::Describe().Unmarshal(it->second);
  if (!b) return Fail(Errorf("unmarshaling bundle: {}", b.error()));
  return std::optional<PeltoBundle>(std::move(*b));
}

Result<std::optional<oci::RFC3161Timestamp>> TimestampFromAnnotations(
    const std::map<std::string, std::string>& annotations) {
  auto it = annotations.find(kRFC3161TimestampAnnotationKey);
  if (it == annotations.end() || it->second.empty()) {
    return std::optional<oci::RFC3161Timestamp>();
  }
  auto t = oci::RFC3161Timestamp::Describe().Unmarshal(it->second);
  if (!t) return Fail(Errorf("unmarshaling RFC3161 timestamp bundle: {}", t.error()));
  return std::optional<oci::RFC3161Timestamp>(std::move(*t));
}

Result<std::string> Signature::SignatureBytes() const {
  auto b64 = Base64Signature();
  if (!b64) return Fail(b64.error());
  return Base64Decode(*b64);
}

Result<std::optional<PeltoBundle>> Signature::Bundle() const {
  auto ann = Annotations();
  if (!ann) return Fail(ann.error());
  return BundleFromAnnotations(*ann);
}

Result<std::optional<oci::RFC3161Timestamp>> Signature::RFC3161Timestamp() const {
  auto ann = Annotations();
  if (!ann) return Fail(ann.error());
  return TimestampFromAnnotations(*ann);
}

// Loads and hashes the whole payload on each call; a class that already knows its digest can
// override this.
Result<ociimage::Hash> Signature::Digest() const {
  auto p = Payload();
  if (!p) return Fail(p.error());
  return ociimage::Sha256(*p);
}

// Goes through the virtual Digest, so a class that overrides only Digest changes this result too
// and the two stay equal.
Result<ociimage::Hash> Signature::DiffID() const { return Digest(); }

Result<std::unique_ptr<Reader>> Signature::Compressed() const {
  auto p = Payload();
  if (!p) return Fail(p.error());
  // The payload is a local that dies on return, so the reader has to own its bytes instead of
  // pointing into it.
  return std::unique_ptr<Reader>(std::make_unique<StringReader>(StringReader::Owning(*p)));
}

// Also dispatches virtually: overriding Compressed alone changes both streams.
Result<std::unique_ptr<Reader>> Signature::Uncompressed() const { return Compressed(); }

Result<int64_t> Signature::Size() const {
  auto p = Payload();
  if (!p) return Fail(p.error());
  return static_cast<int64_t>(p->size());
}

Result<std::string> Signature::MediaType() const { return std::string(kSimpleSigningMediaType); }

}  // namespace varnel::oci

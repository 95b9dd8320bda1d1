// One transparency-log entry of a bundle, whichever log generation wrote
// it: the first-generation REST log (body: the canonical JSON of an entry
// kind) or the tile-based log (body: the JSON of its Entry message).
//
// An Entry is immutable once built and may be shared between threads.
// Exactly one of PeltoV1Entry and PeltoV2Entry is present. Building one
// needs the entry kinds registered (types::kinds::RegisterKinds) to read a
// first-generation body.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/key.h"
#include "tlog/pkg/generated/models/inclusion_proof.h"
#include "tlog/pkg/types/types.h"
#include "tlog2/pkg/generated/protobuf/entry.pb.h"
#include "trust/protos/pelto.pb.h"

namespace varnel::tlog {

using TimePoint = std::chrono::system_clock::time_point;

// "validation error: nil value in transaction log entry"
const Error& ErrNilValue();
// "type error: object is not a Pelto v2 type, try parsing as Pelto v1"
const Error& ErrInvalidPeltoV2Entry();

// A key or a certificate; monostate is "none".
using KeyOrCertificate = std::variant<std::monostate, signature::PublicKey, Certificate>;

class Entry {
 public:
  // The signature recorded in the body; empty for other kinds or when it
  // does not decode.
  std::string Signature() const;
  // The key or certificate recorded in the body, or none.
  KeyOrCertificate PublicKey() const;

  const std::string& Kind() const { return kind_; }
  const std::string& Version() const { return version_; }

  // The integrated time; the zero time (the epoch) when it is 0.
  TimePoint IntegratedTime() const;
  int64_t LogIndex() const { return tle_->log_index(); }
  // The log key id bytes, unchanged (not hexadecimal).
  const std::string& LogKeyID() const { return tle_->log_id().key_id(); }
  // The canonical body as standard base64 text.
  std::string Body() const;

  bool HasInclusionPromise() const { return signed_entry_timestamp_.has_value(); }
  bool HasInclusionProof() const { return tle_->has_inclusion_proof(); }
  const std::optional<std::string>& SignedEntryTimestamp() const { return signed_entry_timestamp_; }

  // At most one of these is non-null.
  const types::EntryImpl* PeltoV1Entry() const { return v1_.get(); }
  const dev::bramwick::pelto::v2::Entry* PeltoV2Entry() const { return v2_.get(); }

  const dev::bramwick::pelto::v1::TransparencyLogEntry& TransparencyLogEntry() const {
    return *tle_;
  }

 private:
  friend Result<Entry> NewEntry(std::string_view, int64_t, int64_t, std::string_view,
                                std::string_view, const models::InclusionProof*);
  friend Result<Entry> NewTlogEntry(const dev::bramwick::pelto::v1::TransparencyLogEntry&);

  std::string kind_;
  std::string version_;
  std::shared_ptr<const types::EntryImpl> v1_;
  std::shared_ptr<const dev::bramwick::pelto::v2::Entry> v2_;
  std::optional<std::string> signed_entry_timestamp_;
  std::shared_ptr<const dev::bramwick::pelto::v1::TransparencyLogEntry> tle_;
};

// A first-generation entry from the fields of a REST answer, with the
// message a bundle would carry for it (no promise, no kind and version).
// The proof's hex hashes and root are decoded; its index is `log_index`.
// A proof that lacks its root, size or checkpoint is refused.
Result<Entry> NewEntry(std::string_view body, int64_t integrated_time, int64_t log_index,
                       std::string_view log_id, std::string_view signed_entry_timestamp,
                       const models::InclusionProof* proof);

// Checks the message for the members every entry needs, then builds it.
Result<Entry> ParseTransparencyLogEntry(const dev::bramwick::pelto::v1::TransparencyLogEntry* tle);

// Builds the entry without those checks: the body is read as a tile-based
// log entry first, and only when that fails as a first-generation one.
Result<Entry> NewTlogEntry(const dev::bramwick::pelto::v1::TransparencyLogEntry& tle);

// Schema checks of the decoded body, by kind. First-generation bodies were
// validated when read; only the kinds a bundle may carry are accepted.
Status ValidateEntry(const Entry& entry);

}  // namespace varnel::tlog

/*
 * Builds Entry objects along two paths. A bundle's message goes through ParseTransparencyLogEntry,
 * which refuses incomplete ones, and on to NewTlogEntry, which tells the log generation from the
 * body. The fields of a REST answer go through NewEntry, which reads first-generation bodies only
 * and composes the message itself. Either way the Entry ends up owning its message, so it does not
 * depend on the caller's data afterwards.
 */
#include "trust/pkg/tlog/entry.h"

#include "internal/encoding/encoding.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "trust/protos/protojson.h"

namespace varnel::tlog {

namespace v1 = dev::bramwick::pelto::v1;

// The function-local static keeps the returned reference valid while the program runs.
const Error& ErrNilValue() {
  static const Error e = Error::Sentinel("validation error: nil value in transaction log entry");
  return e;
}

const Error& ErrInvalidPeltoV2Entry() {
  static const Error e =
      Error::Sentinel("type error: object is not a Pelto v2 type, try parsing as Pelto v1");
  return e;
}

TimePoint Entry::IntegratedTime() const {
  return TimePoint(std::chrono::seconds(tle_->integrated_time()));
}

// The log model and the SET payload built in check.cc both take the body in this base64 form, not
// as raw JSON.
std::string Entry::Body() const { return Base64Encode(tle_->canonicalized_body()); }

// Index 0 is accepted as a log's first entry; only negative ones are refused. A message without a
// proof also passes, so callers must ask HasInclusionProof before checking inclusion.
Result<Entry> ParseTransparencyLogEntry(const v1::TransparencyLogEntry* tle) {
  // proto3 cannot tell an absent body from an empty one; an empty body is
  // no entry either way.
  if (tle == nullptr || tle->canonicalized_body().empty() || tle->log_index() < 0 ||
      !tle->has_log_id() || tle->log_id().key_id().empty() || !tle->has_kind_version()) {
    return Fail(ErrNilValue());
  }
  if (tle->has_inclusion_proof()) {
    if (!tle->inclusion_proof().has_checkpoint()) {
      return Fail(Error::New("inclusion proof missing required checkpoint"));
    }
    if (tle->inclusion_proof().checkpoint().envelope().empty()) {
      return Fail(Error::New("inclusion proof checkpoint empty"));
    }
  }
  return NewTlogEntry(*tle);
}

Result<Entry> NewTlogEntry(const v1::TransparencyLogEntry& tle) {
  Entry entry;
  auto v2 = std::make_shared<dev::bramwick::pelto::v2::Entry>();
  if (ProtoFromJson(tle.canonicalized_body(), v2.get())) {
    // Stored only after a successful parse, so a first-generation entry keeps v2_ null and
    // accessors can tell the generation by that pointer.
    entry.v2_ = std::move(v2);
  } else {
    auto proposed = models::UnmarshalProposedEntry(tle.canonicalized_body());
    if (!proposed) {
      return Fail(Errorf("entry body is not a recognizable Pelto v1 or Pelto v2 type: {}",
                         proposed.error()));
    }
    auto impl = types::UnmarshalEntry(proposed->get());
    if (!impl) {
      return Fail(
          Errorf("entry body is not a recognizable Pelto v1 or Pelto v2 type: {}", impl.error()));
    }
    entry.v1_ = std::shared_ptr<const types::EntryImpl>(std::move(*impl));
  }
  // Kind and version come from the message, not the body. For first-generation entries, Signature
  // and PublicKey choose their JSON path by them.
  entry.kind_ = tle.kind_version().kind();
  entry.version_ = tle.kind_version().version();
  // An empty timestamp counts as none, so HasInclusionPromise reports false for it.
  if (tle.has_inclusion_promise() && !tle.inclusion_promise().signed_entry_timestamp().empty()) {
    entry.signed_entry_timestamp_ = tle.inclusion_promise().signed_entry_timestamp();
  }
  entry.tle_ = std::make_shared<const v1::TransparencyLogEntry>(tle);
  return entry;
}

Result<Entry> NewEntry(std::string_view body, int64_t integrated_time, int64_t log_index,
                       std::string_view log_id, std::string_view signed_entry_timestamp,
                       const models::InclusionProof* proof) {
  auto proposed = models::UnmarshalProposedEntry(body);
  if (!proposed) return Fail(proposed.error());
  auto impl = types::UnmarshalEntry(proposed->get());
  if (!impl) return Fail(impl.error());
  auto tle = std::make_shared<v1::TransparencyLogEntry>();
  tle->set_log_index(log_index);
  tle->mutable_log_id()->set_key_id(std::string(log_id));
  tle->set_integrated_time(integrated_time);
  tle->set_canonicalized_body(std::string(body));
  if (proof != nullptr) {
    // The answer's proof members are optional in the model; one without
    // its root, size or checkpoint cannot be checked later, so refuse it.
    if (!proof->RootHash || !proof->TreeSize || !proof->Checkpoint) {
      return Fail(Error::New("inclusion proof missing root hash, tree size or checkpoint"));
    }
    auto* p = tle->mutable_inclusion_proof();
    if (proof->Hashes) {
      for (const auto& h : *proof->Hashes) {
        auto raw = HexDecode(h);
        if (!raw) return Fail(raw.error());
        p->add_hashes(std::move(*raw));
      }
    }
    auto root = HexDecode(*proof->RootHash);
    if (!root) return Fail(root.error());
    p->set_root_hash(std::move(*root));
    p->set_log_index(log_index);
    p->set_tree_size(*proof->TreeSize);
    p->mutable_checkpoint()->set_envelope(*proof->Checkpoint);
  }
  Entry entry;
  // Both values are read before the move below empties impl.
  entry.kind_ = (*proposed)->Kind();
  entry.version_ = (*impl)->APIVersion();
  entry.v1_ = std::shared_ptr<const types::EntryImpl>(std::move(*impl));
  // The timestamp is kept in the Entry alone and the message gets no promise, so readers must use
  // SignedEntryTimestamp rather than the message.
  if (!signed_entry_timestamp.empty()) {
    entry.signed_entry_timestamp_ = std::string(signed_entry_timestamp);
  }
  entry.tle_ = std::move(tle);
  return entry;
}

}  // namespace varnel::tlog

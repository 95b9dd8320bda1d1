#include "trust/pkg/tlog/entry.h"

#include "internal/encoding/encoding.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "trust/protos/protojson.h"

namespace varnel::tlog {

namespace v1 = dev::bramwick::pelto::v1;

const Error& ErrNilValue() {
  static const Error e =
      Error::Sentinel("validation error: nil value in transaction log entry");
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

std::string Entry::Body() const { return Base64Encode(tle_->canonicalized_body()); }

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
    entry.v2_ = std::move(v2);
  } else {
    auto proposed = models::UnmarshalProposedEntry(tle.canonicalized_body());
    if (!proposed) {
      return Fail(Errorf("entry body is not a recognizable Pelto v1 or Pelto v2 type: {}",
                         proposed.error()));
    }
    auto impl = types::UnmarshalEntry(proposed->get());
    if (!impl) {
      return Fail(Errorf("entry body is not a recognizable Pelto v1 or Pelto v2 type: {}",
                         impl.error()));
    }
    entry.v1_ = std::shared_ptr<const types::EntryImpl>(std::move(*impl));
  }
  entry.kind_ = tle.kind_version().kind();
  entry.version_ = tle.kind_version().version();
  if (tle.has_inclusion_promise() && !tle.inclusion_promise().signed_entry_timestamp().empty()) {
    entry.signed_entry_timestamp_ = tle.inclusion_promise().signed_entry_timestamp();
  }
  entry.tle_ = std::make_shared<const v1::TransparencyLogEntry>(tle);
  return entry;
}

}  // namespace varnel::tlog

/*
 * Builds the tables by which an entry, its attestation and its verification block are read,
 * written and checked. Each is a function-local static, built on the first call and then shared by
 * reference.
 */
#include "tlog/pkg/generated/models/log_entry_anon.h"

#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

const Schema<LogEntryAnonAttestation>& LogEntryAnonAttestation::Describe() {
  using R = LogEntryAnonAttestation;
  static const Schema<R> schema{
      Field("data", &R::Data).OmitEmpty(),
  };
  return schema;
}

const Schema<LogEntryAnonVerification>& LogEntryAnonVerification::Describe() {
  using R = LogEntryAnonVerification;
  // InlineAt sets the path from the entry down, so errors carry it even when the block is
  // validated alone.
  static const Schema<R> schema{
      InlineAt{"verification"},
      Field("inclusionProof", &R::InclusionProof).OmitEmpty(),
      Field("signedEntryTimestamp", &R::SignedEntryTimestamp).OmitEmpty(),
  };
  return schema;
}

const Schema<LogEntryAnon>& LogEntryAnon::Describe() {
  using R = LogEntryAnon;
  // When absent, required members are written as null and OmitEmpty ones are left out.
  static const Schema<R> schema{
      Field("attestation", &R::Attestation).OmitEmpty(),
      Field("body", &R::Body).Required(),
      Field("integratedTime", &R::IntegratedTime).Required(),
      Field("logID", &R::LogID).Required().Matches(Hex64Pattern()),
      Field("logIndex", &R::LogIndex).Required().Minimum(0),
      Field("verification", &R::Verification).OmitEmpty(),
  };
  return schema;
}

}  // namespace varnel::models

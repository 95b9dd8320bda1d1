// One entry as the log returns it (create, fetch and search answers), with
// its optional attestation and its verification block (inclusion proof and
// signed entry timestamp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/json/json.h"
#include "tlog/pkg/generated/models/inclusion_proof.h"
#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct LogEntryAnonAttestation : Model<LogEntryAnonAttestation> {
  Bytes Data;  // "data"

  static const Schema<LogEntryAnonAttestation>& Describe();
};

// Checked as part of its entry: its members are named "verification.…".
struct LogEntryAnonVerification : Model<LogEntryAnonVerification> {
  std::optional<models::InclusionProof> InclusionProof;  // "inclusionProof"
  Bytes SignedEntryTimestamp;                    // "signedEntryTimestamp"

  static const Schema<LogEntryAnonVerification>& Describe();
};

struct LogEntryAnon : Model<LogEntryAnon> {
  std::optional<LogEntryAnonAttestation> Attestation;    // "attestation"
  // "body": the canonical entry body, as the log sent it (a base64 text).
  std::optional<JsonValue> Body;
  std::optional<int64_t> IntegratedTime;                 // "integratedTime", Unix seconds
  std::optional<std::string> LogID;                      // "logID", 64 hex digits
  std::optional<int64_t> LogIndex;                       // "logIndex", >= 0
  std::optional<LogEntryAnonVerification> Verification;  // "verification"

  static const Schema<LogEntryAnon>& Describe();
};

}  // namespace varnel::models

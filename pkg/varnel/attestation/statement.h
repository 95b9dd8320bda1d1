// In-toto statements as attestations carry them: the in-toto v1 statement
// message, or an older form whose predicate is plain text (SPDX tag-value
// documents) held in `LegacyPredicate`.
//
// MarshalJSON writes the message's protobuf JSON form, or, with a legacy
// predicate, one object {"_type", "predicate" (the text as a JSON string),
// "predicateType", "subject"} whose subject entries hold only their
// non-empty members. UnmarshalJSON reads the message form strictly and falls
// back to the legacy form when the predicate is a JSON string. The legacy
// form is read by the message's own member names ("type", "subject",
// "predicate_type"), so of a legacy statement written here only the subjects
// come back: its type and predicate type read back empty, and callers
// selecting statements by predicate type never select it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "trust/protos/statement.pb.h"

namespace varnel::attestation {

struct Statement {
  in_toto_attestation::v1::Statement Message;
  // Set for a statement with a text predicate; such a statement has no
  // structured predicate.
  std::optional<std::string> LegacyPredicate;

  const std::string& GetType() const { return Message.type(); }
  const google::protobuf::RepeatedPtrField<in_toto_attestation::v1::ResourceDescriptor>&
  GetSubject() const {
    return Message.subject();
  }
  const std::string& GetPredicateType() const { return Message.predicate_type(); }
  const google::protobuf::Struct& GetPredicate() const { return Message.predicate(); }

  Result<std::string> MarshalJSON() const;
  // Replaces the statement with the document `data`; on failure the
  // statement is left empty.
  Status UnmarshalJSON(std::string_view data);
};

}  // namespace varnel::attestation

// The answer of the create, fetch and search operations: a map from entry
// UUID to entry. Its JSON form is one object whose member names are the
// UUIDs (written in ascending order; a repeated UUID counts by its last
// occurrence when read).
#pragma once

#include <map>
#include <string>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/restruntime/formats.h"
#include "internal/restruntime/validate.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"

namespace varnel::models {

class LogEntry : public std::map<std::string, LogEntryAnon> {
 public:
  using std::map<std::string, LogEntryAnon>::map;

  // Entries whose members are all absent are skipped; the first failing
  // entry ends the check, its error names prefixed with the UUID and a dot.
  Status Validate(const FormatRegistry* formats = nullptr) const;
  Status ContextValidate(const ValidationContext& ctx = {},
                         const FormatRegistry* formats = nullptr) const;

  void WriteJson(JsonWriter& w) const;
  // Reads a parsed object; the map changes only on success.
  Status ReadJson(const JsonValue& value);
  // The compact JSON form (<, > and & escaped) and its reading; the reading
  // takes the whole input as one JSON value.
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view data);
};

}  // namespace varnel::models

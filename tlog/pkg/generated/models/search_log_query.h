// A search for log entries by UUID, by log index or by proposed entry.
//
// It writes its own JSON: the members come in the order "entryUUIDs",
// "logIndexes", "entries" (each null when absent), with <, > and & always
// escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

class SearchLogQuery {
 public:
  using EntryList = std::optional<std::vector<ProposedEntryPtr>>;

  std::optional<std::vector<std::string>> EntryUUIDs;               // "entryUUIDs"
  std::optional<std::vector<std::optional<int64_t>>> LogIndexes;    // "logIndexes"

  // "entries": never holds a null item (callers must not set one).
  const EntryList& Entries() const { return entriesField; }
  void SetEntries(EntryList entries) { entriesField = std::move(entries); }

  // When present, each list holds 1 to 10 items; entries are validated by
  // their own Validate, entry UUIDs must be 64 or 80 hex digits, log indexes
  // at least 0.
  Status Validate(const FormatRegistry* formats = nullptr) const;
  Status ContextValidate(const ValidationContext& ctx = {},
                         const FormatRegistry* formats = nullptr) const;

  Result<std::string> MarshalJSON() const;
  // Reads the first JSON value of `data`; "entries" missing or null gives no
  // entries. The query changes only on success.
  Status UnmarshalJSON(std::string_view data);
  Result<std::string> MarshalBinary() const { return MarshalJSON(); }
  // NUL bytes at both ends are stripped; the rest must be one JSON value.
  Status UnmarshalBinary(std::string_view data);

  // The members and checks (declaration order: entries, entryUUIDs,
  // logIndexes), used for validation.
  static const Schema<SearchLogQuery>& Describe();

 private:
  Status ReadJson(const JsonValue& value);

  EntryList entriesField;
};

}  // namespace varnel::models

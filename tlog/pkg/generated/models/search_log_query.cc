/*
 * Reads, writes and checks a log search. Both Unmarshal methods parse text into a JsonValue and
 * pass it to ReadJson, which fills the query; Validate and ContextValidate run the checks of the
 * table from Describe, and MarshalJSON writes through a separate table with its own member order.
 * Reading applies no limits on list length, so call Validate after it.
 */
#include "tlog/pkg/generated/models/search_log_query.h"

#include "tlog/pkg/generated/models/json_input.h"
#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

const Schema<SearchLogQuery>& SearchLogQuery::Describe() {
  using R = SearchLogQuery;
  // The limits bear on a present list only: [] fails the minimum of one, an absent list passes. A
  // null inside logIndexes also passes EachMinimum.
  static const Schema<R> schema{
      Field("entries", &R::entriesField).MinItems(1).MaxItems(10),
      Field("entryUUIDs", &R::EntryUUIDs).MinItems(1).MaxItems(10).EachMatches(EntryUUIDPattern()),
      Field("logIndexes", &R::LogIndexes).MinItems(1).MaxItems(10).EachMinimum(0),
  };
  return schema;
}

Status SearchLogQuery::Validate(const FormatRegistry* formats) const {
  if (auto e = Describe().Validate(*this, FormatsOrDefault(formats))) return Fail(*e);
  return {};
}

Status SearchLogQuery::ContextValidate(const ValidationContext& ctx,
                                       const FormatRegistry* formats) const {
  if (auto e = Describe().ContextValidate(*this, ctx, FormatsOrDefault(formats))) return Fail(*e);
  return {};
}

// The wire form: members in this order (not the schema's), entries through
// the proposed-entry reader of their own.
constexpr std::string_view kWireNames[] = {"entryUUIDs", "logIndexes", "entries"};

Result<std::string> SearchLogQuery::MarshalJSON() const {
  using R = SearchLogQuery;
  static const JsonRecord<R> wire(JsonLookup::kFolded,
                                  JsonField(kWireNames[0], &R::EntryUUIDs),
                                  JsonField(kWireNames[1], &R::LogIndexes),
                                  JsonField(kWireNames[2], &R::entriesField));
  return wire.Marshal(*this);
}

Status SearchLogQuery::ReadJson(const JsonValue& value) {
  // Fill a separate query so that an early return leaves this one as it was. A JSON null skips the
  // block and resets the query to empty.
  SearchLogQuery fresh;
  if (!value.is_null()) {
    if (!value.is_object()) return Fail(schema_internal::TypeError("", value, "object"));
    // Slots follow the order of kWireNames, so reordering that array means changing the indexes
    // here and in MarshalJSON. A null slot means the member is absent.
    const auto bound = json_record::Bind(value, kWireNames, JsonLookup::kFolded);
    if (const JsonValue* v = bound[0]) {
      if (auto st = schema_internal::ReadValue(*v, fresh.EntryUUIDs, kWireNames[0]); !st) return st;
    }
    if (const JsonValue* v = bound[1]) {
      if (auto st = schema_internal::ReadValue(*v, fresh.LogIndexes, kWireNames[1]); !st) return st;
    }
    // A missing or null "entries" means no entries; anything else must be a
    // list of proposed entries of known kinds.
    if (const JsonValue* v = bound[2]; v != nullptr && !v->is_null()) {
      auto entries = UnmarshalProposedEntrySlice(WriteJson(*v));
      if (!entries) return Fail(entries.error());
      fresh.entriesField = std::move(*entries);
    }
  }
  *this = std::move(fresh);
  return {};
}

Status SearchLogQuery::UnmarshalJSON(std::string_view data) {
  auto value = ParseFirstJsonValue(data);
  if (!value) return Fail(value.error());
  return ReadJson(*value);
}

Status SearchLogQuery::UnmarshalBinary(std::string_view data) {
  auto value = ParseJson(StripNul(data));
  if (!value) return Fail(value.error());
  return ReadJson(*value);
}

}  // namespace varnel::models

/*
 * Checks, writes and reads a map from UUID to entry by walking it and handing each entry to its
 * schema or its own JSON methods. MarshalJSON and UnmarshalJSON add only the writer and the parser
 * around WriteJson and ReadJson.
 */
#include "tlog/pkg/generated/models/log_entry.h"

namespace varnel::models {

Status LogEntry::Validate(const FormatRegistry* formats) const {
  const auto& schema = LogEntryAnon::Describe();
  for (const auto& [uuid, entry] : *this) {
    // Validated on its own, such an entry would fail on its required members.
    if (schema.IsZero(entry)) continue;
    if (auto e = schema.Validate(entry, FormatsOrDefault(formats))) {
      return Fail(PrefixName(*e, uuid));
    }
  }
  return {};
}

Status LogEntry::ContextValidate(const ValidationContext& ctx,
                                 const FormatRegistry* formats) const {
  const auto& schema = LogEntryAnon::Describe();
  for (const auto& [uuid, entry] : *this) {
    if (auto e = schema.ContextValidate(entry, ctx, FormatsOrDefault(formats))) {
      return Fail(PrefixName(*e, uuid));
    }
  }
  return {};
}

void LogEntry::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  for (const auto& [uuid, entry] : *this) {
    w.Key(uuid);
    entry.WriteJson(w);
  }
  w.EndObject();
}

Status LogEntry::ReadJson(const JsonValue& value) {
  // Filled apart from this map, so a bad entry halfway through leaves the old content whole.
  LogEntry fresh;
  // JSON null reads as an empty map.
  if (!value.is_null()) {
    if (!value.is_object()) return Fail(varnel::Error::New("json: cannot read a non-object as a log entry map"));
    for (const auto& [uuid, item] : value.members()) {
      LogEntryAnon entry;
      if (auto st = entry.ReadJson(item); !st) return st;
      // Overwrites an earlier entry of the same UUID, where insert would keep the first.
      fresh.insert_or_assign(uuid, std::move(entry));
    }
  }
  *this = std::move(fresh);
  return {};
}

Result<std::string> LogEntry::MarshalJSON() const {
  JsonWriter w(JsonHtml::kEscapeHtml);
  WriteJson(w);
  return w.Take();
}

Status LogEntry::UnmarshalJSON(std::string_view data) {
  auto parsed = ParseJson(data);
  if (!parsed) return Fail(parsed.error());
  return ReadJson(*parsed);
}

}  // namespace varnel::models

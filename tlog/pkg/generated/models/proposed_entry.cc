/*
 * Reads, checks and writes proposed entries. Text is parsed into a JSON value, ReadAnyKind takes
 * the kind from it, and the matching row of kKinds builds the envelope type, whose ReadJson binds
 * the same value again through Frame. Writing goes the other way: MarshalJSON copies the envelope
 * into a Frame, which fixes the member order. Reading doesn't validate, so callers must call
 * Validate themselves. The hooks at the end give lists inside other models the same reading and
 * checks.
 */
#include "tlog/pkg/generated/models/proposed_entry.h"

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/json/record.h"
#include "tlog/pkg/generated/models/json_input.h"
#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {
namespace {

// Quoting keeps control characters visible: a kind of x, newline, y is reported on one line as
// "x\ny".
varnel::Error InvalidKind(std::string_view kind) {
  return NewCodedError(kCompositeErrorCode, fmt::format("invalid kind value: {}", Quote(kind)));
}

// The members of an envelope as they travel, in writing order.
struct Frame {
  // Optional, so that a missing version stays apart from an empty one: the first is written as
  // null, the second as "".
  std::optional<std::string> APIVersion;
  SpecValue Spec;
  std::string Kind;
  static const JsonRecord<Frame>& Describe() {
    // The order of the fields here is the order in the written JSON. The record is built once, on
    // first use.
    static const JsonRecord<Frame> record(
        JsonLookup::kFolded, JsonField("apiVersion", &Frame::APIVersion),
        JsonField("spec", &Frame::Spec), JsonField("kind", &Frame::Kind));
    return record;
  }
};

// The "kind" member alone, bound as in the frame: absent and null give "".
struct KindOnly {
  std::string Kind;
  static const JsonRecord<KindOnly>& Describe() {
    static const JsonRecord<KindOnly> record(JsonLookup::kFolded,
                                             JsonField("kind", &KindOnly::Kind));
    return record;
  }
};

// Must bind "kind" exactly as Frame does. For {"kind":"dsse","KIND":"tuf"} both give tuf; if they
// differed, the envelope picked here would refuse the value in its own kind check. A null document
// gives "", and a kind that isn't text is a reading error.
Result<std::string> ReadKind(const JsonValue& value) {
  KindOnly k;
  if (auto st = KindOnly::Describe().Read(value, k); !st) return Fail(st.error());
  return k.Kind;
}

// Gives the readers of all envelope types one signature, so that they fit in the table as plain
// function pointers.
template <typename T>
Result<ProposedEntryPtr> ReadEnvelope(const JsonValue& value) {
  auto entry = std::make_shared<T>();
  if (auto st = entry->ReadJson(value); !st) return Fail(st.error());
  return ProposedEntryPtr(std::move(entry));
}

using Reader = Result<ProposedEntryPtr> (*)(const JsonValue&);

struct KindRow {
  std::string_view kind;
  Reader read;
};

// A kind without a row here can't be read, even if its envelope type exists. Kinds are compared
// byte by byte, so "Hashedpeltod" doesn't match "hashedpeltod".
constexpr KindRow kKinds[] = {
    {Alpine::kKind, ReadEnvelope<Alpine>},       {Cose::kKind, ReadEnvelope<Cose>},
    {DSSE::kKind, ReadEnvelope<DSSE>},           {Hashedpeltod::kKind, ReadEnvelope<Hashedpeltod>},
    {Helm::kKind, ReadEnvelope<Helm>},           {Intoto::kKind, ReadEnvelope<Intoto>},
    {Jar::kKind, ReadEnvelope<Jar>},             {Peltod::kKind, ReadEnvelope<Peltod>},
    {Rfc3161::kKind, ReadEnvelope<Rfc3161>},     {Rpm::kKind, ReadEnvelope<Rpm>},
    {TUF::kKind, ReadEnvelope<TUF>},
};

// Steps 2 to 5 of reading an entry of any kind, on a parsed value.
Result<ProposedEntryPtr> ReadAnyKind(const JsonValue& value) {
  auto kind = ReadKind(value);
  if (!kind) return Fail(kind.error());
  // Tested before the table, so that an absent, null or empty kind is reported as required and not
  // as an invalid value.
  if (kind->empty()) return Fail(*RequiredError("kind", "body"));
  // The base entry holds no data and has no ReadJson, so it is made here and not through a row;
  // other members of the object are dropped.
  if (*kind == "ProposedEntry") return ProposedEntryPtr(std::make_shared<BaseProposedEntry>());
  for (const auto& row : kKinds) {
    if (row.kind == *kind) return row.read(value);
  }
  return Fail(InvalidKind(*kind));
}

}  // namespace

// Null leaves the value absent, so "spec":null fails Validate just as a missing spec does.
SpecValue::SpecValue(JsonValue untyped) {
  if (!untyped.is_null()) untyped_ = std::move(untyped);
}

void SpecValue::WriteJson(JsonWriter& w) const {
  if (typed_ != nullptr) {
    write_(w);
  } else if (untyped_) {
    // MapValue sorts the names and keeps the last of repeated ones: {"b":1,"a":2,"b":3} is written
    // as {"a":2,"b":3}.
    w.MapValue(*untyped_);
  } else {
    w.Null();
  }
}

Status Envelope::ContextValidate(const ValidationContext&, const FormatRegistry*) const {
  return {};
}

// Gathers the errors of both members before returning. A missing apiVersion gives only the
// required error, while an empty one is present and fails the pattern.
Status Envelope::Validate(const FormatRegistry*) const {
  std::vector<varnel::Error> errors;
  if (!APIVersion) {
    errors.push_back(*RequiredError("apiVersion", "body"));
  } else if (auto e = PatternMatch("apiVersion", "body", *APIVersion, SemVerPattern())) {
    errors.push_back(std::move(*e));
  }
  if (!Spec.present()) errors.push_back(*RequiredError("spec", "body"));
  if (auto e = CompositeValidationError(std::move(errors))) return Fail(*e);
  return {};
}

Result<std::string> Envelope::MarshalJSON() const {
  // The kind comes from the envelope's type, and nothing is validated: an empty envelope is
  // written with null for apiVersion and spec.
  return Frame::Describe().Marshal(Frame{APIVersion, Spec, Kind()});
}

Status Envelope::ReadJson(const JsonValue& value) {
  Frame frame;
  if (auto st = Frame::Describe().Read(value, frame); !st) return Fail(st.error());
  // Compared before the assignments below, so a refused value leaves the envelope as it was. A
  // missing kind arrives as "" and is reported as an invalid value here, unlike in ReadAnyKind.
  if (frame.Kind != Kind()) return Fail(InvalidKind(frame.Kind));
  APIVersion = std::move(frame.APIVersion);
  Spec = std::move(frame.Spec);
  return {};
}

Status Envelope::UnmarshalJSON(std::string_view data) {
  auto value = ParseFirstJsonValue(data);
  if (!value) return Fail(value.error());
  return ReadJson(*value);
}

Status Envelope::UnmarshalBinary(std::string_view data) {
  auto value = ParseJson(StripNul(data));
  if (!value) return Fail(value.error());
  return ReadJson(*value);
}

Result<ProposedEntryPtr> UnmarshalProposedEntry(std::string_view content) {
  auto value = ParseFirstJsonValue(content);
  if (!value) return Fail(value.error());
  return ReadAnyKind(*value);
}

Result<std::vector<ProposedEntryPtr>> UnmarshalProposedEntrySlice(std::string_view content) {
  auto value = ParseFirstJsonValue(content);
  if (!value) return Fail(value.error());
  std::vector<ProposedEntryPtr> entries;
  if (value->is_null()) return entries;
  if (!value->is_array()) return Fail(schema_internal::TypeError("", *value, "list"));
  for (const auto& item : value->items()) {
    // A null element fails with the required error for kind; null means "no entries" only in place
    // of the whole list.
    auto entry = ReadAnyKind(item);
    if (!entry) return Fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The hooks of schema.h, for lists of entries inside other models.

void WriteProposedEntry(JsonWriter& w, const ProposedEntry& entry) {
  // An entry writes its own JSON (HTML characters escaped whatever the outer
  // writer does); carry its exact members and number texts over.
  auto json = entry.MarshalJSON();
  auto parsed = json ? ParseJson(*json) : Result<JsonValue>(JsonValue());
  w.Value(parsed ? *parsed : JsonValue());
}

// The list codec in schema.h turns null into a null pointer before calling this, so null items are
// accepted there.
Result<ProposedEntryPtr> ReadProposedEntry(const JsonValue& value) { return ReadAnyKind(value); }

// Turns the Status into the form the schema checks use, where no value means passed. Names in the
// error start at the entry; the caller adds the item's path, so apiVersion becomes, for example,
// entries.2.apiVersion.
std::optional<varnel::Error> ValidateProposedEntry(const ProposedEntry& entry,
                                                   const FormatRegistry& formats) {
  auto st = entry.Validate(&formats);
  if (st) return std::nullopt;
  return st.error();
}

std::optional<varnel::Error> ContextValidateProposedEntry(const ProposedEntry& entry,
                                                          const ValidationContext& ctx,
                                                          const FormatRegistry& formats) {
  auto st = entry.ContextValidate(ctx, &formats);
  if (st) return std::nullopt;
  return st.error();
}

}  // namespace varnel::models

// The declarative description of a log model: a record lists its members
// once (JSON name, field, when it is written, which checks apply). The JSON
// writing and reading are those of the record binder (internal/json/
// record.h, folded lookup: exact name, else ASCII case-folded, last one
// wins); this file adds Validate and ContextValidate on top. A record's schema reads as data:
//
//   const Schema<InclusionProof>& InclusionProof::Describe() {
//     static const Schema<InclusionProof> schema{
//         Field("checkpoint", &InclusionProof::Checkpoint).Required(),
//         Field("hashes", &InclusionProof::Hashes).Required().EachMatches(Hex64()),
//         ...};
//     return schema;
//   }
//
// Value kinds and how absence is told apart:
//   std::optional<X>        absent when empty (JSON null or missing); an empty
//                           text, list or byte string inside is present
//   std::string, Bytes      plain text / bytes: absent when empty
//   int64_t                 absent when zero
//   JsonValue (optional)    any JSON value kept as received; null is absent;
//                           written as a map decoder reads it (sorted keys,
//                           a repeated name once, with its last value)
//   std::vector<X>          inside an optional: a list (null items allowed
//                           when X is optional)
//   a record                any type with `static const Schema<T>& Describe()`
//
// Members are written in declaration order; Always() members are written as
// null when absent, OmitEmpty() members only when present and non-empty.
//
// Validation follows one rule set for every model: every member is checked in
// order; a member's check stops at its first failure (presence, then the
// value, then for lists too few / too many items and the items in order, the
// first failing item ending it); each failing member adds one error; a record
// with failures returns one composite error (validate.h).
//
// Nested records come in two sorts. An inline sub-record (declared with
// InlineAt) names its members by their full path from the enclosing record
// and its errors join the holder's list unchanged. A separately defined
// record names its members from itself; its holder puts the holding member's
// path and a dot in front of every name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/restruntime/formats.h"
#include "internal/restruntime/validate.h"

namespace varnel::models {

// A byte string; in JSON a standard base64 text with padding.
using Bytes = JsonBytes;

class ProposedEntry;
using ProposedEntryPtr = std::shared_ptr<ProposedEntry>;

// The hooks through which member lists of proposed entries (the "entries" of
// a search query) reach the envelope code; defined with the envelopes.
void WriteProposedEntry(JsonWriter& w, const ProposedEntry& entry);
Result<ProposedEntryPtr> ReadProposedEntry(const JsonValue& value);
std::optional<varnel::Error> ValidateProposedEntry(const ProposedEntry& entry,
                                                   const FormatRegistry& formats);
std::optional<varnel::Error> ContextValidateProposedEntry(const ProposedEntry& entry,
                                                          const ValidationContext& ctx,
                                                          const FormatRegistry& formats);

}  // namespace varnel::models

namespace varnel {
// Lists of proposed entries go through the hooks above.
template <>
struct JsonCodec<models::ProposedEntryPtr> {
  static bool IsSet(const models::ProposedEntryPtr& v) { return v != nullptr; }
  static void Write(JsonWriter& w, const models::ProposedEntryPtr& v) {
    if (v == nullptr) {
      w.Null();
    } else {
      models::WriteProposedEntry(w, *v);
    }
  }
  static Status Read(const JsonValue& j, models::ProposedEntryPtr& out, std::string_view) {
    if (j.is_null()) {
      out = nullptr;
      return {};
    }
    auto entry = models::ReadProposedEntry(j);
    if (!entry) return Fail(entry.error());
    out = std::move(*entry);
    return {};
  }
};
}  // namespace varnel

namespace varnel::models {

template <typename R>
class Schema;

// Marks a schema as that of an inline sub-record whose members are named
// from `path` ("data.hash").
struct InlineAt {
  std::string path;
};

using EnumList = const std::vector<std::string>& (*)();

namespace schema_internal {

using json_record::IsOptional;
using json_record::IsRecord;
using json_record::IsSet;
using json_record::IsVector;
using json_record::ReadValue;
using json_record::TypeError;
using json_record::WriteValue;

std::string JoinPath(std::string_view prefix, std::string_view name);

// Validate of a nested record held at `path`.
template <typename T>
std::optional<varnel::Error> ValidateNested(const T& v, std::string_view path,
                                            const FormatRegistry& formats) {
  const auto& schema = T::Describe();
  auto err = schema.Validate(v, formats);
  if (!err || schema.is_inline()) return err;
  return PrefixName(*err, path);
}

template <typename T>
std::optional<varnel::Error> ContextValidateNested(const T& v, std::string_view path,
                                                   const ValidationContext& ctx,
                                                   const FormatRegistry& formats) {
  const auto& schema = T::Describe();
  auto err = schema.ContextValidate(v, ctx, formats);
  if (!err || schema.is_inline()) return err;
  return PrefixName(*err, path);
}

template <typename T>
const auto& Unwrap(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return *v;
  } else {
    return v;
  }
}

// A member as the binder sees it, with the model checks on top.
template <typename R>
class MemberOps : public json_record::MemberOps<R> {
 public:
  virtual std::optional<varnel::Error> Validate(const R& r, std::string_view prefix,
                                                const FormatRegistry& formats) const = 0;
  virtual std::optional<varnel::Error> ContextValidate(const R& r, std::string_view prefix,
                                                       const ValidationContext& ctx,
                                                       const FormatRegistry& formats) const = 0;
};

}  // namespace schema_internal

// One member of a record: its JSON name, the field that holds it, and its
// rules. Builder methods return a changed copy, so a member reads as one
// expression.
template <typename R, typename T>
class Field : public schema_internal::MemberOps<R> {
 public:
  Field(std::string_view json_name, T R::*member) : name_(json_name), member_(member) {}

  // Absent fails with "is required" (602).
  Field Required() const { return With([](Field& f) { f.required_ = true; }); }
  // Written only when present and non-empty (default: always, null when absent).
  Field OmitEmpty() const { return With([](Field& f) { f.omit_empty_ = true; }); }
  // Text checks.
  Field Matches(const Pattern& p) const { return With([&](Field& f) { f.pattern_ = &p; }); }
  Field OneOf(EnumList values) const { return With([&](Field& f) { f.enum_ = values; }); }
  Field Format(std::string_view name) const { return With([&](Field& f) { f.format_ = name; }); }
  // Integer check.
  Field Minimum(int64_t m) const { return With([&](Field& f) { f.minimum_ = m; }); }
  // List checks; the item checks apply to every present item.
  Field MinItems(int64_t n) const { return With([&](Field& f) { f.min_items_ = n; }); }
  Field MaxItems(int64_t n) const { return With([&](Field& f) { f.max_items_ = n; }); }
  Field EachMatches(const Pattern& p) const {
    return With([&](Field& f) { f.item_pattern_ = &p; });
  }
  Field EachMinimum(int64_t m) const { return With([&](Field& f) { f.item_minimum_ = m; }); }
  // Refused by ContextValidate when set in a request context.
  Field ReadOnly() const { return With([](Field& f) { f.read_only_ = true; }); }

  std::string_view name() const override { return name_; }

  bool Written(const R& r) const override {
    return !omit_empty_ || schema_internal::IsSet(r.*member_);
  }
  void Write(const R& r, JsonWriter& w) const override {
    schema_internal::WriteValue(w, r.*member_);
  }
  Status Read(R& r, const JsonValue& j) const override {
    return schema_internal::ReadValue(j, r.*member_, name_);
  }
  bool IsZero(const R& r) const override { return !schema_internal::IsSet(r.*member_); }

  std::optional<varnel::Error> Validate(const R& r, std::string_view prefix,
                                        const FormatRegistry& formats) const override {
    const T& v = r.*member_;
    std::string path = schema_internal::JoinPath(prefix, name_);
    if (!schema_internal::IsSet(v)) {
      if (required_) return RequiredError(path, "body");
      return std::nullopt;
    }
    return CheckValue(schema_internal::Unwrap(v), path, formats);
  }

  std::optional<varnel::Error> ContextValidate(const R& r, std::string_view prefix,
                                               const ValidationContext& ctx,
                                               const FormatRegistry& formats) const override {
    const T& v = r.*member_;
    std::string path = schema_internal::JoinPath(prefix, name_);
    if (read_only_) {
      if (auto e = varnel::ReadOnly(ctx, path, "body", schema_internal::IsSet(v))) return e;
    }
    if (!schema_internal::IsSet(v)) return std::nullopt;
    return Descend(schema_internal::Unwrap(v), path, ctx, formats);
  }

 private:
  template <typename F>
  Field With(F change) const {
    Field copy = *this;
    change(copy);
    return copy;
  }

  template <typename U>
  std::optional<varnel::Error> CheckValue(const U& v, const std::string& path,
                                          const FormatRegistry& formats) const {
    if constexpr (std::is_same_v<U, std::string>) {
      if (pattern_ != nullptr) {
        if (auto e = PatternMatch(path, "body", v, *pattern_)) return e;
      }
      if (enum_ != nullptr) {
        if (auto e = EnumCase(path, "body", v, enum_())) return e;
      }
      if (!format_.empty()) return FormatOf(path, "body", format_, v, formats);
      return std::nullopt;
    } else if constexpr (std::is_same_v<U, int64_t>) {
      if (minimum_) return MinimumInt(path, "body", v, *minimum_);
      return std::nullopt;
    } else if constexpr (schema_internal::IsVector<U>::value) {
      if (min_items_) {
        if (auto e = varnel::MinItems(path, "body", v.size(), *min_items_)) return e;
      }
      if (max_items_) {
        if (auto e = varnel::MaxItems(path, "body", v.size(), *max_items_)) return e;
      }
      for (size_t i = 0; i < v.size(); ++i) {
        if (auto e = CheckItem(v[i], fmt::format("{}.{}", path, i), formats)) return e;
      }
      return std::nullopt;
    } else if constexpr (schema_internal::IsRecord<U>) {
      return schema_internal::ValidateNested(v, path, formats);
    } else {
      return std::nullopt;  // bytes and untyped values have no checks
    }
  }

  template <typename E>
  std::optional<varnel::Error> CheckItem(const E& item, const std::string& path,
                                         const FormatRegistry& formats) const {
    if constexpr (schema_internal::IsOptional<E>::value) {
      if (!schema_internal::IsSet(item)) return std::nullopt;  // null items are skipped
      return CheckItem(*item, path, formats);
    } else if constexpr (std::is_same_v<E, std::string>) {
      if (item_pattern_ != nullptr) return PatternMatch(path, "body", item, *item_pattern_);
      return std::nullopt;
    } else if constexpr (std::is_same_v<E, int64_t>) {
      if (item_minimum_) return MinimumInt(path, "body", item, *item_minimum_);
      return std::nullopt;
    } else if constexpr (std::is_same_v<E, ProposedEntryPtr>) {
      if (item == nullptr) return std::nullopt;
      auto e = ValidateProposedEntry(*item, formats);
      if (!e) return e;
      return PrefixName(*e, path);
    } else if constexpr (schema_internal::IsRecord<E>) {
      auto e = E::Describe().Validate(item, formats);
      if (!e) return e;
      return PrefixName(*e, path);
    } else {
      return std::nullopt;
    }
  }

  template <typename U>
  std::optional<varnel::Error> Descend(const U& v, const std::string& path,
                                       const ValidationContext& ctx,
                                       const FormatRegistry& formats) const {
    if constexpr (schema_internal::IsRecord<U>) {
      return schema_internal::ContextValidateNested(v, path, ctx, formats);
    } else if constexpr (schema_internal::IsVector<U>::value) {
      for (size_t i = 0; i < v.size(); ++i) {
        if (auto e = DescendItem(v[i], fmt::format("{}.{}", path, i), ctx, formats)) return e;
      }
      return std::nullopt;
    } else {
      return std::nullopt;
    }
  }

  template <typename E>
  std::optional<varnel::Error> DescendItem(const E& item, const std::string& path,
                                           const ValidationContext& ctx,
                                           const FormatRegistry& formats) const {
    if constexpr (schema_internal::IsOptional<E>::value) {
      if (!schema_internal::IsSet(item)) return std::nullopt;
      return DescendItem(*item, path, ctx, formats);
    } else if constexpr (std::is_same_v<E, ProposedEntryPtr>) {
      if (item == nullptr) return std::nullopt;
      auto e = ContextValidateProposedEntry(*item, ctx, formats);
      if (!e) return e;
      return PrefixName(*e, path);
    } else if constexpr (schema_internal::IsRecord<E>) {
      auto e = E::Describe().ContextValidate(item, ctx, formats);
      if (!e) return e;
      return PrefixName(*e, path);
    } else {
      return std::nullopt;
    }
  }

  std::string name_;
  T R::*member_;
  bool required_ = false;
  bool omit_empty_ = false;
  bool read_only_ = false;
  const Pattern* pattern_ = nullptr;
  const Pattern* item_pattern_ = nullptr;
  EnumList enum_ = nullptr;
  std::string format_;
  std::optional<int64_t> minimum_;
  std::optional<int64_t> item_minimum_;
  std::optional<int64_t> min_items_;
  std::optional<int64_t> max_items_;
};

// The members of record R, in declaration (= JSON write) order.
template <typename R>
class Schema {
 public:
  template <typename... F>
  explicit Schema(F... fields) {
    (Add(std::move(fields)), ...);
    Bind();
  }
  template <typename... F>
  explicit Schema(InlineAt at, F... fields) : prefix_(std::move(at.path)), inline_(true) {
    (Add(std::move(fields)), ...);
    Bind();
  }

  bool is_inline() const { return inline_; }

  void Write(const R& r, JsonWriter& w) const { Record().Write(r, w); }

  // Reads an object into `out` member by member, bound as the binder's
  // folded lookup does (exact name, else without regard to ASCII case; the
  // last one counts; unknown ones ignored).
  Status Read(const JsonValue& object, R& out) const { return Record().Read(object, out); }

  // True when no member is present.
  bool IsZero(const R& r) const {
    for (const auto& m : members_) {
      if (!m->IsZero(r)) return false;
    }
    return true;
  }

  std::optional<varnel::Error> Validate(const R& r, const FormatRegistry& formats) const {
    std::vector<varnel::Error> errors;
    for (const auto& m : members_) {
      if (auto e = m->Validate(r, prefix_, formats)) errors.push_back(std::move(*e));
    }
    return CompositeValidationError(std::move(errors));
  }

  std::optional<varnel::Error> ContextValidate(const R& r, const ValidationContext& ctx,
                                               const FormatRegistry& formats) const {
    std::vector<varnel::Error> errors;
    for (const auto& m : members_) {
      if (auto e = m->ContextValidate(r, prefix_, ctx, formats)) errors.push_back(std::move(*e));
    }
    return CompositeValidationError(std::move(errors));
  }

 private:
  template <typename T>
  void Add(Field<R, T> field) {
    members_.push_back(std::make_shared<Field<R, T>>(std::move(field)));
  }

  void Bind() {
    record_ = std::make_unique<const JsonRecord<R>>(
        JsonLookup::kFolded, typename JsonRecord<R>::Members(members_.begin(), members_.end()));
  }

  // The binder over the same members.
  const JsonRecord<R>& Record() const { return *record_; }

  std::string prefix_;
  bool inline_ = false;
  std::vector<std::shared_ptr<const schema_internal::MemberOps<R>>> members_;
  std::unique_ptr<const JsonRecord<R>> record_;
};

// Removes NUL bytes at both ends (the binary form may come padded).
std::string_view StripNul(std::string_view data);

// The operations every model record shares: Validate, ContextValidate, the
// JSON form and the binary form (its compact JSON text). R derives from
// Model<R> and has `static const Schema<R>& Describe()`.
template <typename R>
class Model {
 public:
  // Checks the record; error or none. `formats` defaults to DefaultFormats().
  Status Validate(const FormatRegistry* formats = nullptr) const {
    if (auto e = R::Describe().Validate(self(), FormatsOrDefault(formats))) return Fail(*e);
    return {};
  }
  Status ContextValidate(const ValidationContext& ctx = {},
                         const FormatRegistry* formats = nullptr) const {
    if (auto e = R::Describe().ContextValidate(self(), ctx, FormatsOrDefault(formats))) {
      return Fail(*e);
    }
    return {};
  }

  // Writes the record into `w`, whose HTML rule the strings follow.
  void WriteJson(JsonWriter& w) const { R::Describe().Write(self(), w); }
  // The compact JSON form, with <, > and & escaped.
  Result<std::string> MarshalBinary() const {
    JsonWriter w(JsonHtml::kEscapeHtml);
    WriteJson(w);
    return w.Take();
  }
  // Reads a parsed JSON form; the record changes only on success.
  Status ReadJson(const JsonValue& value) {
    R fresh;
    if (auto st = R::Describe().Read(value, fresh); !st) return st;
    self_mut() = std::move(fresh);
    return {};
  }
  // NUL bytes at both ends are stripped; the rest must be one JSON value.
  Status UnmarshalBinary(std::string_view data) {
    auto parsed = ParseJson(StripNul(data));
    if (!parsed) return Fail(parsed.error());
    return ReadJson(*parsed);
  }

 private:
  const R& self() const { return static_cast<const R&>(*this); }
  R& self_mut() { return static_cast<R&>(*this); }
};

// The binary form of a record that may be absent: nothing for no record.
template <typename R>
Result<std::string> MarshalBinary(const R* record) {
  if (record == nullptr) return std::string();
  return record->MarshalBinary();
}
template <typename R>
Result<std::string> MarshalBinary(const std::optional<R>& record) {
  if (!record) return std::string();
  return record->MarshalBinary();
}

}  // namespace varnel::models

// Proposed entries: what a client proposes to the log, and what the log keeps
// as an entry's body. One JSON object with "apiVersion" (the version of the
// kind's spec), "spec" (the kind's content) and "kind" (which of the eleven
// entry kinds it is).
//
// Each kind has an envelope type of the same shape. The envelope checks only
// its frame (the kind, a Semantic Versioning "apiVersion", a present spec);
// the "spec" member's content is the business of the kind's schema. The reading
// functions pick the envelope type from "kind".
//
// Envelopes write their own JSON: compact, members in the order apiVersion,
// spec, kind, with <, > and & always written as \u003c, \u003e, \u0026
// (also inside a request body).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/restruntime/formats.h"
#include "internal/restruntime/validate.h"
#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

// The interface every proposed entry offers.
class ProposedEntry {
 public:
  virtual ~ProposedEntry() = default;
  // Always succeeds: no member of an envelope has context checks.
  virtual Status ContextValidate(const ValidationContext& ctx = {},
                                 const FormatRegistry* formats = nullptr) const = 0;
  virtual std::string Kind() const = 0;
  // The kind is fixed by the type: this does nothing.
  virtual void SetKind(std::string_view kind) = 0;
  virtual Status Validate(const FormatRegistry* formats = nullptr) const = 0;
  // The compact JSON form.
  virtual Result<std::string> MarshalJSON() const = 0;
};

// The "spec" member of an envelope: absent, an untyped JSON value as read (numbers
// keep their text; objects are written with their members in ascending byte
// order at every depth), or a typed schema record put there by the code that
// builds the entry (written in the record's own member order).
class SpecValue {
 public:
  SpecValue() = default;
  // An untyped value; JSON null means absent.
  SpecValue(JsonValue untyped);  // NOLINT: a JSON value is a spec
  // A typed record: any model with WriteJson(JsonWriter&).
  template <typename R>
  static SpecValue Of(R record) {
    SpecValue v;
    auto held = std::make_shared<const R>(std::move(record));
    v.typed_ = held;
    v.type_ = std::type_index(typeid(R));
    v.write_ = [held](JsonWriter& w) { held->WriteJson(w); };
    return v;
  }

  bool present() const { return typed_ != nullptr || (untyped_ && !untyped_->is_null()); }
  // The untyped value, or nullptr.
  const JsonValue* untyped() const { return untyped_ ? &*untyped_ : nullptr; }
  // The typed record when it is an R, or nullptr.
  template <typename R>
  const R* typed() const {
    if (typed_ == nullptr || type_ != std::type_index(typeid(R))) return nullptr;
    return static_cast<const R*>(typed_.get());
  }

  // Writes the "spec" member (null when absent).
  void WriteJson(JsonWriter& w) const;

  // The "spec" member as the typed record R: the record itself when it holds an R,
  // otherwise its JSON form read into a fresh R (JSON reading errors as they
  // come; an absent spec reads as an empty record).
  template <typename R>
  Result<R> As() const {
    if (const R* r = typed<R>()) return *r;
    R out;
    Status st;
    if (untyped_) {
      st = out.ReadJson(*untyped_);
    } else if (typed_ != nullptr) {
      JsonWriter w(JsonHtml::kKeepHtml);
      write_(w);
      auto parsed = ParseJson(w.str());
      if (!parsed) return Fail(parsed.error());
      st = out.ReadJson(*parsed);
    }
    if (!st) return Fail(st.error());
    return out;
  }

 private:
  std::optional<JsonValue> untyped_;
  std::shared_ptr<const void> typed_;
  std::type_index type_ = std::type_index(typeid(void));
  std::function<void(JsonWriter&)> write_;
};

}  // namespace varnel::models

namespace varnel {
// The "spec" member inside a record: written by its holder, read as an
// untyped value.
template <>
struct JsonCodec<models::SpecValue> {
  static bool IsSet(const models::SpecValue& v) { return v.present(); }
  static void Write(JsonWriter& w, const models::SpecValue& v) { v.WriteJson(w); }
  static Status Read(const JsonValue& j, models::SpecValue& out, std::string_view) {
    out = models::SpecValue(j);
    return {};
  }
};
}  // namespace varnel

namespace varnel::models {

// The frame shared by the eleven envelope types; they differ only in Kind().
class Envelope : public ProposedEntry {
 public:
  std::optional<std::string> APIVersion;  // "apiVersion"
  SpecValue Spec;                         // "spec"

  Status ContextValidate(const ValidationContext& ctx = {},
                         const FormatRegistry* formats = nullptr) const override;
  void SetKind(std::string_view) override {}
  // apiVersion required and a Semantic Versioning version; spec required.
  Status Validate(const FormatRegistry* formats = nullptr) const override;
  Result<std::string> MarshalJSON() const override;
  // Reads the first JSON value of `data`; fails with code 422 "invalid kind
  // value: %q" when its "kind" is not this type's. The envelope changes only
  // on success.
  Status UnmarshalJSON(std::string_view data);
  Result<std::string> MarshalBinary() const { return MarshalJSON(); }
  // NUL bytes at both ends are stripped; the rest must be one JSON value.
  Status UnmarshalBinary(std::string_view data);

  // Reads a parsed JSON form (what UnmarshalJSON does after parsing).
  Status ReadJson(const JsonValue& value);
};

// A kind text as a template argument.
template <size_t N>
struct KindText {
  constexpr KindText(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N];
};

template <KindText K>
class KindEnvelope final : public Envelope {
 public:
  static constexpr std::string_view kKind = K.view();
  std::string Kind() const override { return std::string(kKind); }
};

// The eleven kinds; each spec type holds an untyped value or a typed record.
using Alpine = KindEnvelope<"alpine">;
using AlpineSchema = SpecValue;
using Cose = KindEnvelope<"cose">;
using CoseSchema = SpecValue;
using DSSE = KindEnvelope<"dsse">;
using DSSESchema = SpecValue;
using Hashedpeltod = KindEnvelope<"hashedpeltod">;
using HashedpeltodSchema = SpecValue;
using Helm = KindEnvelope<"helm">;
using HelmSchema = SpecValue;
using Intoto = KindEnvelope<"intoto">;
using IntotoSchema = SpecValue;
using Jar = KindEnvelope<"jar">;
using JarSchema = SpecValue;
using Peltod = KindEnvelope<"peltod">;
using PeltodSchema = SpecValue;
using Rfc3161 = KindEnvelope<"rfc3161">;
using Rfc3161Schema = SpecValue;
using Rpm = KindEnvelope<"rpm">;
using RpmSchema = SpecValue;
using TUF = KindEnvelope<"tuf">;
using TUFSchema = SpecValue;

// The base entry: no data, kind "ProposedEntry", always valid. The readers
// give it for the kind text "ProposedEntry"; it writes as
// {"kind":"ProposedEntry"}, which reads back as itself.
class BaseProposedEntry final : public ProposedEntry {
 public:
  Status ContextValidate(const ValidationContext& = {},
                         const FormatRegistry* = nullptr) const override {
    return {};
  }
  std::string Kind() const override { return "ProposedEntry"; }
  void SetKind(std::string_view) override {}
  Status Validate(const FormatRegistry* = nullptr) const override { return {}; }
  Result<std::string> MarshalJSON() const override {
    return std::string(R"({"kind":"ProposedEntry"})");
  }
};

// Reads one proposed entry of any kind from the first JSON value of
// `content`, as the runtime's JSON consumer decodes it. "kind" absent, null
// or empty fails with code 602 ("kind in body is required"); a kind outside
// the table with code 422 ("invalid kind value: %q"). Not validated.
Result<ProposedEntryPtr> UnmarshalProposedEntry(std::string_view content);

// Reads a JSON array (or null: no entries) of proposed entries; the first
// failing element ends the read with its error and no list.
Result<std::vector<ProposedEntryPtr>> UnmarshalProposedEntrySlice(std::string_view content);

}  // namespace varnel::models

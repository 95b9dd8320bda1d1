// Fixed-shape JSON records, bound declaratively.
//
// A record lists its members once: JSON name, the field that holds it, and
// when it is written. That list is the record's only JSON reader and writer:
//
//   const JsonRecord<Signature>& Signature::Describe() {
//     static const JsonRecord<Signature> record(
//         JsonLookup::kFolded, JsonField("keyid", &Signature::KeyID),
//         JsonField("sig", &Signature::Sig));
//     return record;
//   }
//   std::string text = Signature::Describe().Marshal(sig);
//
// Member kinds: std::string; integers (any width, range-checked on reading);
// bool; std::chrono::system_clock::time_point (RFC 3339 text); JsonBytes (standard base64 with padding; reading skips line ends and
// accepts non-zero trailing bits, as the peers' decoders do); JsonValue (any
// value kept as received; null counts as absent); nested records (any type
// with `static const JsonRecord<T>& Describe()`, or with a
// `JsonRecordOf(const T*)` found by argument-dependent lookup when the type's
// header should not know JSON); std::vector<X> (a list); std::map<std::string, X>
// (an object, written in ascending key order; a repeated key's last value
// counts); std::optional<X> (absent when empty: written as null, or left out
// with kOmitEmpty). Other types take part through a JsonCodec<T>
// specialisation. JsonBase64Field binds bytes held in a std::string field;
// JsonEmbedded puts an embedded record's members among the holder's.
//
// Writing: members in declared order; kAlways members always (absent
// optionals as null), kOmitEmpty members only when set (non-empty text,
// bytes, list or map, non-zero number, true, a present optional).
//
// Reading: unknown members are ignored; a missing or null member leaves its
// field at its zero value (an optional empty). Each failure kind has one
// error text:
//   json: cannot read <kind> into member "<name>" of type <type>
//   json: cannot read number <text> into member "<name>" of type <type>
//   json: member "<name>" is not valid base64: <reason>
//   json: cannot read <kind> as object            (the record itself)
// Which document member binds to a declared name is the record's JsonLookup:
//   kFolded  the member whose name equals the declared name exactly, or else
//            (when no other declared name claims it exactly) equals it without
//            regard to ASCII case, the first such declared name winning; among
//            all members bound to a name, the last one counts. This is how the
//            log, its models, the envelopes and most peers decode
//            (JsonValue::FindField).
//   kExact   only the exact name binds; the last one counts. For formats whose
//            decoders are case-sensitive (the protobuf JSON documents).
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/rfc3339.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"

namespace varnel {

enum class JsonLookup { kFolded, kExact };
enum class JsonWrite { kAlways, kOmitEmpty };

// A byte string; in JSON a standard base64 text with padding.
class JsonBytes : public std::string {
 public:
  using std::string::string;
  JsonBytes() = default;
  JsonBytes(std::string s) : std::string(std::move(s)) {}  // NOLINT: bytes are strings here
  JsonBytes(std::string_view s) : std::string(s) {}        // NOLINT
};

// Specialise for a member type the binder does not know:
//   static bool IsSet(const T&);
//   static void Write(JsonWriter&, const T&);
//   static Status Read(const JsonValue&, T&, std::string_view member);
template <typename T>
struct JsonCodec;

// Instants: RFC 3339 text in UTC with the fraction trimmed
// (FormatRfc3339Nano), read by ParseRfc3339Time (any offset). Always written.
template <>
struct JsonCodec<std::chrono::system_clock::time_point> {
  using Time = std::chrono::system_clock::time_point;
  static bool IsSet(const Time&) { return true; }
  static void Write(JsonWriter& w, const Time& t) { w.String(FormatRfc3339Nano(t)); }
  static Status Read(const JsonValue& j, Time& out, std::string_view member);
};

namespace json_record {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

template <typename T>
concept HasCodec = requires { sizeof(JsonCodec<T>); };
template <typename T>
concept HasDescribe = requires { { T::Describe() }; };
// A record described outside its type (one that a header shares with code
// that need not see JSON): `JsonRecordOf(const T*)`, found by argument-
// dependent lookup and declared before the first use.
template <typename T>
concept HasRecordOf = requires(const T* p) { JsonRecordOf(p); };
template <typename T>
concept IsRecord = HasDescribe<T> || HasRecordOf<T>;

template <typename T>
const auto& RecordOf() {
  if constexpr (HasDescribe<T>) {
    return T::Describe();
  } else {
    return JsonRecordOf(static_cast<const T*>(nullptr));
  }
}
template <typename T>
concept IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The error texts of reading.
Error TypeError(std::string_view member, const JsonValue& got, std::string_view want);
Error Base64Error(std::string_view member, const Error& cause);

// Bytes from a base64 member (line ends skipped, trailing bits ignored).
Result<std::string> DecodeBytes(std::string_view text);
Status ReadInteger(const JsonValue& j, int64_t min, uint64_t max, bool is_signed,
                   std::string_view member, std::string_view want, int64_t& s, uint64_t& u);

template <typename T>
bool IsSet(const T& v) {
  if constexpr (HasCodec<T>) {
    return JsonCodec<T>::IsSet(v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v.has_value()) return false;
    if constexpr (std::is_same_v<typename T::value_type, JsonValue>) return !v->is_null();
    return true;
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    return !v.is_null();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (IsInteger<T>) {
    return v != 0;
  } else if constexpr (IsRecord<T>) {
    return true;  // a nested record is always written
  } else {
    return !v.empty();  // text, bytes, lists, maps
  }
}

template <typename T>
void WriteValue(JsonWriter& w, const T& v) {
  if constexpr (HasCodec<T>) {
    JsonCodec<T>::Write(w, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!IsSet(v)) {
      w.Null();
    } else {
      WriteValue(w, *v);
    }
  } else if constexpr (std::is_same_v<T, JsonBytes>) {
    w.String(Base64Encode(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (IsInteger<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (IsInteger<T>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    // Untyped values as a decoder into maps reads them back.
    w.MapValue(v);
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& item : v) WriteValue(w, item);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [key, item] : v) {
      w.Key(key);
      WriteValue(w, item);
    }
    w.EndObject();
  } else {
    static_assert(IsRecord<T>, "unsupported member type");
    RecordOf<T>().Write(v, w);
  }
}

template <typename T>
Status ReadValue(const JsonValue& j, T& out, std::string_view member) {
  if constexpr (HasCodec<T>) {
    return JsonCodec<T>::Read(j, out, member);
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto st = ReadValue(j, inner, member); !st) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    out = j;
    return {};
  } else {
    // JSON null leaves a plain member at its zero value.
    if (j.is_null()) return {};
    if constexpr (std::is_same_v<T, JsonBytes>) {
      if (!j.is_string()) return Fail(TypeError(member, j, "base64 text"));
      auto decoded = DecodeBytes(j.text());
      if (!decoded) return Fail(Base64Error(member, decoded.error()));
      out = JsonBytes(std::move(*decoded));
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return Fail(TypeError(member, j, "text"));
      out = j.text();
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_bool()) return Fail(TypeError(member, j, "bool"));
      out = j.as_bool();
      return {};
    } else if constexpr (IsInteger<T>) {
      constexpr std::string_view want = std::is_signed_v<T>
                                            ? (sizeof(T) == 8 ? "64-bit integer" : "integer")
                                            : (sizeof(T) == 8 ? "unsigned 64-bit integer"
                                                              : "unsigned integer");
      int64_t s = 0;
      uint64_t u = 0;
      if (auto st = ReadInteger(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                std::is_signed_v<T>, member, want, s, u);
          !st) {
        return st;
      }
      out = std::is_signed_v<T> ? static_cast<T>(s) : static_cast<T>(u);
      return {};
    } else if constexpr (IsVector<T>::value) {
      if (!j.is_array()) return Fail(TypeError(member, j, "list"));
      T items;
      items.reserve(j.items().size());
      for (const auto& item : j.items()) {
        typename T::value_type x{};
        if (auto st = ReadValue(item, x, member); !st) return st;
        items.push_back(std::move(x));
      }
      out = std::move(items);
      return {};
    } else if constexpr (IsMap<T>::value) {
      if (!j.is_object()) return Fail(TypeError(member, j, "object"));
      T items;
      for (const auto& [key, item] : j.members()) {
        typename T::mapped_type x{};
        if (auto st = ReadValue(item, x, member); !st) return st;
        items.insert_or_assign(key, std::move(x));
      }
      out = std::move(items);
      return {};
    } else {
      static_assert(IsRecord<T>, "unsupported member type");
      if (!j.is_object()) return Fail(TypeError(member, j, "object"));
      return RecordOf<T>().Read(j, out);
    }
  }
}

// One member as the record sees it.
template <typename R>
class MemberOps {
 public:
  virtual ~MemberOps() = default;
  virtual std::string_view name() const = 0;
  virtual bool Written(const R& r) const = 0;
  virtual void Write(const R& r, JsonWriter& w) const = 0;
  virtual Status Read(R& r, const JsonValue& j) const = 0;
  virtual bool IsZero(const R& r) const = 0;
  // An embedded record: its members are written into, and read from, the
  // holder's own object (name() is then empty).
  virtual bool Embedded() const { return false; }
};

// For each declared name, the member of `object` bound to it (or nullptr),
// under `lookup`.
std::vector<const JsonValue*> Bind(const JsonValue& object,
                                   std::span<const std::string_view> declared, JsonLookup lookup);

}  // namespace json_record

// One member: JSON name, the field holding it, when it is written.
template <typename R, typename T>
class JsonField : public json_record::MemberOps<R> {
 public:
  JsonField(std::string_view json_name, T R::*member, JsonWrite when = JsonWrite::kAlways)
      : name_(json_name), member_(member), when_(when) {}

  std::string_view name() const override { return name_; }
  bool Written(const R& r) const override {
    return when_ == JsonWrite::kAlways || json_record::IsSet(r.*member_);
  }
  void Write(const R& r, JsonWriter& w) const override { json_record::WriteValue(w, r.*member_); }
  Status Read(R& r, const JsonValue& j) const override {
    return json_record::ReadValue(j, r.*member_, name_);
  }
  bool IsZero(const R& r) const override { return !json_record::IsSet(r.*member_); }

 protected:
  const T& Get(const R& r) const { return r.*member_; }
  void SetWrite(JsonWrite when) { when_ = when; }

 private:
  std::string name_;
  T R::*member_;
  JsonWrite when_;
};

// A byte string held in a std::string (or std::optional<std::string>) field:
// written and read as JsonBytes are.
template <typename R, typename T>
class JsonBase64Field : public json_record::MemberOps<R> {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>);

 public:
  JsonBase64Field(std::string_view json_name, T R::*member, JsonWrite when = JsonWrite::kAlways)
      : name_(json_name), member_(member), when_(when) {}

  std::string_view name() const override { return name_; }
  bool Written(const R& r) const override {
    return when_ == JsonWrite::kAlways || json_record::IsSet(r.*member_);
  }
  void Write(const R& r, JsonWriter& w) const override {
    const T& v = r.*member_;
    if constexpr (json_record::IsOptional<T>::value) {
      if (!v) return w.Null();
      w.String(Base64Encode(*v));
    } else {
      w.String(Base64Encode(v));
    }
  }
  Status Read(R& r, const JsonValue& j) const override {
    JsonBytes bytes;
    if constexpr (json_record::IsOptional<T>::value) {
      if (j.is_null()) {
        (r.*member_).reset();
        return {};
      }
    }
    if (auto st = json_record::ReadValue(j, bytes, name_); !st) return st;
    if (!j.is_null()) r.*member_ = std::string(std::move(bytes));
    return {};
  }
  bool IsZero(const R& r) const override { return !json_record::IsSet(r.*member_); }

 private:
  std::string name_;
  T R::*member_;
  JsonWrite when_;
};

template <typename R>
class JsonRecord;

// A record embedded in its holder: its members stand among the holder's
// (as an embedded struct's do in the peers' JSON). `record` replaces the
// type's own description where the holder hides some of its members (an
// outer member of the same name).
template <typename R, typename T>
class JsonEmbedded : public json_record::MemberOps<R> {
 public:
  explicit JsonEmbedded(T R::*member, const JsonRecord<T>* record = nullptr)
      : member_(member), record_(record) {}

  std::string_view name() const override { return {}; }
  bool Embedded() const override { return true; }
  bool Written(const R&) const override { return true; }
  void Write(const R& r, JsonWriter& w) const override { Record().WriteMembers(r.*member_, w); }
  Status Read(R& r, const JsonValue& holder) const override {
    return Record().Read(holder, r.*member_);
  }
  bool IsZero(const R& r) const override { return Record().IsZero(r.*member_); }

 private:
  const JsonRecord<T>& Record() const {
    if (record_ != nullptr) return *record_;
    return json_record::RecordOf<T>();
  }
  T R::*member_;
  const JsonRecord<T>* record_;
};

// The members of record R, in declaration (= writing) order.
template <typename R>
class JsonRecord {
 public:
  using Members = std::vector<std::shared_ptr<const json_record::MemberOps<R>>>;

  template <typename... F>
  explicit JsonRecord(JsonLookup lookup, F... fields) : lookup_(lookup) {
    (members_.push_back(std::make_shared<F>(std::move(fields))), ...);
    Index();
  }
  JsonRecord(JsonLookup lookup, Members members) : lookup_(lookup), members_(std::move(members)) {
    Index();
  }
  JsonRecord(const JsonRecord&) = delete;
  JsonRecord& operator=(const JsonRecord&) = delete;

  void Write(const R& r, JsonWriter& w) const {
    w.BeginObject();
    WriteMembers(r, w);
    w.EndObject();
  }

  // The members alone, into an object the caller has begun.
  void WriteMembers(const R& r, JsonWriter& w) const {
    for (const auto& m : members_) {
      if (!m->Written(r)) continue;
      if (!m->Embedded()) w.Key(m->name());
      m->Write(r, w);
    }
  }

  // Reads an object into `out` member by member; JSON null reads as nothing.
  // On failure `out` may hold part of the members: read into a fresh record.
  Status Read(const JsonValue& object, R& out) const {
    if (object.is_null()) return {};
    if (!object.is_object()) return Fail(json_record::TypeError("", object, "object"));
    const auto bound = json_record::Bind(object, names_, lookup_);
    for (size_t i = 0; i < members_.size(); ++i) {
      const JsonValue* v = members_[i]->Embedded() ? &object : bound[i];
      if (v == nullptr) continue;
      if (auto st = members_[i]->Read(out, *v); !st) return st;
    }
    return {};
  }

  // True when no member is set.
  bool IsZero(const R& r) const {
    for (const auto& m : members_) {
      if (!m->IsZero(r)) return false;
    }
    return true;
  }

  // The compact JSON text of `r`.
  std::string Marshal(const R& r, JsonHtml html = JsonHtml::kEscapeHtml) const {
    JsonWriter w(html);
    Write(r, w);
    return w.Take();
  }
  // Parses one JSON document into a fresh record.
  Result<R> Unmarshal(std::string_view text, const JsonParseOptions& options = {}) const {
    auto doc = ParseJson(text, options);
    if (!doc) return Fail(doc.error());
    R out{};
    if (auto st = Read(*doc, out); !st) return Fail(st.error());
    return out;
  }

  const Members& members() const { return members_; }

 private:
  void Index() {
    names_.clear();
    for (const auto& m : members_) names_.push_back(m->name());
  }

  JsonLookup lookup_;
  Members members_;
  std::vector<std::string_view> names_;
};

}  // namespace varnel

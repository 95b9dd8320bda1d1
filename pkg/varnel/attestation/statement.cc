/*
 * Moves a statement between its protobuf message and JSON, in a message form and a legacy form
 * with a text predicate. Writing picks the form by whether LegacyPredicate is set; reading tries
 * the protobuf mapping first and turns to the legacy form when that fails. Legacy subjects pass
 * through LegacySubject in both directions, while the enclosing object has one record for writing
 * and another for reading, because the member names differ.
 */
#include "pkg/varnel/attestation/statement.h"

#include <map>
#include <vector>

#include "internal/json/json.h"
#include "internal/json/record.h"
#include "pkg/varnel/attestation/convert.h"
#include "trust/protos/protojson.h"

namespace varnel::attestation {
namespace internal {

// Callers check that the value is an object first. The detour through text settles repeats:
// {"a":1,"a":2} is written as {"a":2}, which the protobuf mapping accepts. HTML characters stay
// unescaped because the text is only an intermediate step.
Result<google::protobuf::Struct> ToStruct(const JsonValue& object) {
  // Written as a decoder into maps reads it (repeated members once, last
  // value), then read by the protobuf mapping, which refuses repeats.
  JsonWriter w(JsonHtml::kKeepHtml);
  w.MapValue(object);
  google::protobuf::Struct out;
  if (auto st = ProtoFromJson(w.str(), &out); !st) return Fail(st.error());
  return out;
}

Error NotAnObject(const JsonValue& v) {
  return Errorf("json: cannot read {} as object", JsonKindName(v));
}

}  // namespace internal

namespace {

namespace intoto = in_toto_attestation::v1;

// A subject of the legacy form: the resource descriptor under its own
// member names, non-empty members only.
struct LegacySubject {
  std::string Name;
  std::string URI;
  std::map<std::string, std::string> Digest;
  JsonBytes Content;
  std::string DownloadLocation;
  std::string MediaType;
  // Null means the descriptor has no annotations, and kOmitEmpty then leaves the member out.
  JsonValue Annotations;
  static const JsonRecord<LegacySubject>& Describe() {
    static const JsonRecord<LegacySubject> record(
        JsonLookup::kFolded, JsonField("name", &LegacySubject::Name, JsonWrite::kOmitEmpty),
        JsonField("uri", &LegacySubject::URI, JsonWrite::kOmitEmpty),
        JsonField("digest", &LegacySubject::Digest, JsonWrite::kOmitEmpty),
        JsonField("content", &LegacySubject::Content, JsonWrite::kOmitEmpty),
        JsonField("download_location", &LegacySubject::DownloadLocation, JsonWrite::kOmitEmpty),
        JsonField("media_type", &LegacySubject::MediaType, JsonWrite::kOmitEmpty),
        JsonField("annotations", &LegacySubject::Annotations, JsonWrite::kOmitEmpty));
    return record;
  }
};

// The legacy form as it is written.
struct LegacyDocument {
  std::string Type;
  std::string Predicate;
  std::string PredicateType;
  std::vector<LegacySubject> Subject;
  // No member is marked kOmitEmpty, so an empty predicate text is still written as "predicate":"".
  static const JsonRecord<LegacyDocument>& Describe() {
    static const JsonRecord<LegacyDocument> record(
        JsonLookup::kFolded, JsonField("_type", &LegacyDocument::Type),
        JsonField("predicate", &LegacyDocument::Predicate),
        JsonField("predicateType", &LegacyDocument::PredicateType),
        JsonField("subject", &LegacyDocument::Subject));
    return record;
  }
};

// The legacy form as it is read: by the message's own member names.
struct LegacyHeader {
  std::string Type;
  std::vector<LegacySubject> Subject;
  std::string PredicateType;
  // Folded lookup lets "TYPE" fill Type, but "_type" differs by more than case and is ignored. The
  // predicate has no field here because UnmarshalJSON takes it out beforehand.
  static const JsonRecord<LegacyHeader>& Describe() {
    static const JsonRecord<LegacyHeader> record(
        JsonLookup::kFolded, JsonField("type", &LegacyHeader::Type),
        JsonField("subject", &LegacyHeader::Subject),
        JsonField("predicate_type", &LegacyHeader::PredicateType));
    return record;
  }
};

Result<LegacySubject> ToLegacy(const intoto::ResourceDescriptor& d) {
  LegacySubject s;
  s.Name = d.name();
  s.URI = d.uri();
  // Protobuf maps iterate in no fixed order; copying into a std::map sorts the algorithms, so the
  // same subject is written the same way each time.
  s.Digest.insert(d.digest().begin(), d.digest().end());
  s.Content = JsonBytes(d.content());
  s.DownloadLocation = d.download_location();
  s.MediaType = d.media_type();
  // Annotations are a protobuf Struct, so they become a JsonValue by way of JSON text. These are
  // the only steps here that can fail.
  if (d.has_annotations()) {
    auto text = ProtoToJson(d.annotations());
    if (!text) return Fail(text.error());
    auto value = ParseJson(*text);
    if (!value) return Fail(value.error());
    s.Annotations = std::move(*value);
  }
  return s;
}

// Fills d in place, so an error leaves it half filled; UnmarshalJSON therefore passes a subject of
// a message it can throw away.
Status FromLegacy(const LegacySubject& s, intoto::ResourceDescriptor& d) {
  d.set_name(s.Name);
  d.set_uri(s.URI);
  for (const auto& [alg, hex] : s.Digest) (*d.mutable_digest())[alg] = hex;
  d.set_content(s.Content);
  d.set_download_location(s.DownloadLocation);
  d.set_media_type(s.MediaType);
  // Null and absent annotations both leave the field unset, while an empty object sets it to an
  // empty Struct. Other kinds, such as [1], are refused.
  if (s.Annotations.is_null()) return {};
  if (!s.Annotations.is_object()) {
    return Fail(json_record::TypeError("annotations", s.Annotations, "object"));
  }
  auto annotations = internal::ToStruct(s.Annotations);
  if (!annotations) return Fail(annotations.error());
  *d.mutable_annotations() = std::move(*annotations);
  return {};
}

}  // namespace

Result<std::string> Statement::MarshalJSON() const {
  // The test is for presence, not content: a legacy predicate of "" still selects the legacy form.
  if (!LegacyPredicate) return ProtoToJson(Message);
  LegacyDocument doc;
  doc.Type = Message.type();
  doc.Predicate = *LegacyPredicate;
  doc.PredicateType = Message.predicate_type();
  for (const auto& d : Message.subject()) {
    auto s = ToLegacy(d);
    if (!s) return Fail(s.error());
    doc.Subject.push_back(std::move(*s));
  }
  return LegacyDocument::Describe().Marshal(doc);
}

Status Statement::UnmarshalJSON(std::string_view data) {
  Message.Clear();
  LegacyPredicate.reset();
  // The strict reader's error is dropped, so a failure is reported in terms of the legacy form. An
  // unknown member beside an object predicate gives "could not parse predicate with type object".
  if (ProtoFromJson(data, &Message)) return {};

  auto doc = ParseJson(data);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(internal::NotAnObject(*doc));
  // The name must match exactly here, unlike the folded lookup used for the header members. A null
  // predicate is found and then refused by kind, not reported as missing.
  const JsonValue* predicate = doc->FindExact("predicate");
  if (predicate == nullptr) {
    return Fail(Error::New("could not parse statement, could not find predicate"));
  }
  if (!predicate->is_string()) {
    return Fail(Errorf("could not parse predicate with type {}", JsonKindName(*predicate)));
  }
  // The text must be copied before the erase below, because predicate points into the members
  // being erased.
  std::string text = predicate->text();

  // The rest is read without the predicate, whose text is kept apart.
  auto& members = doc->members();
  std::erase_if(members, [](const JsonValue::Member& m) { return m.first == "predicate"; });
  LegacyHeader header;
  if (auto st = LegacyHeader::Describe().Read(*doc, header); !st) return Fail(st.error());
  // Built in a local so that a bad second subject does not leave the first one in Message. Both
  // fields are assigned only once every subject has been converted.
  intoto::Statement message;
  message.set_type(header.Type);
  message.set_predicate_type(header.PredicateType);
  for (const LegacySubject& s : header.Subject) {
    if (auto st = FromLegacy(s, *message.add_subject()); !st) return Fail(st.error());
  }
  Message = std::move(message);
  LegacyPredicate = std::move(text);
  return {};
}

}  // namespace varnel::attestation

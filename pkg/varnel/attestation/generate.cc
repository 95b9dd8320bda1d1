/*
 * Turns a predicate file and a type name into a statement. GenerateStatement reads the file to its
 * end, picks one branch by the type, and fills the message only after that branch has succeeded.
 * The predicate helpers return a protobuf Struct and differ in strictness: some keep the JSON
 * object whole, others pass it through a record or a protobuf message, which drops members that
 * type does not have. Errors travel back as Result values, with prefixes that depend on the kind.
 */
#include "pkg/varnel/attestation/generate.h"

#include <ctime>
#include <string_view>

#include "internal/base/rfc3339.h"
#include "internal/json/json.h"
#include "pkg/varnel/attestation/convert.h"
#include "pkg/varnel/attestation/predicate_types.h"
#include "pkg/varnel/attestation/records.h"
#include "trust/protos/protojson.h"
#include "trust/protos/provenance_v02.pb.h"
#include "trust/protos/provenance_v1.pb.h"

namespace varnel::attestation {
namespace {

using google::protobuf::Struct;
using internal::NotAnObject;
using internal::ToStruct;

// The file as a JSON object; null reads as an empty object.
Result<JsonValue> ParseObject(std::string_view text) {
  auto v = ParseJson(text);
  if (!v) return Fail(v.error());
  if (v->is_null()) return JsonValue::Object();
  if (!v->is_object()) return Fail(NotAnObject(*v));
  return v;
}

// A predicate taken as it is.
Result<Struct> AsIs(std::string_view text) {
  auto object = ParseObject(text);
  if (!object) return Fail(object.error());
  return ToStruct(*object);
}

// Has no object check of its own: the callers pass text just written by a JsonWriter or by
// ProtoToJson, whose top level is an object.
Result<Struct> ParseText(std::string_view text) {
  auto v = ParseJson(text);
  if (!v) return Fail(v.error());
  return ToStruct(*v);
}

// A record read from the predicate and written back: only its own members.
template <typename R>
Result<Struct> ThroughRecord(const R& record) {
  auto back = ParseJson(R::Describe().Marshal(record, JsonHtml::kKeepHtml));
  if (!back) return Fail(back.error());
  return ToStruct(*back);
}

Result<Struct> CustomPredicate(std::string_view data, const ClockTime& now) {
  JsonWriter w(JsonHtml::kKeepHtml);
  w.BeginObject();
  w.Key("Data");
  w.String(data);
  w.Key("Timestamp");
  // The fraction is cut off, not rounded: a clock at 21.75 seconds is written as 21. The offset
  // only decides the zone in which the instant is shown.
  w.String(FormatRfc3339Nano(std::chrono::floor<std::chrono::seconds>(now.Time), now.Offset));
  w.EndObject();
  return ParseText(w.str());
}

Result<Struct> VulnPredicate(std::string_view text) {
  // The round trip through the record also writes members the file left out, with empty values.
  auto parsed = VarnelVulnPredicate::Describe().Unmarshal(text);
  if (!parsed) return Fail(parsed.error());
  return ThroughRecord(*parsed);
}

Result<Struct> LinkPredicate(std::string_view text) {
  auto v = ParseJson(text);
  if (!v) return Fail(Errorf("unmarshal Link statement: {}", v.error()));
  if (!v->is_object()) return Fail(Errorf("unmarshal Link statement: {}", NotAnObject(*v)));
  // Runs before the record is read, so a missing member is reported by name. The first one in the
  // order of kLinkRequiredMembers is named; an empty object fails on _type.
  for (std::string_view member : kLinkRequiredMembers) {
    if (v->FindExact(member) == nullptr) {
      return Fail(Errorf("link statement: {}", Errorf("required field {} missing", member)));
    }
  }
  Link link;
  if (auto st = Link::Describe().Read(*v, link); !st) {
    return Fail(Errorf("unmarshal Link statement: {}", st.error()));
  }
  return ThroughRecord(link);
}

// SLSA provenance: read by the message's protobuf JSON mapping, members the
// message does not know dropped, and written back in that mapping.
template <typename Provenance>
Result<Struct> ProvenancePredicate(std::string_view text) {
  // Parsed here only to check the shape; ProtoFromJson reads the text again. A null file fails at
  // this point, since ParseObject with its null rule is not used.
  auto v = ParseJson(text);
  if (!v) return Fail(Errorf("provenance predicate: {}", v.error()));
  if (!v->is_object()) return Fail(Errorf("provenance predicate: {}", NotAnObject(*v)));
  Provenance provenance;
  if (auto st = ProtoFromJson(text, &provenance, {.discard_unknown = true}); !st) {
    return Fail(Errorf("unmarshal Provenance predicate: {}", st.error()));
  }
  auto back = ProtoToJson(provenance);
  if (!back) return Fail(back.error());
  return ParseText(*back);
}

// SLSA v1 provenance producers that write "invocationID" (the v0.2 habit)
// would lose it to the unknown-member rule; it is renamed first.
Result<Struct> ProvenanceV1Predicate(std::string_view text) {
  auto v = ParseJson(text);
  if (!v) return Fail(Errorf("unmarshal raw payload to map: {}", v.error()));
  if (!v->is_object()) return Fail(Errorf("unmarshal raw payload to map: {}", NotAnObject(*v)));
  JsonValue* run = nullptr;
  // There is no break, so of two members with the same name the last is taken, in line with
  // ToStruct's rule for duplicates.
  for (auto& [name, value] : v->members()) {
    if (name == "runDetails") run = &value;
  }
  JsonValue* metadata = nullptr;
  if (run != nullptr && run->is_object()) {
    for (auto& [name, value] : run->members()) {
      if (name == "metadata") metadata = &value;
    }
  }
  if (metadata != nullptr && metadata->is_object()) {
    if (const JsonValue* id = metadata->FindExact("invocationID")) {
      // Copied before the erase, because id points into the members being removed. Both spellings
      // are erased so that a single invocationId is left after the Add.
      JsonValue kept = *id;
      std::erase_if(metadata->members(), [](const JsonValue::Member& m) {
        return m.first == "invocationID" || m.first == "invocationId";
      });
      metadata->Add("invocationId", std::move(kept));
    }
  }
  JsonWriter w(JsonHtml::kKeepHtml);
  w.MapValue(*v);
  return ProvenancePredicate<dev::bramwick::slsa::v1::Provenance>(w.str());
}

}  // namespace

ClockTime SystemClock() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // tm_gmtoff is the zone's offset at this very instant, in seconds east of UTC, so daylight
  // saving time is included.
  localtime_r(&tt, &tm);
  return ClockTime{now, std::chrono::seconds(tm.tm_gmtoff)};
}

Result<Statement> GenerateStatement(const StatementOptions& opts) {
  std::string data;
  if (opts.Predicate != nullptr) {
    auto read = ReadAll(*opts.Predicate);
    if (!read) return Fail(read.error());
    data = std::move(*read);
  }

  Statement statement;
  const std::string_view type = opts.Type;
  std::string predicate_type;
  Result<Struct> predicate = Struct();
  if (type == "slsaprovenance" || type == "slsaprovenance02") {
    predicate_type = kPredicateSLSAProvenanceV02;
    predicate = ProvenancePredicate<dev::bramwick::slsa::v02::Provenance>(data);
  } else if (type == "slsaprovenance1") {
    predicate_type = kPredicateSLSAProvenanceV1;
    predicate = ProvenanceV1Predicate(data);
  } else if (type == "link") {
    predicate_type = kPredicateLinkV1;
    predicate = LinkPredicate(data);
  } else if (type == "spdx") {
    predicate_type = kPredicateSPDX;
    statement.LegacyPredicate = data;
  } else if (type == "spdxjson") {
    predicate_type = kPredicateSPDX;
    predicate = AsIs(data);
  } else if (type == "cyclonedx") {
    predicate_type = kPredicateCycloneDX;
    predicate = AsIs(data);
  } else if (type == "vuln") {
    predicate_type = kPredicateVuln;
    predicate = VulnPredicate(data);
  } else if (type == "openvex") {
    predicate_type = kPredicateOpenVEX;
    predicate = AsIs(data);
  } else if (type == "custom") {
    predicate_type = customType;
    predicate = CustomPredicate(data, opts.Clock ? opts.Clock() : SystemClock());
  } else {
    predicate_type = opts.Type;
    // Parsed apart from the conversion, so only a syntax or shape error gets the prefix; a
    // ToStruct failure is returned below as it is.
    auto object = ParseObject(data);
    if (!object) {
      return Fail(
          Errorf("invalid JSON payload for predicate type {}: {}", opts.Type, object.error()));
    }
    predicate = ToStruct(*object);
  }
  if (!predicate) return Fail(predicate.error());

  auto& m = statement.Message;
  m.set_type(std::string(kStatementTypeV01));
  auto* subject = m.add_subject();
  subject->set_name(opts.Repo);
  (*subject->mutable_digest())["sha256"] = opts.Digest;
  m.set_predicate_type(predicate_type);
  if (!statement.LegacyPredicate) *m.mutable_predicate() = std::move(*predicate);
  return statement;
}

}  // namespace varnel::attestation

/*
 * Ties the attestation records to their JSON member names and gives RFC 3339 times their own
 * reading and writing. A Describe call returns a member table built on the first call and shared
 * by later ones, and the record binder uses it in both directions. Records nest through their
 * fields, so binding a scan statement reaches its predicate, then the invocation, scanner and
 * metadata.
 */
#include "pkg/varnel/attestation/records.h"

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/base/rfc3339.h"

namespace varnel {

void JsonCodec<attestation::Rfc3339Text>::Write(JsonWriter& w, const attestation::Rfc3339Text& t) {
  // Text set by code goes out unchecked, since only Read validates. An unset time does not come
  // back unset: "" is written as the zero instant, Read stores those 20 characters, and IsSet is
  // then true.
  w.String(t.Text.empty() ? "0001-01-01T00:00:00Z" : t.Text);
}

Status JsonCodec<attestation::Rfc3339Text>::Read(const JsonValue& j, attestation::Rfc3339Text& out,
                                                 std::string_view member) {
  // A null leaves out as the caller had it, so an earlier value survives.
  if (j.is_null()) return {};
  if (!j.is_string()) return Fail(json_record::TypeError(member, j, "RFC 3339 time"));
  // The parsed instant is only a check and is dropped. Text is assigned after it passes, so a
  // refused time leaves out unchanged.
  if (auto t = ParseRfc3339(j.text()); !t) {
    return Fail(Errorf("json: member {}: {}", Quote(member), t.error()));
  }
  out.Text = j.text();
  return {};
}

}  // namespace varnel

namespace varnel::attestation {

const JsonRecord<Subject>& Subject::Describe() {
  static const JsonRecord<Subject> record(JsonLookup::kFolded, JsonField("name", &Subject::Name),
                                          JsonField("digest", &Subject::Digest));
  return record;
}

// The binder does not report an absent member, so these names must stay in step with
// kLinkRequiredMembers, which lists what a link has to hold.
const JsonRecord<Link>& Link::Describe() {
  static const JsonRecord<Link> record(
      JsonLookup::kFolded, JsonField("_type", &Link::Type), JsonField("name", &Link::Name),
      JsonField("materials", &Link::Materials), JsonField("products", &Link::Products),
      JsonField("byproducts", &Link::ByProducts), JsonField("command", &Link::Command),
      JsonField("environment", &Link::Environment));
  return record;
}

const JsonRecord<Invocation>& Invocation::Describe() {
  static const JsonRecord<Invocation> record(
      JsonLookup::kFolded, JsonField("parameters", &Invocation::Parameters),
      JsonField("uri", &Invocation::URI), JsonField("event_id", &Invocation::EventID),
      JsonField("builder.id", &Invocation::BuilderID));
  return record;
}

const JsonRecord<DB>& DB::Describe() {
  static const JsonRecord<DB> record(JsonLookup::kFolded, JsonField("uri", &DB::URI),
                                     JsonField("version", &DB::Version));
  return record;
}

const JsonRecord<Scanner>& Scanner::Describe() {
  static const JsonRecord<Scanner> record(
      JsonLookup::kFolded, JsonField("uri", &Scanner::URI), JsonField("version", &Scanner::Version),
      JsonField("db", &Scanner::DB), JsonField("result", &Scanner::Result));
  return record;
}

// Neither time is marked kOmitEmpty, so an unset one is written as the zero instant instead of
// being left out.
const JsonRecord<Metadata>& Metadata::Describe() {
  static const JsonRecord<Metadata> record(JsonLookup::kFolded,
                                           JsonField("scanStartedOn", &Metadata::ScanStartedOn),
                                           JsonField("scanFinishedOn", &Metadata::ScanFinishedOn));
  return record;
}

const JsonRecord<VarnelVulnPredicate>& VarnelVulnPredicate::Describe() {
  static const JsonRecord<VarnelVulnPredicate> record(
      JsonLookup::kFolded, JsonField("invocation", &VarnelVulnPredicate::Invocation),
      JsonField("scanner", &VarnelVulnPredicate::Scanner),
      JsonField("metadata", &VarnelVulnPredicate::Metadata));
  return record;
}

// Only the predicate lacks kOmitEmpty: a default statement is written with "predicate" as its
// single member.
const JsonRecord<VarnelVulnStatement>& VarnelVulnStatement::Describe() {
  static const JsonRecord<VarnelVulnStatement> record(
      JsonLookup::kFolded, JsonField("type", &VarnelVulnStatement::Type, JsonWrite::kOmitEmpty),
      JsonField("subject", &VarnelVulnStatement::Subject, JsonWrite::kOmitEmpty),
      JsonField("predicateType", &VarnelVulnStatement::PredicateType, JsonWrite::kOmitEmpty),
      JsonField("predicate", &VarnelVulnStatement::Predicate));
  return record;
}

}  // namespace varnel::attestation

/*
 * Ties the members of the statement and provenance structs to their JSON names, one record per
 * struct, so that the same description serves for reading and for writing. Statement records embed
 * the shared header and add a predicate; the provenance predicate is built from smaller records in
 * turn. The order of fields in a record is the order in the written document, and the omit-empty
 * marks decide which members vanish when unset, so changing either changes the text that policies
 * are given.
 */
#include "pkg/policy/statements.h"

namespace varnel::policy {

const JsonRecord<StatementHeader>& StatementHeader::Describe() {
  // A function-local static is built once, on the first call, safely even with several threads,
  // and lives until the program ends. Callers can therefore keep the returned reference; the other
  // Describe functions work the same way.
  static const JsonRecord<StatementHeader> record(
      JsonLookup::kFolded, JsonField("_type", &StatementHeader::Type),
      JsonField("predicateType", &StatementHeader::PredicateType),
      JsonField("subject", &StatementHeader::Subject));
  return record;
}

const JsonRecord<LinkStatement>& LinkStatement::Describe() {
  // Embedding puts the header's members at the same level as predicate and ahead of it, giving
  // _type, predicateType, subject, predicate, with no nested header object.
  static const JsonRecord<LinkStatement> record(JsonLookup::kFolded,
                                                JsonEmbedded(&LinkStatement::Header),
                                                JsonField("predicate", &LinkStatement::Predicate));
  return record;
}

const JsonRecord<SPDXStatement>& SPDXStatement::Describe() {
  // The predicate's content is not described member by member, so keys such as "a" and "b" in the
  // tests come through.
  static const JsonRecord<SPDXStatement> record(JsonLookup::kFolded,
                                                JsonEmbedded(&SPDXStatement::Header),
                                                JsonField("predicate", &SPDXStatement::Predicate));
  return record;
}

const JsonRecord<CycloneDXStatement>& CycloneDXStatement::Describe() {
  static const JsonRecord<CycloneDXStatement> record(
      JsonLookup::kFolded, JsonEmbedded(&CycloneDXStatement::Header),
      JsonField("predicate", &CycloneDXStatement::Predicate));
  return record;
}

const JsonRecord<ProvenanceBuilder>& ProvenanceBuilder::Describe() {
  static const JsonRecord<ProvenanceBuilder> record(JsonLookup::kFolded,
                                                    JsonField("id", &ProvenanceBuilder::ID));
  return record;
}

const JsonRecord<ConfigSource>& ConfigSource::Describe() {
  // All three members are dropped when empty, so an unset source is written as {}.
  static const JsonRecord<ConfigSource> record(
      JsonLookup::kFolded, JsonField("uri", &ConfigSource::URI, JsonWrite::kOmitEmpty),
      JsonField("digest", &ConfigSource::Digest, JsonWrite::kOmitEmpty),
      JsonField("entryPoint", &ConfigSource::EntryPoint, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<ProvenanceInvocation>& ProvenanceInvocation::Describe() {
  // configSource has no omit mark: an input with only parameters {"n":2} is written as
  // "configSource":{} followed by those parameters, and environment is left out.
  static const JsonRecord<ProvenanceInvocation> record(
      JsonLookup::kFolded, JsonField("configSource", &ProvenanceInvocation::ConfigSource),
      JsonField("parameters", &ProvenanceInvocation::Parameters, JsonWrite::kOmitEmpty),
      JsonField("environment", &ProvenanceInvocation::Environment, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<ProvenanceComplete>& ProvenanceComplete::Describe() {
  static const JsonRecord<ProvenanceComplete> record(
      JsonLookup::kFolded,
      JsonField("parameters", &ProvenanceComplete::Parameters, JsonWrite::kOmitEmpty),
      JsonField("environment", &ProvenanceComplete::Environment, JsonWrite::kOmitEmpty),
      JsonField("materials", &ProvenanceComplete::Materials, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<ProvenanceMetadata>& ProvenanceMetadata::Describe() {
  // With only a start time given, the output is buildStartedOn followed by "completeness":{}; the
  // other three members are omitted.
  static const JsonRecord<ProvenanceMetadata> record(
      JsonLookup::kFolded,
      JsonField("buildInvocationId", &ProvenanceMetadata::BuildInvocationID, JsonWrite::kOmitEmpty),
      JsonField("buildStartedOn", &ProvenanceMetadata::BuildStartedOn, JsonWrite::kOmitEmpty),
      JsonField("buildFinishedOn", &ProvenanceMetadata::BuildFinishedOn, JsonWrite::kOmitEmpty),
      JsonField("completeness", &ProvenanceMetadata::Completeness),
      JsonField("reproducible", &ProvenanceMetadata::Reproducible, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<ProvenanceMaterial>& ProvenanceMaterial::Describe() {
  static const JsonRecord<ProvenanceMaterial> record(
      JsonLookup::kFolded, JsonField("uri", &ProvenanceMaterial::URI, JsonWrite::kOmitEmpty),
      JsonField("digest", &ProvenanceMaterial::Digest, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<ProvenancePredicate>& ProvenancePredicate::Describe() {
  // builder, buildType and invocation are written even when the input lacks them, while the last
  // three appear only when set.
  static const JsonRecord<ProvenancePredicate> record(
      JsonLookup::kFolded, JsonField("builder", &ProvenancePredicate::Builder),
      JsonField("buildType", &ProvenancePredicate::BuildType),
      JsonField("invocation", &ProvenancePredicate::Invocation),
      JsonField("buildConfig", &ProvenancePredicate::BuildConfig, JsonWrite::kOmitEmpty),
      JsonField("metadata", &ProvenancePredicate::Metadata, JsonWrite::kOmitEmpty),
      JsonField("materials", &ProvenancePredicate::Materials, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<ProvenanceStatementSLSA02>& ProvenanceStatementSLSA02::Describe() {
  // A wrong kind deep in the predicate fails the whole read: buildType given as 7 yields an error
  // that names that member, and no partial document.
  static const JsonRecord<ProvenanceStatementSLSA02> record(
      JsonLookup::kFolded, JsonEmbedded(&ProvenanceStatementSLSA02::Header),
      JsonField("predicate", &ProvenanceStatementSLSA02::Predicate));
  return record;
}

}  // namespace varnel::policy

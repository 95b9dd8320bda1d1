// Typed in-toto statements as the policy input gives them: each is read
// from a statement's JSON and written back, so a policy sees only the
// members the record declares, in the record's order (members matched as the
// usual decoders match them: exact name, else without regard to ASCII case).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/json/json.h"
#include "internal/json/record.h"
#include "pkg/varnel/attestation/records.h"

namespace varnel::policy {

// The members every typed statement starts with. A statement without
// subjects writes "subject" as null, one with an empty list as [].
struct StatementHeader {
  std::string Type;  // "_type"
  std::string PredicateType;
  std::optional<std::vector<attestation::Subject>> Subject;
  static const JsonRecord<StatementHeader>& Describe();
};

struct LinkStatement {
  StatementHeader Header;
  attestation::Link Predicate;
  static const JsonRecord<LinkStatement>& Describe();
};

// Statements whose predicate is any JSON value (written with members sorted).
struct SPDXStatement {
  StatementHeader Header;
  JsonValue Predicate;
  static const JsonRecord<SPDXStatement>& Describe();
};
struct CycloneDXStatement {
  StatementHeader Header;
  JsonValue Predicate;
  static const JsonRecord<CycloneDXStatement>& Describe();
};

// SLSA provenance v0.2 under the format's member names.
struct ProvenanceBuilder {
  std::string ID;
  static const JsonRecord<ProvenanceBuilder>& Describe();
};
struct ConfigSource {
  std::string URI;
  std::map<std::string, std::string> Digest;
  std::string EntryPoint;
  static const JsonRecord<ConfigSource>& Describe();
};
struct ProvenanceInvocation {
  policy::ConfigSource ConfigSource;
  JsonValue Parameters;
  JsonValue Environment;
  static const JsonRecord<ProvenanceInvocation>& Describe();
};
struct ProvenanceComplete {
  bool Parameters = false;
  bool Environment = false;
  bool Materials = false;
  static const JsonRecord<ProvenanceComplete>& Describe();
};
struct ProvenanceMetadata {
  std::string BuildInvocationID;
  std::optional<attestation::Rfc3339Text> BuildStartedOn;
  std::optional<attestation::Rfc3339Text> BuildFinishedOn;
  ProvenanceComplete Completeness;
  bool Reproducible = false;
  static const JsonRecord<ProvenanceMetadata>& Describe();
};
struct ProvenanceMaterial {
  std::string URI;
  std::map<std::string, std::string> Digest;
  static const JsonRecord<ProvenanceMaterial>& Describe();
};
struct ProvenancePredicate {
  ProvenanceBuilder Builder;
  std::string BuildType;
  ProvenanceInvocation Invocation;
  JsonValue BuildConfig;
  std::optional<ProvenanceMetadata> Metadata;
  std::vector<ProvenanceMaterial> Materials;
  static const JsonRecord<ProvenancePredicate>& Describe();
};
struct ProvenanceStatementSLSA02 {
  StatementHeader Header;
  ProvenancePredicate Predicate;
  static const JsonRecord<ProvenanceStatementSLSA02>& Describe();
};

}  // namespace varnel::policy

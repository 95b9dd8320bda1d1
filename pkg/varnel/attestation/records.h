// Plain JSON records of attestation predicates and statements, read and
// written through the record binder: reading keeps only the members a record
// declares (matched as the usual decoders match them: exact name, else
// without regard to ASCII case) and writing puts them in declared order.
//
// These are the in-toto link predicate, the vulnerability-scan predicate and
// statement of the tool's own, and the statement header (type, predicate
// type, subjects) that the typed statements of the policy input share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/json/record.h"

namespace varnel::attestation {

// An instant as RFC 3339 text, kept as written: a time is checked on
// reading (years 1 to 9999, any offset) and written back unchanged, so
// offsets and fractions survive. An empty text is written as the zero
// instant "0001-01-01T00:00:00Z", the form producers give an unset time.
struct Rfc3339Text {
  std::string Text;
  bool operator==(const Rfc3339Text&) const = default;
};

// A resource a statement is about: name and digests (algorithm to hex).
struct Subject {
  std::string Name;
  std::map<std::string, std::string> Digest;
  static const JsonRecord<Subject>& Describe();
};

// The in-toto link predicate: what one supply-chain step did.
struct Link {
  std::string Type;  // "_type"
  std::string Name;
  std::map<std::string, std::map<std::string, std::string>> Materials;
  std::map<std::string, std::map<std::string, std::string>> Products;
  std::map<std::string, JsonValue> ByProducts;
  std::vector<std::string> Command;
  std::map<std::string, JsonValue> Environment;
  static const JsonRecord<Link>& Describe();
};

// The members a link predicate must hold, in the order they are checked.
inline constexpr std::string_view kLinkRequiredMembers[] = {
    "_type", "name", "materials", "products", "byproducts", "command", "environment"};

// The vulnerability-scan predicate.
struct Invocation {
  JsonValue Parameters;
  std::string URI;
  std::string EventID;
  std::string BuilderID;
  static const JsonRecord<Invocation>& Describe();
};
struct DB {
  std::string URI;
  std::string Version;
  static const JsonRecord<DB>& Describe();
};
struct Scanner {
  std::string URI;
  std::string Version;
  attestation::DB DB;
  JsonValue Result;
  static const JsonRecord<Scanner>& Describe();
};
struct Metadata {
  Rfc3339Text ScanStartedOn;
  Rfc3339Text ScanFinishedOn;
  static const JsonRecord<Metadata>& Describe();
};
struct VarnelVulnPredicate {
  attestation::Invocation Invocation;
  attestation::Scanner Scanner;
  attestation::Metadata Metadata;
  static const JsonRecord<VarnelVulnPredicate>& Describe();
};

// A whole vulnerability-scan statement. Its type member is named "type",
// not "_type".
struct VarnelVulnStatement {
  std::string Type;
  std::vector<attestation::Subject> Subject;
  std::string PredicateType;
  attestation::VarnelVulnPredicate Predicate;
  static const JsonRecord<VarnelVulnStatement>& Describe();
};

}  // namespace varnel::attestation

namespace varnel {

template <>
struct JsonCodec<attestation::Rfc3339Text> {
  static bool IsSet(const attestation::Rfc3339Text& t) { return !t.Text.empty(); }
  static void Write(JsonWriter& w, const attestation::Rfc3339Text& t);
  static Status Read(const JsonValue& j, attestation::Rfc3339Text& out, std::string_view member);
};

}  // namespace varnel

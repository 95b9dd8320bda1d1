/*
 * Turns a verified attestation into the JSON text a policy is evaluated on. The payload goes
 * through three layers: the envelope is parsed as JSON, its payload member is base64-decoded, and
 * the result is parsed as a statement. Only when the statement's predicate type matches the one
 * asked for is a document made, either by the statement itself or by a typed record read from the
 * same decoded bytes.
 */
#include "pkg/policy/attestation.h"

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "pkg/policy/statements.h"
#include "pkg/varnel/attestation/predicate_types.h"
#include "pkg/varnel/attestation/records.h"
#include "pkg/varnel/attestation/statement.h"

namespace varnel::policy {
namespace {

// The statement read into record R and written back.
template <typename R>
Result<std::string> Through(std::string_view statement, std::string_view name) {
  auto record = R::Describe().Unmarshal(statement);
  if (!record) return Fail(Errorf("unmarshaling {}: {}", name, record.error()));
  return R::Describe().Marshal(*record);
}

}  // namespace

Result<PolicyInput> AttestationToPayloadJSON(const Context&, std::string_view predicate_type,
                                             const PayloadProvider& verified_attestation) {
  if (predicate_type.empty()) return Fail(Error::New("missing predicate type"));
  // A short name is replaced by its URI for the comparison; text not in the table is compared as
  // it stands.
  const auto& table = attestation::PredicateTypeMap();
  const auto short_name = table.find(std::string(predicate_type));
  const std::string wanted =
      short_name != table.end() ? short_name->second : std::string(predicate_type);

  auto payload = verified_attestation.Payload();
  if (!payload) return Fail(Errorf("getting payload: {}", payload.error()));
  auto envelope = ParseJson(*payload);
  // One text for every unreadable envelope, without the parser's detail.
  if (!envelope || !envelope->is_object()) return Fail(Error::New("unmarshaling payload data"));
  const JsonValue* inner = envelope->FindExact("payload");
  if (inner == nullptr) return Fail(Error::New("could not find payload in payload data"));
  if (!inner->is_string()) {
    return Fail(
        Errorf("invalid payload: payload field is not a string (got {})", JsonKindName(*inner)));
  }
  auto decoded = Base64DecodeLenient(inner->text());
  if (!decoded) return Fail(Errorf("decoding payload: {}", decoded.error()));

  attestation::Statement statement;
  // This parse comes before the typed one for all requests, so a statement without a predicate
  // fails here whichever type was asked for.
  if (auto st = statement.UnmarshalJSON(*decoded); !st) {
    return Fail(Errorf("unmarshal in-toto statement: {}", st.error()));
  }
  PolicyInput out;
  out.PredicateType = statement.GetPredicateType();
  // Returning before the typed read means that a statement of another type is not checked against
  // the record asked for. JSON stays empty, and the caller can still see the type found.
  if (out.PredicateType != wanted) return out;

  Result<std::string> document;
  // The choice goes by the caller's text, not by `wanted`: asking for the URI behind "link" passes
  // the type check but ends in the last branch.
  if (predicate_type == "custom") {
    document = statement.MarshalJSON();
    if (!document) return Fail(Errorf("generating VarnelStatement: {}", document.error()));
  } else if (predicate_type == "link") {
    document = Through<LinkStatement>(*decoded, "LinkStatement");
  } else if (predicate_type == "spdx" || predicate_type == "spdxjson") {
    document = Through<SPDXStatement>(*decoded, "SPDXStatement");
  } else if (predicate_type == "cyclonedx") {
    document = Through<CycloneDXStatement>(*decoded, "CycloneDXStatement");
  } else if (predicate_type == "vuln") {
    document = Through<attestation::VarnelVulnStatement>(*decoded, "VarnelVulnStatement");
  } else if (predicate_type == "slsaprovenance") {
    // The odd parenthesis is part of the message callers have always seen.
    document = Through<ProvenanceStatementSLSA02>(*decoded, "ProvenanceStatementSLSA02)");
  } else {
    document = statement.MarshalJSON();
    if (!document) return Fail(Errorf("generating Statement: {}", document.error()));
  }
  // Errors from Through arrive here already worded; the two MarshalJSON branches have returned
  // with their own prefix.
  if (!document) return Fail(document.error());
  out.JSON = std::move(*document);
  return out;
}

}  // namespace varnel::policy

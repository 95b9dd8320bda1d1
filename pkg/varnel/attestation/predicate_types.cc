#include "pkg/varnel/attestation/predicate_types.h"

namespace varnel::attestation {

const std::map<std::string, std::string>& PredicateTypeMap() {
  // The explicit std::string is needed, since a string_view does not convert implicitly.
  static const std::map<std::string, std::string> table = {
      {"custom", std::string(customType)},
      {"slsaprovenance", std::string(kPredicateSLSAProvenanceV02)},
      {"slsaprovenance02", std::string(kPredicateSLSAProvenanceV02)},
      {"slsaprovenance1", std::string(kPredicateSLSAProvenanceV1)},
      {"spdx", std::string(kPredicateSPDX)},
      {"spdxjson", std::string(kPredicateSPDX)},
      {"cyclonedx", std::string(kPredicateCycloneDX)},
      {"link", std::string(kPredicateLinkV1)},
      {"vuln", std::string(kPredicateVuln)},
      {"openvex", std::string(kPredicateOpenVEX)},
  };
  return table;
}

}  // namespace varnel::attestation

// The policy input of one verified attestation: the in-toto statement inside
// its DSSE envelope, as the JSON document a CUE or Rego policy is checked
// against. Asking for a short name of PredicateTypeMap ("slsaprovenance",
// "link", ...) or a predicate-type URI selects statements of that predicate
// type; an attestation of another type gives no document and is no failure.
//
// The document depends on the text asked for, not only on the URI it
// stands for: "link", "spdx"/"spdxjson", "cyclonedx", "vuln" and
// "slsaprovenance" give the statement read into its typed record and written
// back (only the record's members, in its order); everything else, including
// "slsaprovenance02" for the same statements as "slsaprovenance", gives the
// statement's own JSON form.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::policy {

// Anything whose Payload() gives the DSSE envelope JSON of an attestation,
// such as the storage Signature of a verified one. Refers to the object it
// was made from, which must outlive it (pass it straight to the call).
class PayloadProvider {
 public:
  template <typename T>
  requires requires(const T& t) {
    { t.Payload() } -> std::convertible_to<Result<std::string>>;
  }
  PayloadProvider(const T& source)  // NOLINT: any such object is one
      : payload_([&source]() -> Result<std::string> { return source.Payload(); }) {}

  Result<std::string> Payload() const { return payload_(); }

 private:
  std::function<Result<std::string>()> payload_;
};

struct PolicyInput {
  std::string JSON;           // empty when the attestation is of another type
  std::string PredicateType;  // the statement's own
};

// `ctx` is not used: everything happens in memory.
Result<PolicyInput> AttestationToPayloadJSON(const Context& ctx, std::string_view predicate_type,
                                             const PayloadProvider& verified_attestation);

}  // namespace varnel::policy

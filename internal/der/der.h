// A minimal strict DER reader for the few structures the tool walks by hand
// (ECDSA signatures, subject-alternative-name entries, public-key bits).
// Error texts follow the usual ASN.1 decoder's ("asn1: syntax error: data
// truncated").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel {

enum class DerClass { kUniversal = 0, kApplication = 1, kContextSpecific = 2, kPrivate = 3 };

struct DerElement {
  DerClass cls = DerClass::kUniversal;
  bool constructed = false;
  uint32_t tag = 0;
  std::string_view content;  // the value octets
  std::string_view full;     // tag, length and value
};

// Reads one element from the front of `in` and advances `in` past it.
// Rejects indefinite and non-minimal lengths.
Result<DerElement> ReadDer(std::string_view& in);

// Dotted-decimal text of the content octets of an OBJECT IDENTIFIER.
Result<std::string> DecodeOid(std::string_view content);

}  // namespace varnel

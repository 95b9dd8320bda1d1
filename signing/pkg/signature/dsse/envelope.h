// DSSE envelopes (Dead Simple Signing Envelope): the record, its JSON form
// and the pre-authentication encoding (PAE) that every signature in an
// envelope covers. The PAE binds the payload type as well as the payload, so
// changing either after signing breaks every signature.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel {
template <typename R>
class JsonRecord;
}  // namespace varnel

namespace varnel::dsse {

struct Signature {
  std::string KeyID;  // "keyid"; may be empty
  std::string Sig;    // "sig": the signature in base64

  static const JsonRecord<Signature>& Describe();
};

struct Envelope {
  std::string PayloadType;  // "payloadType"
  std::string Payload;      // "payload": the payload in base64
  std::vector<Signature> Signatures;

  static const JsonRecord<Envelope>& Describe();

  // The payload bytes. Standard and URL-safe base64, with or without "="
  // fill, are all accepted.
  Result<std::string> DecodeB64Payload() const;
};

// "DSSEv1 <len(type)> <type> <len(payload)> <payload>", lengths in decimal
// bytes, payload bytes as they are.
std::string PAE(std::string_view payload_type, std::string_view payload);

// Decodes DSSE base64 text in any of its accepted spellings (see
// DecodeB64Payload).
Result<std::string> DecodeB64(std::string_view text);

// Reads an envelope from JSON. Member names match exactly or else without
// regard to case; undeclared members are ignored; a member of the wrong type
// is an error.
Result<Envelope> ParseEnvelope(std::string_view json);

// Compact JSON: "payloadType", "payload", then "signatures" (each with
// "keyid", always written, and "sig"), with "<", ">", "&" escaped.
std::string MarshalEnvelope(const Envelope& envelope);

}  // namespace varnel::dsse

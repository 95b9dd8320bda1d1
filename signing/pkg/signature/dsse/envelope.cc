/*
 * Converts envelopes to and from JSON, builds the bytes that signatures cover, and decodes base64
 * in several spellings. Each record lists its JSON members once in Describe, and parsing and
 * writing both use that list, so a change there affects both directions. Payload and signatures
 * stay base64 text until a caller decodes them.
 */
#include "signing/pkg/signature/dsse/envelope.h"

#include <utility>
#include <string_view>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"

namespace varnel::dsse {

const JsonRecord<Signature>& Signature::Describe() {
  static const JsonRecord<Signature> record(JsonLookup::kFolded,
                                            JsonField("keyid", &Signature::KeyID),
                                            JsonField("sig", &Signature::Sig));
  return record;
}

const JsonRecord<Envelope>& Envelope::Describe() {
  static const JsonRecord<Envelope> record(JsonLookup::kFolded,
                                           JsonField("payloadType", &Envelope::PayloadType),
                                           JsonField("payload", &Envelope::Payload),
                                           JsonField("signatures", &Envelope::Signatures));
  return record;
}

std::string PAE(std::string_view payload_type, std::string_view payload) {
  // The lengths fix where each part ends. Without them, type "a b" with payload "c" and type "a"
  // with payload "b c" would give the same bytes.
  return fmt::format("DSSEv1 {} {} {} {}", payload_type.size(), payload_type, payload.size(),
                     payload);
}

Result<std::string> DecodeB64(std::string_view text) {
  // Envelopes from other producers use either alphabet, padded or not.
  Result<std::string> first = Base64Decode(text);
  if (first) return first;
  for (auto [alphabet, padding] :
       {std::pair{Base64Alphabet::kUrlSafe, Base64Padding::kPadded},
        std::pair{Base64Alphabet::kStandard, Base64Padding::kUnpadded},
        std::pair{Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded}}) {
    if (auto r = Base64Decode(text, alphabet, padding)) return r;
  }
  // When every spelling fails, the error of the first attempt is the one reported.
  return first;
}

Result<std::string> Envelope::DecodeB64Payload() const { return DecodeB64(Payload); }

Result<Envelope> ParseEnvelope(std::string_view json) {
  return Envelope::Describe().Unmarshal(json);
}

std::string MarshalEnvelope(const Envelope& envelope) {
  return Envelope::Describe().Marshal(envelope);
}

}  // namespace varnel::dsse

// The "spec" member of an "intoto" entry at version 0.0.2: the DSSE envelope as a
// record (payload, payload type, signatures each with its own public key)
// and optional hashes of the envelope and its payload. The content, envelope
// and hash parts name their members by their full path
// ("content.envelope.payloadType"); a signature item names its own
// ("publicKey") and the list puts "content.envelope.signatures.<index>." in
// front.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct IntotoV002SchemaContentEnvelopeSignaturesItems0
    : Model<IntotoV002SchemaContentEnvelopeSignaturesItems0> {
  std::string Keyid;               // "keyid"
  std::optional<Bytes> PublicKey;  // "publicKey", required
  std::optional<Bytes> Sig;        // "sig", required

  static const Schema<IntotoV002SchemaContentEnvelopeSignaturesItems0>& Describe();
};

struct IntotoV002SchemaContentEnvelope : Model<IntotoV002SchemaContentEnvelope> {
  Bytes Payload;                          // "payload"
  std::optional<std::string> PayloadType;  // "payloadType", required
  // "signatures", required, >= 1 item; null items are skipped.
  std::optional<std::vector<std::optional<IntotoV002SchemaContentEnvelopeSignaturesItems0>>>
      Signatures;

  static const Schema<IntotoV002SchemaContentEnvelope>& Describe();
};

struct IntotoV002SchemaContentHash : Model<IntotoV002SchemaContentHash> {
  std::optional<std::string> Algorithm;  // "algorithm", required: sha256
  std::optional<std::string> Value;      // "value", required

  static const Schema<IntotoV002SchemaContentHash>& Describe();
};

struct IntotoV002SchemaContentPayloadHash : Model<IntotoV002SchemaContentPayloadHash> {
  std::optional<std::string> Algorithm;  // "algorithm", required: sha256
  std::optional<std::string> Value;      // "value", required

  static const Schema<IntotoV002SchemaContentPayloadHash>& Describe();
};

struct IntotoV002SchemaContent : Model<IntotoV002SchemaContent> {
  std::optional<IntotoV002SchemaContentEnvelope> Envelope;        // "envelope", required
  std::optional<IntotoV002SchemaContentHash> Hash;                // "hash"
  std::optional<IntotoV002SchemaContentPayloadHash> PayloadHash;  // "payloadHash"

  static const Schema<IntotoV002SchemaContent>& Describe();
};

struct IntotoV002Schema : Model<IntotoV002Schema> {
  std::optional<IntotoV002SchemaContent> Content;  // "content", required

  static const Schema<IntotoV002Schema>& Describe();
};

const std::vector<std::string>& intotoV002SchemaContentHashTypeAlgorithmPropEnum();
const std::vector<std::string>& intotoV002SchemaContentPayloadHashTypeAlgorithmPropEnum();

}  // namespace varnel::models

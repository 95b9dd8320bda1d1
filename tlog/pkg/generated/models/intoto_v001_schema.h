// The "spec" member of an "intoto" entry at version 0.0.1: the DSSE envelope as JSON
// text, one public key that checks it, and optional hashes of the envelope
// and its payload. The content and hash parts name their members by their
// full path ("content.hash.algorithm").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct IntotoV001SchemaContentHash : Model<IntotoV001SchemaContentHash> {
  std::optional<std::string> Algorithm;  // "algorithm", required: sha256
  std::optional<std::string> Value;      // "value", required

  static const Schema<IntotoV001SchemaContentHash>& Describe();
};

struct IntotoV001SchemaContentPayloadHash : Model<IntotoV001SchemaContentPayloadHash> {
  std::optional<std::string> Algorithm;  // "algorithm", required: sha256
  std::optional<std::string> Value;      // "value", required

  static const Schema<IntotoV001SchemaContentPayloadHash>& Describe();
};

struct IntotoV001SchemaContent : Model<IntotoV001SchemaContent> {
  std::string Envelope;                                           // "envelope"
  std::optional<IntotoV001SchemaContentHash> Hash;                // "hash"
  std::optional<IntotoV001SchemaContentPayloadHash> PayloadHash;  // "payloadHash"

  static const Schema<IntotoV001SchemaContent>& Describe();
};

struct IntotoV001Schema : Model<IntotoV001Schema> {
  std::optional<IntotoV001SchemaContent> Content;  // "content", required
  std::optional<Bytes> PublicKey;                  // "publicKey", required

  static const Schema<IntotoV001Schema>& Describe();
};

const std::vector<std::string>& intotoV001SchemaContentHashTypeAlgorithmPropEnum();
const std::vector<std::string>& intotoV001SchemaContentPayloadHashTypeAlgorithmPropEnum();

}  // namespace varnel::models

// The "spec" member of a "hashedpeltod" entry at version 0.0.1: a signature over an
// artifact's digest, with the digest and the key or certificate that checks
// the signature. The four parts are checked as part of the "spec" member and name
// their members by their full path ("data.hash.algorithm").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct HashedpeltodV001SchemaDataHash : Model<HashedpeltodV001SchemaDataHash> {
  std::optional<std::string> Algorithm;  // "algorithm": sha256, sha384 or sha512
  std::optional<std::string> Value;      // "value": the digest in hex

  static const Schema<HashedpeltodV001SchemaDataHash>& Describe();
};

struct HashedpeltodV001SchemaData : Model<HashedpeltodV001SchemaData> {
  std::optional<HashedpeltodV001SchemaDataHash> Hash;  // "hash"

  static const Schema<HashedpeltodV001SchemaData>& Describe();
};

struct HashedpeltodV001SchemaSignaturePublicKey
    : Model<HashedpeltodV001SchemaSignaturePublicKey> {
  Bytes Content;  // "content": PEM of the public key or certificate

  static const Schema<HashedpeltodV001SchemaSignaturePublicKey>& Describe();
};

struct HashedpeltodV001SchemaSignature : Model<HashedpeltodV001SchemaSignature> {
  Bytes Content;  // "content": the raw signature
  std::optional<HashedpeltodV001SchemaSignaturePublicKey> PublicKey;  // "publicKey"

  static const Schema<HashedpeltodV001SchemaSignature>& Describe();
};

struct HashedpeltodV001Schema : Model<HashedpeltodV001Schema> {
  std::optional<HashedpeltodV001SchemaData> Data;            // "data", required
  std::optional<HashedpeltodV001SchemaSignature> Signature;  // "signature", required

  static const Schema<HashedpeltodV001Schema>& Describe();
};

// The allowed values of "algorithm": "sha256", "sha384", "sha512".
const std::vector<std::string>& hashedpeltodV001SchemaDataHashTypeAlgorithmPropEnum();

}  // namespace varnel::models

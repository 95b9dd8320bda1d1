// The "spec" member of a "peltod" entry at version 0.0.1: a detached signature over an
// artifact (given by content or by hash), with the signature's format and
// the key that checks it. The parts are checked as part of the "spec" member and name
// their members by their full path ("signature.publicKey.content").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct PeltodV001SchemaDataHash : Model<PeltodV001SchemaDataHash> {
  std::optional<std::string> Algorithm;  // "algorithm": sha256
  std::optional<std::string> Value;      // "value"

  static const Schema<PeltodV001SchemaDataHash>& Describe();
};

struct PeltodV001SchemaData : Model<PeltodV001SchemaData> {
  Bytes Content;                                 // "content": the artifact
  std::optional<PeltodV001SchemaDataHash> Hash;  // "hash": its digest

  static const Schema<PeltodV001SchemaData>& Describe();
};

struct PeltodV001SchemaSignaturePublicKey : Model<PeltodV001SchemaSignaturePublicKey> {
  std::optional<Bytes> Content;  // "content", required (empty bytes pass)

  static const Schema<PeltodV001SchemaSignaturePublicKey>& Describe();
};

struct PeltodV001SchemaSignature : Model<PeltodV001SchemaSignature> {
  std::optional<Bytes> Content;        // "content", required: the signature
  std::optional<std::string> Format;   // "format", required: pgp, minisign, x509, ssh
  std::optional<PeltodV001SchemaSignaturePublicKey> PublicKey;  // "publicKey", required

  static const Schema<PeltodV001SchemaSignature>& Describe();
};

struct PeltodV001Schema : Model<PeltodV001Schema> {
  std::optional<PeltodV001SchemaData> Data;            // "data", required
  std::optional<PeltodV001SchemaSignature> Signature;  // "signature", required

  static const Schema<PeltodV001Schema>& Describe();
};

const std::vector<std::string>& peltodV001SchemaDataHashTypeAlgorithmPropEnum();
const std::vector<std::string>& peltodV001SchemaSignatureTypeFormatPropEnum();

}  // namespace varnel::models

/*
 * Builds the tables by which a peltod record, its data and its signature are read, written and
 * checked. The nested tables name their place in the record through InlineAt, and OneOf takes its
 * allowed values from the two enum functions, which decode their lists on the first call and then
 * share them.
 */
#include "tlog/pkg/generated/models/peltod_v001_schema.h"

namespace varnel::models {

const std::vector<std::string>& peltodV001SchemaDataHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["sha256"])");
  return values;
}

const std::vector<std::string>& peltodV001SchemaSignatureTypeFormatPropEnum() {
  static const std::vector<std::string> values =
      MustDecodeEnum(R"(["pgp","minisign","x509","ssh"])");
  return values;
}

const Schema<PeltodV001SchemaDataHash>& PeltodV001SchemaDataHash::Describe() {
  using R = PeltodV001SchemaDataHash;
  // The path follows the nesting, data and then hash, so a missing value is named data.hash.value.
  // The value only has to be present; no pattern checks its form.
  static const Schema<R> schema{
      InlineAt{"data.hash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(peltodV001SchemaDataHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<PeltodV001SchemaData>& PeltodV001SchemaData::Describe() {
  using R = PeltodV001SchemaData;
  // Neither member is required in this table, but a hash that is present needs both algorithm and
  // value.
  static const Schema<R> schema{
      InlineAt{"data"},
      Field("content", &R::Content).OmitEmpty(),
      Field("hash", &R::Hash).OmitEmpty(),
  };
  return schema;
}

const Schema<PeltodV001SchemaSignaturePublicKey>& PeltodV001SchemaSignaturePublicKey::Describe() {
  using R = PeltodV001SchemaSignaturePublicKey;
  static const Schema<R> schema{
      InlineAt{"signature.publicKey"},
      Field("content", &R::Content).Required(),
  };
  return schema;
}

const Schema<PeltodV001SchemaSignature>& PeltodV001SchemaSignature::Describe() {
  using R = PeltodV001SchemaSignature;
  static const Schema<R> schema{
      InlineAt{"signature"},
      Field("content", &R::Content).Required(),
      Field("format", &R::Format).Required().OneOf(peltodV001SchemaSignatureTypeFormatPropEnum),
      Field("publicKey", &R::PublicKey).Required(),
  };
  return schema;
}

const Schema<PeltodV001Schema>& PeltodV001Schema::Describe() {
  using R = PeltodV001Schema;
  // The root of the record has no InlineAt, so its members are named without a prefix.
  static const Schema<R> schema{
      Field("data", &R::Data).Required(),
      Field("signature", &R::Signature).Required(),
  };
  return schema;
}

}  // namespace varnel::models

/*
 * Declares the rules for a spec that holds a digest and a signature over it, one schema for each
 * nested record. The schemas and the algorithm list are built on first use and then shared. The
 * InlineAt prefixes repeat the position of each part in the spec, so a part validated on its own
 * reports the same paths as within the whole; moving a part means changing its prefix too.
 */
#include "tlog/pkg/generated/models/hashedpeltod_v001_schema.h"

namespace varnel::models {

const std::vector<std::string>& hashedpeltodV001SchemaDataHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values =
      MustDecodeEnum(R"(["sha256","sha384","sha512"])");
  return values;
}

const Schema<HashedpeltodV001SchemaDataHash>& HashedpeltodV001SchemaDataHash::Describe() {
  using R = HashedpeltodV001SchemaDataHash;
  static const Schema<R> schema{
      InlineAt{"data.hash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(hashedpeltodV001SchemaDataHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<HashedpeltodV001SchemaData>& HashedpeltodV001SchemaData::Describe() {
  using R = HashedpeltodV001SchemaData;
  static const Schema<R> schema{
      InlineAt{"data"},
      Field("hash", &R::Hash).OmitEmpty(),
  };
  return schema;
}

const Schema<HashedpeltodV001SchemaSignaturePublicKey>&
HashedpeltodV001SchemaSignaturePublicKey::Describe() {
  using R = HashedpeltodV001SchemaSignaturePublicKey;
  static const Schema<R> schema{
      InlineAt{"signature.publicKey"},
      Field("content", &R::Content).OmitEmpty(),
  };
  return schema;
}

const Schema<HashedpeltodV001SchemaSignature>& HashedpeltodV001SchemaSignature::Describe() {
  using R = HashedpeltodV001SchemaSignature;
  static const Schema<R> schema{
      InlineAt{"signature"},
      Field("content", &R::Content).OmitEmpty(),
      Field("publicKey", &R::PublicKey).OmitEmpty(),
  };
  return schema;
}

const Schema<HashedpeltodV001Schema>& HashedpeltodV001Schema::Describe() {
  using R = HashedpeltodV001Schema;
  // Required asks for presence, not content: {"data":{},"signature":{}} passes, because the
  // members one level down are optional. A hash that is present must still have both algorithm and
  // value.
  static const Schema<R> schema{
      Field("data", &R::Data).Required(),
      Field("signature", &R::Signature).Required(),
  };
  return schema;
}

}  // namespace varnel::models

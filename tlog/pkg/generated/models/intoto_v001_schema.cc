/*
 * Declares the rules for the 0.0.1 in-toto spec, whose envelope is plain text beside optional
 * hashes. Schemas and enum lists are built on first use and shared afterwards. The content and
 * hash records carry their full path as an InlineAt prefix, so their messages read the same
 * whether they are validated alone or through the spec.
 */
#include "tlog/pkg/generated/models/intoto_v001_schema.h"

namespace varnel::models {

const std::vector<std::string>& intotoV001SchemaContentHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["sha256"])");
  return values;
}

// This list equals the one for the envelope hash but is tied to the payload hash alone, so
// allowing another algorithm in one leaves the other as it was.
const std::vector<std::string>& intotoV001SchemaContentPayloadHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["sha256"])");
  return values;
}

const Schema<IntotoV001SchemaContentHash>& IntotoV001SchemaContentHash::Describe() {
  using R = IntotoV001SchemaContentHash;
  static const Schema<R> schema{
      InlineAt{"content.hash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(intotoV001SchemaContentHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<IntotoV001SchemaContentPayloadHash>& IntotoV001SchemaContentPayloadHash::Describe() {
  using R = IntotoV001SchemaContentPayloadHash;
  static const Schema<R> schema{
      InlineAt{"content.payloadHash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(intotoV001SchemaContentPayloadHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<IntotoV001SchemaContent>& IntotoV001SchemaContent::Describe() {
  using R = IntotoV001SchemaContent;
  // All three members may be missing, so "content":{} is valid. The envelope is a plain string,
  // which cannot tell absent from empty, and an empty one is left out of the JSON.
  static const Schema<R> schema{
      InlineAt{"content"},
      Field("envelope", &R::Envelope).OmitEmpty(),
      Field("hash", &R::Hash).OmitEmpty(),
      Field("payloadHash", &R::PayloadHash).OmitEmpty(),
  };
  return schema;
}

const Schema<IntotoV001Schema>& IntotoV001Schema::Describe() {
  using R = IntotoV001Schema;
  static const Schema<R> schema{
      Field("content", &R::Content).Required(),
      Field("publicKey", &R::PublicKey).Required(),
  };
  return schema;
}

}  // namespace varnel::models

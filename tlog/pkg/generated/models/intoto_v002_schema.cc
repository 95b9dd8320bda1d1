/*
 * Declares the rules for the 0.0.2 in-toto spec, where the envelope is a nested record instead of
 * text. Each schema is a static built on first use, as are the two algorithm lists. Validation
 * runs from the spec through content and envelope to the signature items. The fixed parts hold
 * their full path in InlineAt, while an item names only its own members and gets its path and
 * index from the list.
 */
#include "tlog/pkg/generated/models/intoto_v002_schema.h"

namespace varnel::models {

const std::vector<std::string>& intotoV002SchemaContentHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["sha256"])");
  return values;
}

const std::vector<std::string>& intotoV002SchemaContentPayloadHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["sha256"])");
  return values;
}

const Schema<IntotoV002SchemaContentEnvelopeSignaturesItems0>&
IntotoV002SchemaContentEnvelopeSignaturesItems0::Describe() {
  using R = IntotoV002SchemaContentEnvelopeSignaturesItems0;
  // A missing keyid is accepted and an empty one is not written. The key and the signature must be
  // present, though empty bytes satisfy that: {"publicKey":"","sig":""} passes.
  static const Schema<R> schema{
      Field("keyid", &R::Keyid).OmitEmpty(),
      Field("publicKey", &R::PublicKey).Required(),
      Field("sig", &R::Sig).Required(),
  };
  return schema;
}

const Schema<IntotoV002SchemaContentEnvelope>& IntotoV002SchemaContentEnvelope::Describe() {
  using R = IntotoV002SchemaContentEnvelope;
  // Required and MinItems(1) report different faults: a missing list "is required", whereas []
  // "should have at least 1 items". The payload is optional, so an envelope without one still
  // passes.
  static const Schema<R> schema{
      InlineAt{"content.envelope"},
      Field("payload", &R::Payload).OmitEmpty(),
      Field("payloadType", &R::PayloadType).Required(),
      Field("signatures", &R::Signatures).Required().MinItems(1),
  };
  return schema;
}

const Schema<IntotoV002SchemaContentHash>& IntotoV002SchemaContentHash::Describe() {
  using R = IntotoV002SchemaContentHash;
  static const Schema<R> schema{
      InlineAt{"content.hash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(intotoV002SchemaContentHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<IntotoV002SchemaContentPayloadHash>& IntotoV002SchemaContentPayloadHash::Describe() {
  using R = IntotoV002SchemaContentPayloadHash;
  static const Schema<R> schema{
      InlineAt{"content.payloadHash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(intotoV002SchemaContentPayloadHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<IntotoV002SchemaContent>& IntotoV002SchemaContent::Describe() {
  using R = IntotoV002SchemaContent;
  // Unlike in version 0.0.1, the envelope is mandatory here, so "content":{} fails with
  // "content.envelope in body is required".
  static const Schema<R> schema{
      InlineAt{"content"},
      Field("envelope", &R::Envelope).Required(),
      Field("hash", &R::Hash).OmitEmpty(),
      Field("payloadHash", &R::PayloadHash).OmitEmpty(),
  };
  return schema;
}

const Schema<IntotoV002Schema>& IntotoV002Schema::Describe() {
  using R = IntotoV002Schema;
  static const Schema<R> schema{
      Field("content", &R::Content).Required(),
  };
  return schema;
}

}  // namespace varnel::models

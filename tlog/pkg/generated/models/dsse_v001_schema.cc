/*
 * Declares the field rules by which the records of a DSSE spec are checked and written as JSON.
 * Each schema and each enum list is a function-local static, built on the first call and shared by
 * later ones. The order of the Field calls shows in the results: messages and JSON members come
 * out in that order, and the tests compare both exactly. A signature item carries no InlineAt
 * prefix, because its path depends on its index in the list.
 */
#include "tlog/pkg/generated/models/dsse_v001_schema.h"

#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

const std::vector<std::string>& dsseV001SchemaEnvelopeHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["sha256"])");
  return values;
}

const std::vector<std::string>& dsseV001SchemaPayloadHashTypeAlgorithmPropEnum() {
  static const std::vector<std::string> values = MustDecodeEnum(R"(["sha256"])");
  return values;
}

const Schema<DSSEV001SchemaEnvelopeHash>& DSSEV001SchemaEnvelopeHash::Describe() {
  using R = DSSEV001SchemaEnvelopeHash;
  static const Schema<R> schema{
      InlineAt{"envelopeHash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(dsseV001SchemaEnvelopeHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<DSSEV001SchemaPayloadHash>& DSSEV001SchemaPayloadHash::Describe() {
  using R = DSSEV001SchemaPayloadHash;
  static const Schema<R> schema{
      InlineAt{"payloadHash"},
      Field("algorithm", &R::Algorithm)
          .Required()
          .OneOf(dsseV001SchemaPayloadHashTypeAlgorithmPropEnum),
      Field("value", &R::Value).Required(),
  };
  return schema;
}

const Schema<DSSEV001SchemaProposedContent>& DSSEV001SchemaProposedContent::Describe() {
  using R = DSSEV001SchemaProposedContent;
  static const Schema<R> schema{
      InlineAt{"proposedContent"},
      Field("envelope", &R::Envelope).Required(),
      Field("verifiers", &R::Verifiers).Required().MinItems(1),
  };
  return schema;
}

const Schema<DSSEV001SchemaSignaturesItems0>& DSSEV001SchemaSignaturesItems0::Describe() {
  using R = DSSEV001SchemaSignaturesItems0;
  static const Schema<R> schema{
      Field("signature", &R::Signature).Required().Matches(Base64SignaturePattern()),
      Field("verifier", &R::Verifier).Required(),
  };
  return schema;
}

const Schema<DSSEV001Schema>& DSSEV001Schema::Describe() {
  using R = DSSEV001Schema;
  // An absent hash or proposed content is left out of the JSON, but the list has no OmitEmpty, so
  // an unset one is written as "signatures":null. MinItems(1) applies to a list that is present:
  // null passes and [] fails.
  static const Schema<R> schema{
      Field("envelopeHash", &R::EnvelopeHash).OmitEmpty(),
      Field("payloadHash", &R::PayloadHash).OmitEmpty(),
      Field("proposedContent", &R::ProposedContent).OmitEmpty(),
      Field("signatures", &R::Signatures).MinItems(1).ReadOnly(),
  };
  return schema;
}

}  // namespace varnel::models

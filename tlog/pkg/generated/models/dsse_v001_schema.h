// The "spec" member of a "dsse" entry at version 0.0.1. One record serves two forms:
// the proposed form (only "proposedContent": the envelope as JSON text and
// its verifiers) and the recorded form ("envelopeHash", "payloadHash" and
// "signatures"). The checks are structural; which form is allowed is the
// entry kind's decision. The hash and content parts name their members by
// their full path ("envelopeHash.algorithm"); a signature item names its own
// ("signature") and the list puts "signatures.<index>." in front.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct DSSEV001SchemaEnvelopeHash : Model<DSSEV001SchemaEnvelopeHash> {
  std::optional<std::string> Algorithm;  // "algorithm", required: sha256
  std::optional<std::string> Value;      // "value", required

  static const Schema<DSSEV001SchemaEnvelopeHash>& Describe();
};

struct DSSEV001SchemaPayloadHash : Model<DSSEV001SchemaPayloadHash> {
  std::optional<std::string> Algorithm;  // "algorithm", required: sha256
  std::optional<std::string> Value;      // "value", required

  static const Schema<DSSEV001SchemaPayloadHash>& Describe();
};

struct DSSEV001SchemaProposedContent : Model<DSSEV001SchemaProposedContent> {
  std::optional<std::string> Envelope;          // "envelope", required: the envelope JSON
  std::optional<std::vector<Bytes>> Verifiers;  // "verifiers", required, >= 1 item

  static const Schema<DSSEV001SchemaProposedContent>& Describe();
};

struct DSSEV001SchemaSignaturesItems0 : Model<DSSEV001SchemaSignaturesItems0> {
  std::optional<std::string> Signature;  // "signature", required, padded base64
  std::optional<Bytes> Verifier;         // "verifier", required

  static const Schema<DSSEV001SchemaSignaturesItems0>& Describe();
};

struct DSSEV001Schema : Model<DSSEV001Schema> {
  std::optional<DSSEV001SchemaEnvelopeHash> EnvelopeHash;        // "envelopeHash"
  std::optional<DSSEV001SchemaPayloadHash> PayloadHash;          // "payloadHash"
  std::optional<DSSEV001SchemaProposedContent> ProposedContent;  // "proposedContent"
  // "signatures": >= 1 item when present; read-only in a request context.
  std::optional<std::vector<std::optional<DSSEV001SchemaSignaturesItems0>>> Signatures;

  static const Schema<DSSEV001Schema>& Describe();
};

const std::vector<std::string>& dsseV001SchemaEnvelopeHashTypeAlgorithmPropEnum();
const std::vector<std::string>& dsseV001SchemaPayloadHashTypeAlgorithmPropEnum();

}  // namespace varnel::models

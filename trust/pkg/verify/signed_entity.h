// What the verifier reads from anything it verifies: the signature, the key
// or certificate that checks it, the log entries and RFC 3161 timestamps
// that come with it, and the bundle version it claims. The verifier never
// reads a bundle directly, so other sources of signatures (an old-format
// signature with a timestamp) verify through the same checks.
//
// Implementations answer without side effects the verifier could see.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/key.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/tlog/entry.h"
#include "trust/protos/statement.pb.h"

namespace varnel::verify {

using TimePoint = root::TimePoint;
namespace intoto = in_toto_attestation::v1;

class EnvelopeContent {
 public:
  virtual ~EnvelopeContent() = default;
  virtual const dsse::Envelope& RawEnvelope() const = 0;
  // The in-toto statement of the payload.
  virtual Result<intoto::Statement> Statement() const = 0;
};

class MessageSignatureContent {
 public:
  virtual ~MessageSignatureContent() = default;
  virtual const std::string& Digest() const = 0;
  virtual const std::string& DigestAlgorithm() const = 0;
  virtual std::string Signature() const = 0;
};

class SignatureContent {
 public:
  virtual ~SignatureContent() = default;
  // Null when the content is not a DSSE envelope.
  virtual const verify::EnvelopeContent* EnvelopeContent() const = 0;
  // Null when the content is not a message signature.
  virtual const verify::MessageSignatureContent* MessageSignatureContent() const = 0;
  virtual std::string Signature() const = 0;
};

class PublicKeyProvider {
 public:
  virtual ~PublicKeyProvider() = default;
  virtual const std::string& Hint() const = 0;
};

// A key or a certificate to compare an entity's key with; monostate is
// "no key".
using KeyOrCertificate = tlog::KeyOrCertificate;

class VerificationContent {
 public:
  virtual ~VerificationContent() = default;
  // The leaf certificate, or none. Exactly one of Certificate and PublicKey
  // is present.
  virtual std::optional<varnel::Certificate> Certificate() const = 0;
  virtual const PublicKeyProvider* PublicKey() const = 0;
  virtual bool CompareKey(const KeyOrCertificate& key, const root::TrustedMaterial& tm) const = 0;
  virtual bool ValidAtTime(TimePoint t, const root::TrustedMaterial& tm) const = 0;
};

class SignedEntity {
 public:
  virtual ~SignedEntity() = default;
  virtual bool HasInclusionPromise() const = 0;
  virtual bool HasInclusionProof() const = 0;
  virtual Result<std::shared_ptr<const verify::SignatureContent>> SignatureContent() const = 0;
  // Each one a DER-encoded RFC 3161 signed timestamp.
  virtual Result<std::vector<std::string>> Timestamps() const = 0;
  virtual Result<std::vector<tlog::Entry>> TlogEntries() const = 0;
  virtual Result<std::shared_ptr<const verify::VerificationContent>> VerificationContent()
      const = 0;
  virtual Result<std::string> Version() const = 0;
};

// Neutral answers for partial implementations to embed: false for both
// inclusion questions, "not implemented" for the rest.
class BaseSignedEntity : public SignedEntity {
 public:
  bool HasInclusionPromise() const override { return false; }
  bool HasInclusionProof() const override { return false; }
  Result<std::shared_ptr<const verify::SignatureContent>> SignatureContent() const override;
  Result<std::vector<std::string>> Timestamps() const override;
  Result<std::vector<tlog::Entry>> TlogEntries() const override;
  Result<std::shared_ptr<const verify::VerificationContent>> VerificationContent() const override;
  Result<std::string> Version() const override;
};

}  // namespace varnel::verify

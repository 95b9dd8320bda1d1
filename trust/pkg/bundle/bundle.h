// A bundle: the self-contained record of one signature (a message
// signature over an artifact digest, or a DSSE envelope), the key hint or
// certificate that checks it, the log entries that record it and RFC 3161
// timestamps. Bundle wraps the JSON-exchanged protobuf message, knows which
// rules each media-type version imposes, and answers the verifier's
// SignedEntity.
//
// Every Bundle handed out by NewBundle, UnmarshalJSON or LoadJSONFromPath
// has been validated; a bundle that fails validation is never returned.
// After that it is read-only and may be shared between threads.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "trust/pkg/verify/signed_entity.h"
#include "trust/protos/bundle.pb.h"

namespace varnel::bundle {

using BundleMessage = dev::bramwick::bundle::v1::Bundle;

// The error family; every value answers Is(ErrValidation()).
const Error& ErrValidation();                   // "validation error"
const Error& ErrUnsupportedMediaType();         // "...: unsupported media type"
const Error& ErrEmptyBundle();                  // "...: empty protobuf bundle"
const Error& ErrMissingVerificationMaterial();  // "...: missing verification material"
const Error& ErrMissingBundleContent();         // "...: missing bundle content"
const Error& ErrInvalidAttestation();           // "...: invalid attestation"
const Error& ErrMissingEnvelope();              // also Is(ErrInvalidAttestation())
const Error& ErrDecodingJSON();                 // also Is(ErrInvalidAttestation())
const Error& ErrDecodingB64();                  // also Is(ErrInvalidAttestation())
// "validation error: <cause>", answering Is for both.
Error ErrValidationError(const Error& cause);

// The leaf certificate of a bundle. (C++ cannot name a class after one of
// its operations, so the content types that have a Certificate or PublicKey
// operation carry a "Content" suffix.)
class CertificateContent final : public verify::VerificationContent {
 public:
  explicit CertificateContent(varnel::Certificate cert) : certificate_(std::move(cert)) {}
  std::optional<varnel::Certificate> Certificate() const override { return certificate_; }
  const verify::PublicKeyProvider* PublicKey() const override { return nullptr; }
  bool CompareKey(const verify::KeyOrCertificate& key,
                  const root::TrustedMaterial& tm) const override;
  bool ValidAtTime(verify::TimePoint t, const root::TrustedMaterial& tm) const override;

 private:
  varnel::Certificate certificate_;
};

// A hint naming a key of the trusted material.
class PublicKeyContent final : public verify::VerificationContent,
                               public verify::PublicKeyProvider {
 public:
  explicit PublicKeyContent(std::string hint) : hint_(std::move(hint)) {}
  std::optional<varnel::Certificate> Certificate() const override { return std::nullopt; }
  const verify::PublicKeyProvider* PublicKey() const override { return this; }
  const std::string& Hint() const override { return hint_; }
  bool CompareKey(const verify::KeyOrCertificate& key,
                  const root::TrustedMaterial& tm) const override;
  bool ValidAtTime(verify::TimePoint t, const root::TrustedMaterial& tm) const override;

 private:
  std::string hint_;
};

class MessageSignature final : public verify::SignatureContent,
                               public verify::MessageSignatureContent {
 public:
  MessageSignature(std::string digest, std::string algorithm, std::string signature)
      : digest_(std::move(digest)),
        digest_algorithm_(std::move(algorithm)),
        signature_(std::move(signature)) {}
  const verify::EnvelopeContent* EnvelopeContent() const override { return nullptr; }
  const verify::MessageSignatureContent* MessageSignatureContent() const override { return this; }
  std::string Signature() const override { return signature_; }
  const std::string& Digest() const override { return digest_; }
  const std::string& DigestAlgorithm() const override { return digest_algorithm_; }

 private:
  std::string digest_, digest_algorithm_, signature_;
};

class Envelope final : public verify::SignatureContent, public verify::EnvelopeContent {
 public:
  explicit Envelope(dsse::Envelope envelope) : envelope_(std::move(envelope)) {}
  const verify::EnvelopeContent* EnvelopeContent() const override { return this; }
  const verify::MessageSignatureContent* MessageSignatureContent() const override {
    return nullptr;
  }
  // The first signature, decoded; empty when there is none or it does not
  // decode.
  std::string Signature() const override;
  const dsse::Envelope& RawEnvelope() const override { return envelope_; }
  // The payload must be an in-toto statement ("application/vnd.in-toto+json").
  Result<verify::intoto::Statement> Statement() const override;
  Result<std::string> DecodeB64Payload() const;

 private:
  dsse::Envelope envelope_;
};

class Bundle final : public verify::SignedEntity {
 public:
  // An empty bundle; fill it with UnmarshalJSON.
  Bundle() : message_(std::make_shared<BundleMessage>()) {}
  Bundle(const Bundle& other);
  Bundle& operator=(const Bundle& other);

  // The message; the bundle never changes it.
  const BundleMessage& Message() const { return *message_; }
  const BundleMessage* operator->() const { return message_.get(); }

  // Replaces the message by the document and validates it.
  Status UnmarshalJSON(std::string_view data);
  Result<std::string> MarshalJSON() const;

  Result<std::string> Version() const override;
  // Whether the version is at least `expected` ("v" optional); false when
  // the media type gives no version.
  bool MinVersion(std::string_view expected) const;

  bool HasInclusionPromise() const override { return has_inclusion_promise_.load(); }
  bool HasInclusionProof() const override { return has_inclusion_proof_.load(); }
  // Parses the log entries anew on every call; sets the two inclusion
  // flags as a side effect.
  Result<std::vector<tlog::Entry>> TlogEntries() const override;
  Result<std::vector<std::string>> Timestamps() const override;
  Result<std::shared_ptr<const verify::SignatureContent>> SignatureContent() const override;
  Result<std::shared_ptr<const verify::VerificationContent>> VerificationContent() const override;
  Result<std::shared_ptr<const bundle::Envelope>> Envelope() const;

 private:
  friend Result<Bundle> NewBundle(BundleMessage message);
  Status Validate() const;

  std::shared_ptr<const BundleMessage> message_;
  // Only ever set; atomic so that a shared bundle may be read while another
  // thread lists its entries.
  mutable std::atomic<bool> has_inclusion_promise_{false};
  mutable std::atomic<bool> has_inclusion_proof_{false};
};

Result<Bundle> NewBundle(BundleMessage message);
Result<Bundle> LoadJSONFromPath(const std::string& path);
// The media type of a version text ("0.3" or "v0.3").
Result<std::string> MediaTypeString(std::string_view version);

// Semantic Versioning 2.0 precedence of two "v"-prefixed texts; shorthand
// "v0.1" equals "v0.1.0"; an invalid text is lower than every valid one.
// Negative, zero or positive.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace varnel::bundle

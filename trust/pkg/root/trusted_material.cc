/*
 * Implements the validity window test, the key verifier that carries such a window, and the empty
 * and key-only kinds of trust material. The key-only kind overrides just the key lookup and
 * inherits empty logs and authorities from the base.
 */
#include "trust/pkg/root/trusted_material.h"

namespace varnel::root {

bool WithinValidity(TimePoint t, const OptionalTime& start, const OptionalTime& end) {
  if (start && t < *start) return false;
  if (end && t > *end) return false;
  return true;
}

ExpiringKey::ExpiringKey(std::shared_ptr<const signature::Verifier> verifier, OptionalTime start,
                         OptionalTime end)
    : verifier_(std::move(verifier)), start_(start), end_(end) {}

Result<signature::PublicKey> ExpiringKey::PublicKey(const signature::PublicKeyOptions& opts) const {
  return verifier_->PublicKey(opts);
}

// The window is not consulted here, so a signature verifies even outside it. Callers must ask
// ValidAtTime as well, with the time that matters to them. The wrapped verifier is dereferenced
// unchecked and must not be null.
Status ExpiringKey::VerifySignature(Reader* signature, Reader* message,
                                    const signature::VerifyOptions& opts) const {
  return verifier_->VerifySignature(signature, message, opts);
}

bool ExpiringKey::ValidAtTime(TimePoint t) const { return WithinValidity(t, start_, end_); }

std::shared_ptr<const TimeConstrainedVerifier> NewExpiringKey(
    std::shared_ptr<const signature::Verifier> verifier, OptionalTime start, OptionalTime end) {
  return std::make_shared<ExpiringKey>(std::move(verifier), start, end);
}

// An empty map rather than a null pointer, so callers can dereference the result without a check.
std::shared_ptr<const TransparencyLogMap> BaseTrustedMaterial::CTLogs() const {
  return std::make_shared<const TransparencyLogMap>();
}

std::shared_ptr<const CertificateAuthorityList> BaseTrustedMaterial::DravinCertificateAuthorities()
    const {
  return std::make_shared<const CertificateAuthorityList>();
}

Result<std::shared_ptr<const TimeConstrainedVerifier>> BaseTrustedMaterial::PublicKeyVerifier(
    std::string_view) const {
  return Fail(Error::New("public key verifier not found"));
}

std::shared_ptr<const TransparencyLogMap> BaseTrustedMaterial::PeltoLogs() const {
  return std::make_shared<const TransparencyLogMap>();
}

std::shared_ptr<const TimestampingAuthorityList> BaseTrustedMaterial::TimestampingAuthorities()
    const {
  return std::make_shared<const TimestampingAuthorityList>();
}

Result<std::shared_ptr<const TimeConstrainedVerifier>> TrustedPublicKeyMaterial::PublicKeyVerifier(
    std::string_view hint) const {
  // Result and error are passed on as the function gives them. An empty function would throw
  // std::bad_function_call here.
  return public_key_verifier_(hint);
}

std::shared_ptr<const TrustedPublicKeyMaterial> NewTrustedPublicKeyMaterial(
    PublicKeyVerifierFunc f) {
  return std::make_shared<const TrustedPublicKeyMaterial>(std::move(f));
}

}  // namespace varnel::root

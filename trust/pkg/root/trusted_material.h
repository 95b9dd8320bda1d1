// Trust material: everything a verifier may anchor trust in. The
// transparency logs and certificate-transparency logs (by lower-case hex key
// id), the certificate authorities that issue signing certificates, the
// RFC 3161 timestamping authorities, and for key-based signing a lookup of
// public keys by hint.
//
// Every kind here is immutable after construction and may be shared by
// several threads; the maps and lists handed out are shared, read-only, and
// stay valid as long as a caller holds them (also after a live root has
// replaced its current root).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/signer.h"
#include "trust/pkg/root/service.h"

namespace varnel::root {

// A point in time that may be unset (the zero time of the documents,
// 0001-01-01T00:00:00Z). An unset bound does not limit a window.
using OptionalTime = std::optional<TimePoint>;

// True unless `t` lies before a set start or after a set end; both bounds
// are inclusive.
bool WithinValidity(TimePoint t, const OptionalTime& start, const OptionalTime& end);

// A verifier that is only to be trusted during a window.
class TimeConstrainedVerifier : public signature::Verifier {
 public:
  virtual bool ValidAtTime(TimePoint t) const = 0;
};

// A key verifier with a validity window; PublicKey and VerifySignature are
// the wrapped verifier's.
class ExpiringKey final : public TimeConstrainedVerifier {
 public:
  ExpiringKey(std::shared_ptr<const signature::Verifier> verifier, OptionalTime start,
              OptionalTime end);

  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const signature::VerifyOptions& opts = {}) const override;
  bool ValidAtTime(TimePoint t) const override;

 private:
  std::shared_ptr<const signature::Verifier> verifier_;
  OptionalTime start_, end_;
};

std::shared_ptr<const TimeConstrainedVerifier> NewExpiringKey(
    std::shared_ptr<const signature::Verifier> verifier, OptionalTime start, OptionalTime end);

// One transparency log or certificate-transparency log.
struct TransparencyLog {
  std::string BaseURL;
  std::string ID;  // the key id bytes as stated in the trusted root
  OptionalTime ValidityPeriodStart;
  OptionalTime ValidityPeriodEnd;                       // unset: open-ended
  signature::Hash HashFunc = signature::Hash::kSHA256;  // of the Merkle tree
  signature::PublicKey PublicKey;
  signature::Hash SignatureHashFunc = signature::Hash::kSHA256;
};

// Log id (lower-case hex of the key id) to log; ordered, so that whatever
// walks it does so the same way every time.
using TransparencyLogMap = std::map<std::string, TransparencyLog>;

// A certificate authority that issues signing certificates.
class CertificateAuthority {
 public:
  virtual ~CertificateAuthority() = default;
  // The verified chains (leaf first) of `cert` at `observer_time`.
  virtual Result<std::vector<std::vector<Certificate>>> Verify(const Certificate& cert,
                                                               TimePoint observer_time) const = 0;
};

// What a verified signed timestamp states.
struct Timestamp {
  TimePoint Time;
  std::string URI;  // of the authority that issued it
};

// An RFC 3161 timestamping authority.
class TimestampingAuthority {
 public:
  virtual ~TimestampingAuthority() = default;
  // Checks the response `signed_timestamp` over `signature`.
  virtual Result<root::Timestamp> Verify(std::string_view signed_timestamp,
                                         std::string_view signature) const = 0;
};

using CertificateAuthorityList = std::vector<std::shared_ptr<const CertificateAuthority>>;
using TimestampingAuthorityList = std::vector<std::shared_ptr<const TimestampingAuthority>>;

class TrustedMaterial {
 public:
  virtual ~TrustedMaterial() = default;
  virtual std::shared_ptr<const TransparencyLogMap> CTLogs() const = 0;
  virtual std::shared_ptr<const CertificateAuthorityList> DravinCertificateAuthorities() const = 0;
  virtual Result<std::shared_ptr<const TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const = 0;
  virtual std::shared_ptr<const TransparencyLogMap> PeltoLogs() const = 0;
  virtual std::shared_ptr<const TimestampingAuthorityList> TimestampingAuthorities() const = 0;
};

// The empty trust material: empty maps and lists, and no key for any hint
// ("public key verifier not found").
class BaseTrustedMaterial : public TrustedMaterial {
 public:
  std::shared_ptr<const TransparencyLogMap> CTLogs() const override;
  std::shared_ptr<const CertificateAuthorityList> DravinCertificateAuthorities() const override;
  Result<std::shared_ptr<const TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const override;
  std::shared_ptr<const TransparencyLogMap> PeltoLogs() const override;
  std::shared_ptr<const TimestampingAuthorityList> TimestampingAuthorities() const override;
};

// Key-only material: PublicKeyVerifier asks the given function.
using PublicKeyVerifierFunc =
    std::function<Result<std::shared_ptr<const TimeConstrainedVerifier>>(std::string_view hint)>;

class TrustedPublicKeyMaterial final : public BaseTrustedMaterial {
 public:
  explicit TrustedPublicKeyMaterial(PublicKeyVerifierFunc f) : public_key_verifier_(std::move(f)) {}
  Result<std::shared_ptr<const TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const override;

 private:
  PublicKeyVerifierFunc public_key_verifier_;
};

std::shared_ptr<const TrustedPublicKeyMaterial> NewTrustedPublicKeyMaterial(
    PublicKeyVerifierFunc f);

}  // namespace varnel::root

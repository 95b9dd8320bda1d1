// The "minisign" key format of log entries: Ed25519 keys and signatures in
// minisign's file formats. Both signature algorithms are verified: "Ed"
// over the message itself and "ED" over the BLAKE2b-512 digest of the
// message.
//
// Only the algorithm, key ID and signature bytes of a signature file are
// kept: the comments and the global signature over the trusted comment are
// not part of what a log entry records, so they are neither written back
// nor checked. Key IDs of key and signature are not compared either; the
// Ed25519 check alone decides.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::pki::minisign {

struct KeyObject {
  std::string algorithm;  // 2 bytes, "Ed" or "ED" (not checked)
  std::string key_id;     // 8 bytes
  std::string key;        // 32 bytes of Ed25519 public key
};

struct SignatureObject {
  std::string algorithm;  // 2 bytes: "Ed" plain, "ED" pre-hashed
  std::string key_id;     // 8 bytes
  std::string signature;  // 64 bytes
};

class PublicKey final : public pki::PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(KeyObject key) : key_(std::move(key)) {}

  // Base64 of algorithm, key ID and key (56 characters, no comment line).
  Result<std::string> CanonicalValue() const override;
  std::vector<std::string> EmailAddresses() const override { return {}; }
  // One identity over the PKIX DER of the Ed25519 key; Crypto holds the
  // KeyObject.
  Result<std::vector<Identity>> Identities() const override;
  std::vector<std::string> Subjects() const override { return {}; }
  std::string String() const override { return "minisign public key"; }

  const std::optional<KeyObject>& key() const { return key_; }

 private:
  std::optional<KeyObject> key_;
};

class Signature final : public pki::Signature {
 public:
  Signature() = default;
  explicit Signature(SignatureObject sig) : sig_(std::move(sig)) {}

  // "untrusted comment:", LF, base64 of algorithm, key ID and signature.
  Result<std::string> CanonicalValue() const override;
  Status Verify(Reader& message, const pki::PublicKey& key,
                const signature::VerifyOptions& opts = {}) const override;

 private:
  std::optional<SignatureObject> sig_;
};

// A signature file (four lines), or its first two lines alone.
Result<std::unique_ptr<Signature>> NewSignature(Reader& in);
// A public-key file, its base64 line alone, or 32 raw key bytes.
Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in);

}  // namespace varnel::pki::minisign

// The "ssh" key format of log entries: OpenSSH public keys in
// authorized-keys form (Ed25519, ECDSA, RSA and DSA keys, the security-key
// types sk-ssh-ed25519 and sk-ecdsa-sha2-nistp256, and certificates of all
// of them) and detached SSHSIG signatures ("SSH SIGNATURE" PEM) made for the
// namespace "file" with SHA-256 or SHA-512.
//
// The SSH wire format is our own code; the cryptography is OpenSSL's
// through the signing library. What callers may rely on:
//   - a signature verifies only with the key the caller gives, never with
//     the key the signature carries;
//   - RSA signatures are accepted as rsa-sha2-256 and rsa-sha2-512 only
//     (never SHA-1), and a certificate verifies as its certified key;
//   - DSA keys are read but neither verify nor yield an identity.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "signing/pkg/signature/key.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::pki::ssh {

// A parsed SSH public key or certificate.
struct KeyObject {
  std::string type;  // wire type name, "ssh-ed25519-cert-v01@openssh.com", ...
  std::string wire;  // the whole wire encoding
  // RSA, ECDSA and Ed25519 keys (empty for DSA, security keys, certificates).
  signature::PublicKey crypto;
  // Security keys: the key fields as on the wire, and the application.
  std::string sk_curve;  // sk-ecdsa only
  std::string sk_key;    // EC point or Ed25519 bytes
  std::string application;
  // Certificates: the certified key.
  std::shared_ptr<const KeyObject> certified;
};

// A signature as SSH writes it: format name, blob, and what follows them
// (the flags and counter of a security-key signature).
struct SignatureObject {
  std::string format;
  std::string blob;
  std::string rest;
};

// Parses the wire encoding of a public key or certificate.
Result<KeyObject> ParsePublicKey(std::string_view wire);
// The first key of authorized-keys text (options allowed before it),
// with the comment after it.
Result<std::pair<KeyObject, std::string>> ParseAuthorizedKey(std::string_view text);
// "type base64\n".
std::string MarshalAuthorizedKey(const KeyObject& key);
// "SHA256:" and the unpadded base64 of the SHA-256 of the wire encoding.
std::string FingerprintSHA256(const KeyObject& key);

class PublicKey final : public pki::PublicKey {
 public:
  PublicKey() = default;
  PublicKey(KeyObject key, std::string comment)
      : key_(std::move(key)), comment_(std::move(comment)) {}

  // The key alone in authorized-keys form; options and comment dropped.
  Result<std::string> CanonicalValue() const override;
  // The comment when it is an e-mail address, else nothing.
  std::vector<std::string> EmailAddresses() const override;
  Result<std::vector<Identity>> Identities() const override;
  std::vector<std::string> Subjects() const override { return EmailAddresses(); }
  std::string String() const override { return "ssh public key"; }

  const std::optional<KeyObject>& key() const { return key_; }

 private:
  std::optional<KeyObject> key_;
  std::string comment_;
};

class Signature final : public pki::Signature {
 public:
  Signature() = default;
  Signature(SignatureObject sig, KeyObject pk, std::string hash_alg)
      : sig_(std::move(sig)), pk_(std::move(pk)), hash_alg_(std::move(hash_alg)) {}

  // The signature re-armored as standard PEM.
  Result<std::string> CanonicalValue() const override;
  // Options are not used.
  Status Verify(Reader& message, const pki::PublicKey& key,
                const signature::VerifyOptions& opts = {}) const override;

  const std::string& hash_alg() const { return hash_alg_; }

 private:
  std::optional<SignatureObject> sig_;
  KeyObject pk_;
  std::string hash_alg_;
};

// Reads the stream and decodes it as an armored SSHSIG signature.
Result<std::unique_ptr<Signature>> NewSignature(Reader& in);
Result<std::unique_ptr<Signature>> Decode(std::string_view pem);
// One "SSH SIGNATURE" PEM block for namespace "file".
std::string Armor(const SignatureObject& sig, const KeyObject& pk, std::string_view hash_alg);
// Checks an armored signature over the message with an authorized-keys key.
Status Verify(Reader& message, std::string_view armored, std::string_view authorized_key);

// Reads at most 64 KiB of authorized-keys text.
Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in);

}  // namespace varnel::pki::ssh

// The "pgp" key format of log entries: OpenPGP public keys (one or more
// keys, armored or binary, several armored blocks in one input) and
// detached signatures, on librnp. Keys are held in an in-memory keyring per
// key value; nothing is read from or written to a keyring on disk.
//
// What callers may rely on:
//   - a signature verifies when one of the key's entities made it; the
//     keyring of the check holds exactly the key's entities;
//   - validity is librnp's: a signature made while its key was valid still
//     verifies after the key expired; a revoked key verifies nothing;
//   - the canonical value of a key is armored public packets only, private
//     material is never written; that of an armored signature is its input.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tlog/pkg/pki/pkitypes/pkitypes.h"

struct rnp_ffi_st;

namespace varnel::pki::pgp {

// The in-memory keyring of one key value and the primary keys read into it,
// in input order (by fingerprint). librnp's handles are not thread-safe, so
// every use holds `mu`.
struct Keyring {
  Keyring();
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  rnp_ffi_st* ffi = nullptr;
  std::vector<std::string> entities;
  mutable std::mutex mu;
};

class PublicKey final : public pki::PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(std::shared_ptr<Keyring> ring) : ring_(std::move(ring)) {}

  Result<std::string> CanonicalValue() const override;
  // Addresses of the user IDs, as written, that pass the e-mail check.
  std::vector<std::string> EmailAddresses() const override;
  // One per RSA, ECDSA or Ed25519 primary key or subkey; others skipped.
  Result<std::vector<Identity>> Identities() const override;
  std::vector<std::string> Subjects() const override { return EmailAddresses(); }
  std::string String() const override { return "pgp public key"; }

  const std::shared_ptr<Keyring>& ring() const { return ring_; }

 private:
  std::shared_ptr<Keyring> ring_;
};

class Signature final : public pki::Signature {
 public:
  Signature() = default;
  Signature(std::string bytes, bool armored) : signature_(std::move(bytes)), armored_(armored) {}

  Result<std::string> CanonicalValue() const override;
  // Options are not used.
  Status Verify(Reader& message, const pki::PublicKey& key,
                const signature::VerifyOptions& opts = {}) const override;

 private:
  std::string signature_;
  bool armored_ = false;
};

Result<std::unique_ptr<Signature>> NewSignature(Reader& in);
Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in);

}  // namespace varnel::pki::pgp

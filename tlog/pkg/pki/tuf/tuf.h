// The "tuf" key format of log entries: the public key is a signed TUF root
// metadata file, a signature is any signed TUF metadata file, which carries
// its own signatures over its own `signed` member. Parsing and checks are
// those of the TUF metadata core (trust/pkg/tuf/metadata, rules pinned in
// its rules.h).
//
// Verify ignores the message: the metadata is checked against the root's
// keys and threshold for the role its `_type` names, and must not have
// expired. Canonical values are RFC 8785 JSON of the whole envelope.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tlog/pkg/pki/pkitypes/pkitypes.h"
#include "trust/pkg/tuf/metadata/metadata.h"

namespace varnel::pki::tuf {

class PublicKey final : public pki::PublicKey {
 public:
  PublicKey() = default;
  PublicKey(varnel::tuf::Envelope root_envelope, varnel::tuf::Root root)
      : root_(std::move(root_envelope)), db_(std::move(root)) {}

  Result<std::string> CanonicalValue() const override;
  std::vector<std::string> EmailAddresses() const override { return {}; }
  // One identity per key of the root, whatever its roles: the crypto key,
  // its PKIX DER and the SHA-256 of that DER.
  Result<std::vector<Identity>> Identities() const override;
  std::vector<std::string> Subjects() const override { return {}; }
  std::string String() const override { return "tuf root public key"; }

  // The root's keys and roles; nothing for an empty key.
  const std::optional<varnel::tuf::Root>& db() const { return db_; }

 private:
  std::optional<varnel::tuf::Envelope> root_;
  std::optional<varnel::tuf::Root> db_;
};

class Signature final : public pki::Signature {
 public:
  Signature() = default;
  Signature(varnel::tuf::Envelope envelope, varnel::tuf::Common meta)
      : signed_(std::move(envelope)), meta_(std::move(meta)) {}

  Result<std::string> CanonicalValue() const override;
  Status Verify(Reader& message, const pki::PublicKey& key,
                const signature::VerifyOptions& opts = {}) const override;

  // The body's `_type` and `version`.
  std::string Role() const { return meta_ ? meta_->type : ""; }
  int64_t Version() const { return meta_ ? meta_->version : 0; }

 private:
  std::optional<varnel::tuf::Envelope> signed_;
  std::optional<varnel::tuf::Common> meta_;
};

Result<std::unique_ptr<Signature>> NewSignature(Reader& in);
// The root must be signed by a threshold of its own root keys and not be
// expired now.
Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in);

}  // namespace varnel::pki::tuf

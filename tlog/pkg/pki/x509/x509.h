// The "x509" key format of log entries: a bare PKIX public key, one X.509
// certificate, or a certificate chain (leaf first, at most 10), all in PEM;
// and signatures of any algorithm the signing library verifies, kept as the
// bytes given.
//
// What callers may rely on: the canonical value of a key is freshly written
// PEM of the same key or certificates; e-mail addresses and subjects come
// from the leaf's subject alternative names only; a chain is checked for
// consistency before its leaf's key is used (see VerifyCertChain), a single
// certificate is not checked at all.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/options.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::pki::x509 {

inline constexpr size_t kMaxChainLength = 10;

class PublicKey final : public pki::PublicKey {
 public:
  // Exactly one of these is set by NewPublicKey.
  struct Parts {
    signature::PublicKey key;                      // a bare PKIX key
    std::optional<Certificate> cert;               // a single certificate
    std::optional<std::vector<Certificate>> certs;  // a chain, leaf first
  };
  PublicKey() = default;
  explicit PublicKey(Parts parts) : parts_(std::move(parts)) {}

  Result<std::string> CanonicalValue() const override;
  std::vector<std::string> EmailAddresses() const override;
  Result<std::vector<Identity>> Identities() const override;
  std::vector<std::string> Subjects() const override;
  std::string String() const override { return "x509 public key"; }

  // The certificate's key, else the leaf's, else the bare key (possibly
  // empty).
  signature::PublicKey CryptoPubKey() const;
  const Parts& parts() const { return parts_; }

 private:
  const Certificate* Leaf() const;
  Parts parts_;
};

class Signature final : public pki::Signature {
 public:
  Signature(std::string bytes, signature::LoadOptions load_opts)
      : signature_(std::move(bytes)), load_opts_(std::move(load_opts)) {}

  // The bytes as read; never an error.
  Result<std::string> CanonicalValue() const override { return signature_; }
  Status Verify(Reader& message, const pki::PublicKey& key,
                const signature::VerifyOptions& opts = {}) const override;

 private:
  std::string signature_;
  signature::LoadOptions load_opts_;
};

// Reads PEM: one "PUBLIC KEY" block, one "CERTIFICATE" block, or several
// blocks that all parse as certificates (a chain).
Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in);
// Keeps the bytes unchecked with the options used to load the verifier.
Result<std::unique_ptr<Signature>> NewSignatureWithOpts(Reader& in,
                                                        signature::LoadOptions opts = {});

// Consistency of a submitted chain (leaf first): the leaf must lead to the
// last certificate through the ones between, judged at the leaf's own
// not-before time with any extended key usage. One certificate passes.
Status VerifyCertChain(const std::vector<Certificate>& certs);

}  // namespace varnel::pki::x509

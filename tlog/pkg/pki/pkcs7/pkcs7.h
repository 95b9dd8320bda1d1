// The "pkcs7" key format of log entries: PKCS#7 / CMS signed-data documents
// in PEM ("PKCS7", or "CMS" as `openssl cms` writes it) or DER.
//
// The public key is a document whose certificate set holds the signer's
// certificate (the first one counts); a signature is a signed-data document,
// stored detached (embedded content is removed, so an attached signature
// verifies against its content passed as the message).
//
// Verification checks each signer's message digest and signature with the
// signer's certificate from the signature's own certificate set, then
// requires one signer certificate to be byte-for-byte the key's first
// certificate. No chain is built and no trust store is consulted, so
// neither a certificate purpose (OpenSSL's S/MIME default) nor partial
// chains play a part: the key's certificate is the only anchor, and a
// signature by a certificate that merely chains to it is refused. Content
// is verified as the bytes given, without MIME line-end translation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/key.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::pki::pkcs7 {

// 1.2.840.113549.1.9.1, the PKCS#9 emailAddress attribute of a name.
inline constexpr std::string_view kEmailAddressOID = "1.2.840.113549.1.9.1";

class PublicKey final : public pki::PublicKey {
 public:
  PublicKey() = default;
  PublicKey(signature::PublicKey key, std::vector<Certificate> certs, std::string raw_cert)
      : key_(std::move(key)), certs_(std::move(certs)), raw_cert_(std::move(raw_cert)) {}

  // The first certificate in PEM ("CERTIFICATE"), not the document.
  Result<std::string> CanonicalValue() const override;
  // The subject name's emailAddress attributes, lower-cased; no syntax check.
  std::vector<std::string> EmailAddresses() const override;
  // The certificate's identity, then its key's.
  Result<std::vector<Identity>> Identities() const override;
  // EmailAddresses, then the first certificate's subject alternative names.
  std::vector<std::string> Subjects() const override;
  std::string String() const override { return "pkcs7 public key"; }

  const std::string& raw_cert() const { return raw_cert_; }

 private:
  signature::PublicKey key_;
  std::vector<Certificate> certs_;
  std::string raw_cert_;  // DER of the first certificate
};

class Signature final : public pki::Signature {
 public:
  Signature() = default;
  Signature(std::string raw, bool detached) : raw_(std::move(raw)), detached_(detached) {}

  // One "PKCS7" PEM block over the detached document's DER.
  Result<std::string> CanonicalValue() const override;
  Status Verify(Reader& message, const pki::PublicKey& key,
                const signature::VerifyOptions& opts = {}) const override;

 private:
  std::string raw_;  // DER of the whole detached document
  bool detached_ = false;
};

Result<std::unique_ptr<Signature>> NewSignature(Reader& in);
Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in);

}  // namespace varnel::pki::pkcs7

#include "tlog/pkg/pki/pkcs7/pkcs7.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>

#include "internal/base/strings.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/cryptoutils/san.h"

namespace varnel::pki::pkcs7 {
namespace {

// The DER of the input: the bytes of its PEM block, or the input itself.
Result<std::string> DecodeInput(Reader& in) {
  auto data = ReadAll(in);
  if (!data) return Fail(data.error());
  if (auto block = DecodePem(*data)) {
    if (block->type != "PKCS7" && block->type != "CMS") {
      return Fail(Errorf("unknown PEM block type {} found during PKCS7 parsing", block->type));
    }
    return std::move(block->bytes);
  }
  return std::move(*data);
}

Result<openssl::CmsContentInfoPtr> ParseSignedData(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::CmsContentInfoPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms) return Fail(openssl::OpensslError("parsing PKCS7"));
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    return Fail(Error::New("PKCS7 document does not hold signed data"));
  }
  return cms;
}

std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), n);
  OPENSSL_free(der);
  return out;
}

}  // namespace

Result<std::unique_ptr<Signature>> NewSignature(Reader& in) {
  auto der = DecodeInput(in);
  if (!der) return Fail(der.error());
  auto cms = ParseSignedData(*der);
  if (!cms) return Fail(cms.error());
  if (CMS_set_detached(cms->get(), 1) != 1) {
    return Fail(openssl::OpensslError("detaching PKCS7 content"));
  }
  unsigned char* out = nullptr;
  int n = i2d_CMS_ContentInfo(cms->get(), &out);
  if (n <= 0) return Fail(openssl::OpensslError("encoding PKCS7"));
  std::string raw(reinterpret_cast<char*>(out), n);
  OPENSSL_free(out);
  // OpenSSL reads some encodings it cannot write back (a constructed
  // universal-0 parameter comes out as an end-of-contents marker): the
  // stored form must read again, or the log would keep a signature nobody
  // can parse.
  if (auto again = ParseSignedData(raw); !again) {
    return Fail(Errorf("PKCS7 document does not survive re-encoding: {}", again.error()));
  }
  return std::make_unique<Signature>(std::move(raw), CMS_is_detached(cms->get()) == 1);
}

Result<std::string> Signature::CanonicalValue() const {
  if (raw_.empty()) return Fail(Error::New("PKCS7 signature has not been initialized"));
  return EncodePem("PKCS7", raw_);
}

Status Signature::Verify(Reader& message, const pki::PublicKey& key,
                         const signature::VerifyOptions&) const {
  if (raw_.empty()) return Fail(Error::New("PKCS7 signature has not been initialized"));
  const auto* pub = dynamic_cast<const PublicKey*>(&key);
  if (pub == nullptr) return Fail(Errorf("invalid public key type for: {}", key.String()));
  auto content = ReadAll(message);
  if (!content) return Fail(content.error());
  if (content->empty() && detached_) {
    return Fail(Error::New(
        "PKCS7 signature is detached and there is no external content to verify against"));
  }
  // Parsed afresh for each check: OpenSSL caches verification state in the
  // object, and signatures may be verified from several threads.
  auto cms = ParseSignedData(raw_);
  if (!cms) return Fail(cms.error());
  // The content goes in behind a buffering BIO: handed a memory BIO,
  // CMS_verify copies it into one of its own, which it leaks when the
  // document names a digest algorithm it does not know.
  openssl::BioPtr mem(BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
  openssl::BioPtr data(BIO_new(BIO_f_buffer()));
  if (!mem || !data) return Fail(openssl::OpensslError("reading content"));
  BIO_push(data.get(), mem.release());
  // CMS_NO_SIGNER_CERT_VERIFY: no chain is built and no store consulted, so
  // OpenSSL's S/MIME purpose and chain rules do not apply; the key's
  // certificate is the only anchor (checked below). CMS_BINARY: the content
  // is the bytes given, never MIME-canonicalised. Digests and signatures of
  // every signer are checked with certificates of the document itself.
  const unsigned int flags = CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY;
  if (CMS_verify(cms->get(), nullptr, nullptr, data.get(), nullptr, flags) != 1) {
    return Fail(openssl::OpensslError("verifying PKCS7 signature"));
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms->get());
  bool found = false;
  for (int i = 0; signers != nullptr && i < sk_X509_num(signers); ++i) {
    found = found || Der(sk_X509_value(signers, i)) == pub->raw_cert();
  }
  sk_X509_free(signers);
  if (!found) {
    return Fail(Error::New("PKCS7 signature was not made by the public key's certificate"));
  }
  return {};
}

Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in) {
  auto der = DecodeInput(in);
  if (!der) return Fail(der.error());
  auto cms = ParseSignedData(*der);
  if (!cms) return Fail(cms.error());
  openssl::X509StackPtr stack(CMS_get1_certs(cms->get()));
  if (!stack || sk_X509_num(stack.get()) == 0) {
    return Fail(Error::New("unable to extract public key from certificate inside PKCS7 bundle"));
  }
  std::vector<Certificate> certs;
  for (int i = 0; i < sk_X509_num(stack.get()); ++i) {
    auto cert = Certificate::ParseDER(Der(sk_X509_value(stack.get(), i)));
    if (!cert) return Fail(cert.error());
    certs.push_back(std::move(*cert));
  }
  auto key = certs.front().PublicKey();
  if (!key) return Fail(key.error());
  std::string raw_cert = certs.front().Raw();
  return std::make_unique<PublicKey>(std::move(*key), std::move(certs), std::move(raw_cert));
}

Result<std::string> PublicKey::CanonicalValue() const {
  if (raw_cert_.empty()) return Fail(Error::New("PKCS7 public key has not been initialized"));
  return EncodePem("CERTIFICATE", raw_cert_);
}

std::vector<std::string> PublicKey::EmailAddresses() const {
  std::vector<std::string> out;
  auto cert = Certificate::ParseDER(raw_cert_);
  if (!cert) return out;
  X509_NAME* subject = X509_get_subject_name(cert->native());
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_pkcs9_emailAddress) continue;
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (n < 0) continue;
    std::string email = AsciiLower(std::string_view(reinterpret_cast<char*>(utf8), n));
    OPENSSL_free(utf8);
    out.push_back(std::move(email));
  }
  return out;
}

std::vector<std::string> PublicKey::Subjects() const {
  std::vector<std::string> out = EmailAddresses();
  if (certs_.empty()) return out;
  auto cert = Certificate::ParseDER(certs_.front().Raw());
  if (!cert) return out;
  for (auto& san : GetSubjectAlternateNames(*cert)) out.push_back(std::move(san));
  return out;
}

Result<std::vector<Identity>> PublicKey::Identities() const {
  if (certs_.empty()) return Fail(Error::New("PKCS7 public key has not been initialized"));
  auto key_der = MarshalPublicKeyToDER(key_);
  if (!key_der) return Fail(key_der.error());
  std::vector<Identity> out;
  out.push_back({certs_.front(), raw_cert_, Sha256Hex(raw_cert_)});
  std::string key_fingerprint = Sha256Hex(*key_der);
  out.push_back({key_, std::move(*key_der), std::move(key_fingerprint)});
  return out;
}

}  // namespace varnel::pki::pkcs7

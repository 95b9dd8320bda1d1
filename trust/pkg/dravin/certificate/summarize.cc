#include "trust/pkg/dravin/certificate/summarize.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include "internal/openssl/owned.h"
#include "signing/pkg/cryptoutils/san.h"

namespace varnel::certificate {
namespace {

std::string IssuerText(const Certificate& cert) {
  openssl::BioPtr bio(BIO_new(BIO_s_mem()));
  // RFC 2253 order and escaping, but UTF-8 kept as it is.
  X509_NAME_print_ex(bio.get(), X509_get_issuer_name(cert.native()), 0,
                     XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

Result<Summary> SummarizeCertificate(const Certificate& cert) {
  auto exts = cert.Extensions();
  auto parsed = ParseExtensions(exts);
  if (!parsed) return Fail(parsed.error());
  std::string san;
  if (auto uris = cert.URIs(); !uris.empty()) {
    san = uris.front();
  } else if (auto emails = cert.EmailAddresses(); !emails.empty()) {
    san = emails.front();
  } else if (auto other = UnmarshalOtherNameSAN(exts); other) {
    san = *other;
  }
  if (san.empty()) return Fail(Error::New("no Subject Alternative Name found"));
  return Summary{IssuerText(cert), std::move(san), std::move(*parsed)};
}

const JsonRecord<Summary>& JsonRecordOf(const Summary*) {
  static const JsonRecord<Summary> record(
      JsonLookup::kFolded, JsonField("certificateIssuer", &Summary::CertificateIssuer),
      JsonField("subjectAlternativeName", &Summary::SubjectAlternativeName),
      JsonEmbedded(&Summary::Extensions));
  return record;
}

}  // namespace varnel::certificate

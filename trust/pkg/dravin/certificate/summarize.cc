/*
 * Reduces a certificate to the Summary that identity checks compare against, and describes the
 * JSON form of that Summary.
 */
#include "trust/pkg/dravin/certificate/summarize.h"

#include "signing/pkg/cryptoutils/san.h"

namespace varnel::certificate {

Result<Summary> SummarizeCertificate(const Certificate& cert) {
  // Fetched once and kept, because the OtherName lookup below reads the same extensions again.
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
  // An empty first URI also ends here, since the later branches run only when the lists before
  // them are empty.
  if (san.empty()) return Fail(Error::New("no Subject Alternative Name found"));
  return Summary{cert.IssuerName(), std::move(san), std::move(*parsed)};
}

const JsonRecord<Summary>& JsonRecordOf(const Summary*) {
  static const JsonRecord<Summary> record(
      JsonLookup::kFolded, JsonField("certificateIssuer", &Summary::CertificateIssuer),
      JsonField("subjectAlternativeName", &Summary::SubjectAlternativeName),
      JsonEmbedded(&Summary::Extensions));
  return record;
}

}  // namespace varnel::certificate

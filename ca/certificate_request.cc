#include "ca/certificate_request.h"

#include "internal/json/record.h"

namespace varnel::ca {

// The request's records, described here so that the header stays free of
// JSON: bytes in standard base64, absent ones as null.
static const JsonRecord<Key>& JsonRecordOf(const Key*);
static const JsonRecord<CertificateRequest>& JsonRecordOf(const CertificateRequest*);

static const JsonRecord<Key>& JsonRecordOf(const Key*) {
  static const JsonRecord<Key> r(JsonLookup::kFolded, JsonBase64Field("content", &Key::Content),
                                 JsonField("algorithm", &Key::Algorithm, JsonWrite::kOmitEmpty));
  return r;
}

static const JsonRecord<CertificateRequest>& JsonRecordOf(const CertificateRequest*) {
  using R = CertificateRequest;
  static const JsonRecord<R> r(
      JsonLookup::kFolded, JsonField("publicKey", &R::PublicKey),
      JsonBase64Field("signedEmailAddress", &R::SignedEmailAddress),
      JsonBase64Field("certificateSigningRequest", &R::CertificateSigningRequest));
  return r;
}

std::string MarshalCertificateRequest(const CertificateRequest& request) {
  return JsonRecordOf(&request).Marshal(request);
}

}  // namespace varnel::ca

#include "ca/certificate_request.h"

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"

namespace varnel::ca {
namespace {

void WriteBytes(JsonWriter& w, const std::optional<std::string>& bytes) {
  if (bytes) {
    w.String(Base64Encode(*bytes));
  } else {
    w.Null();
  }
}

}  // namespace

std::string MarshalCertificateRequest(const CertificateRequest& request) {
  JsonWriter w;
  w.BeginObject();
  w.Key("publicKey");
  w.BeginObject();
  w.Key("content");
  w.String(Base64Encode(request.PublicKey.Content));
  if (!request.PublicKey.Algorithm.empty()) {
    w.Key("algorithm");
    w.String(request.PublicKey.Algorithm);
  }
  w.EndObject();
  w.Key("signedEmailAddress");
  WriteBytes(w, request.SignedEmailAddress);
  w.Key("certificateSigningRequest");
  WriteBytes(w, request.CertificateSigningRequest);
  w.EndObject();
  return w.Take();
}

}  // namespace varnel::ca

/*
 * Checks presence first and then the bytes of each key form that is set, returning the first
 * failure; when both forms are set, both need bytes.
 */
#include "tlog2/pkg/types/verifier/verifier.h"

namespace varnel::tlog2::verifier {

Status Validate(const dev::bramwick::pelto::v2::Verifier& v) {
  if (!v.has_public_key() && !v.has_x509_certificate()) {
    return Fail(Error::New("missing signature public key or X.509 certificate"));
  }
  if (v.has_public_key() && v.public_key().raw_bytes().empty()) {
    return Fail(Error::New("missing public key raw bytes"));
  }
  if (v.has_x509_certificate() && v.x509_certificate().raw_bytes().empty()) {
    return Fail(Error::New("missing X.509 certificate raw bytes"));
  }
  return {};
}

}  // namespace varnel::tlog2::verifier

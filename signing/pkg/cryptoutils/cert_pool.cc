/*
 * Keeps a vector of distinct certificates, using a linear scan that compares DER bytes before each
 * append.
 */
#include "signing/pkg/cryptoutils/cert_pool.h"

namespace varnel {

void CertPool::AddCert(const Certificate& cert) {
  if (cert.empty() || Contains(cert)) return;
  certs_.push_back(cert);
}

bool CertPool::Contains(const Certificate& cert) const {
  for (const auto& c : certs_) {
    if (c.Raw() == cert.Raw()) return true;
  }
  return false;
}

}  // namespace varnel

// A set of certificates trusted for one purpose (roots, or intermediates),
// in the order they were added, without duplicates (same DER). A value
// type: copies are independent pools sharing the parsed certificates.
#pragma once

#include <cstddef>
#include <vector>

#include "signing/pkg/cryptoutils/certificate.h"

namespace varnel {

class CertPool {
 public:
  // Adds `cert` unless it is empty or the pool already holds the same DER.
  void AddCert(const Certificate& cert);
  bool Contains(const Certificate& cert) const;

  const std::vector<Certificate>& Certs() const { return certs_; }
  size_t size() const { return certs_.size(); }
  bool empty() const { return certs_.empty(); }

 private:
  std::vector<Certificate> certs_;
};

}  // namespace varnel

// What verification reads from a parsed certificate, shared by the PEM and
// DER certificate targets.
#pragma once

#include "fuzz/check.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"

namespace varnel::fuzz {

inline void ExerciseCertificate(const Certificate& cert) {
  (void)cert.Extensions();
  (void)cert.DNSNames();
  (void)cert.EmailAddresses();
  (void)cert.IPAddresses();
  (void)cert.URIs();
  auto key = cert.PublicKey();
  if (key) {
    (void)SKID(*key);
    // A key of another family (X25519, DSA, ...) is read but every key
    // operation refuses it; a key of a supported family equals itself.
    if (key->family() != signature::KeyFamily::kUnsupported) {
      Require(EqualKeys(*key, *key).has_value(), "certificate key differs from itself");
    }
  }
  auto pem = MarshalCertificateToPEM(cert);
  Require(pem.has_value(), "accepted certificate cannot be written");
}

}  // namespace varnel::fuzz

// Certificates and chains as PEM (certificate files, chains handed over by
// the user or the certificate authority). Everything the parser accepts is
// then read the way verification reads it, and written back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/certificate_fuzz.h"
#include "fuzz/check.h"
#include "signing/pkg/cryptoutils/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto certs = varnel::UnmarshalCertificatesFromPEM(text);
  if (!certs) return 0;
  for (const auto& cert : *certs) varnel::fuzz::ExerciseCertificate(cert);

  auto pem = varnel::MarshalCertificatesToPEM(*certs);
  varnel::fuzz::Require(pem.has_value(), "accepted chain cannot be written");
  auto again = varnel::UnmarshalCertificatesFromPEM(*pem);
  varnel::fuzz::Require(again && again->size() == certs->size(), "written chain does not parse");
  for (size_t i = 0; i < certs->size(); ++i) {
    varnel::fuzz::Require((*again)[i].Raw() == (*certs)[i].Raw(), "written chain differs");
  }
  (void)varnel::UnmarshalCertificatesFromPEMLimited(text, 2);
  return 0;
}

// Single DER certificates (the raw bytes carried in bundles and log entries).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/certificate_fuzz.h"
#include "fuzz/check.h"
#include "signing/pkg/cryptoutils/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view der(reinterpret_cast<const char*>(data), size);
  auto cert = varnel::Certificate::ParseDER(der);
  if (!cert) return 0;
  varnel::fuzz::Require(cert->Raw() == der, "parsed certificate is not the input");
  varnel::fuzz::ExerciseCertificate(*cert);
  return 0;
}

// PKCS#7 / CMS key documents and signatures, PEM or DER, as log entries
// carry them. A key's canonical value is its first certificate, not a
// PKCS#7 document, so only signatures must read back.
#include "fuzz/pki_fuzz.h"
#include "tlog/pkg/pki/pkcs7/pkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::FuzzKeyFormat<varnel::pki::pkcs7::NewPublicKey, varnel::pki::pkcs7::NewSignature>(
      data, size, false);
  return 0;
}

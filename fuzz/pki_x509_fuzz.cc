// X.509 keys, certificates and chains in PEM, and signatures, as log
// entries carry them.
#include "fuzz/pki_fuzz.h"
#include "tlog/pkg/pki/x509/x509.h"

namespace {
varnel::Result<std::unique_ptr<varnel::pki::x509::Signature>> NewSignature(varnel::Reader& in) {
  return varnel::pki::x509::NewSignatureWithOpts(in);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::FuzzKeyFormat<varnel::pki::x509::NewPublicKey, NewSignature>(data, size, true);
  return 0;
}

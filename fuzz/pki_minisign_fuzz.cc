// Minisign key and signature files, short forms and raw keys.
#include "fuzz/pki_fuzz.h"
#include "tlog/pkg/pki/minisign/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::FuzzKeyFormat<varnel::pki::minisign::NewPublicKey,
                              varnel::pki::minisign::NewSignature>(data, size, true);
  return 0;
}

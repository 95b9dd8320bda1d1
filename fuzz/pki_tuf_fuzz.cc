// TUF root metadata as a key and any TUF metadata as a signature, as log
// entries carry them.
#include "fuzz/pki_fuzz.h"
#include "tlog/pkg/pki/tuf/tuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::FuzzKeyFormat<varnel::pki::tuf::NewPublicKey, varnel::pki::tuf::NewSignature>(
      data, size, true);
  return 0;
}

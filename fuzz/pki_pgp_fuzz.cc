// OpenPGP keys and keyrings (armored, several blocks, binary, private key
// blocks) and detached signatures. A key's canonical value is librnp's
// export, which need not read back for every odd input, so only signatures
// are held to their round trip.
#include "fuzz/pki_fuzz.h"
#include "tlog/pkg/pki/pgp/pgp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::FuzzKeyFormat<varnel::pki::pgp::NewPublicKey, varnel::pki::pgp::NewSignature>(
      data, size, false);
  return 0;
}

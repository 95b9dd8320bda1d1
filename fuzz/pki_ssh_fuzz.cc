// Authorized-keys lines (options, certificates, security keys) and SSHSIG
// signatures.
#include "fuzz/pki_fuzz.h"
#include "tlog/pkg/pki/ssh/ssh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::FuzzKeyFormat<varnel::pki::ssh::NewPublicKey, varnel::pki::ssh::NewSignature>(
      data, size, true);
  return 0;
}

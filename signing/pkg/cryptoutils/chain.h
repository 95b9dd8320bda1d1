// The one X.509 path validation of signing certificates: OpenSSL's chain
// building at a chosen time, anchored at the given roots, with the
// code-signing extended key usage required. Both the trust material's
// certificate authorities and the verification pools of the engine use it.
//
// Choices: every root anchors, even one that is not self-signed (partial
// chains); unknown critical extensions are refused; certificate policies are
// not checked; name constraints are enforced. OpenSSL has no code-signing
// purpose, so it is checked here: every certificate of the chain that lists
// extended key usages must list code signing or any usage ("certificate
// specifies an incompatible key usage").
//
// A verifier is built once and only read afterwards: it may verify from
// several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"

namespace varnel {

class CodeSigningChainVerifier {
 public:
  CodeSigningChainVerifier(std::vector<Certificate> roots, std::vector<Certificate> intermediates);
  ~CodeSigningChainVerifier();
  CodeSigningChainVerifier(CodeSigningChainVerifier&&) noexcept;
  CodeSigningChainVerifier& operator=(CodeSigningChainVerifier&&) noexcept;

  // The chain found, leaf first, anchor last, made of the given certificate
  // values. Failures read "x509: " and OpenSSL's reason.
  Result<std::vector<Certificate>> Verify(const Certificate& cert,
                                          std::chrono::system_clock::time_point at) const;

 private:
  struct Store;
  std::vector<Certificate> roots_;
  std::vector<Certificate> intermediates_;
  std::unique_ptr<const Store> store_;
};

}  // namespace varnel

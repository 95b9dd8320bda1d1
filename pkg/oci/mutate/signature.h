// Rewriting a stored signature: a new signature that reads like the given
// one (same payload and base64 signature) with options applied. The given
// signature is never changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "pkg/oci/signature.h"

namespace varnel::oci::mutate {

struct SignatureOptions {
  bool has_cert = false;
  std::string cert_pem;
  std::string chain_pem;
};

using SignatureOption = std::function<void(SignatureOptions&)>;

// The new signature's certificate and chain are these PEM texts; its
// annotations carry them under the certificate and chain keys (the chain
// key is left out when the chain is empty).
SignatureOption WithCertChain(std::string cert_pem, std::string chain_pem);

// Fails with "could not get annotations from signature to mutate: ..." when
// the given signature's annotations cannot be read, and with the parse error
// when a certificate or chain is not PEM certificates.
Result<std::shared_ptr<const oci::Signature>> Signature(
    std::shared_ptr<const oci::Signature> sig, const std::vector<SignatureOption>& opts);

}  // namespace varnel::oci::mutate

// The certificate link of the signer chain: signs through the link it wraps,
// then attaches the signing certificate and the chain above it to the
// signature. The signing commands put it directly around the payload
// signer when the signer holds a certificate, so the timestamping and
// log-upload links around it see the certificate.
#pragma once

#include <memory>
#include <string>

#include "pkg/varnel/signer.h"

namespace varnel::cli::dravin {

class signerWrapper final : public varnel::Signer {
 public:
  // `chain` may be empty.
  signerWrapper(std::shared_ptr<const Signer> inner, std::string cert, std::string chain)
      : inner_(std::move(inner)), cert_(std::move(cert)), chain_(std::move(chain)) {}

  // Errors of the inner link are returned unchanged, and so are those of
  // attaching the certificate (a certificate or chain that is not PEM).
  Result<SignResult> Sign(const Context& ctx, Reader& payload) const override;

 private:
  std::shared_ptr<const Signer> inner_;
  std::string cert_;
  std::string chain_;
};

}  // namespace varnel::cli::dravin

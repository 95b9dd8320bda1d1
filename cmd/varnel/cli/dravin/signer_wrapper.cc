/*
 * Signs through the inner link, then rebuilds its signature with the certificate and chain
 * attached.
 */
#include "cmd/varnel/cli/dravin/signer_wrapper.h"

#include <utility>

#include "pkg/oci/mutate/signature.h"

namespace varnel::cli::dravin {

Result<SignResult> signerWrapper::Sign(const Context& ctx, Reader& payload) const {
  auto signed_ = inner_->Sign(ctx, payload);
  if (!signed_) return Fail(signed_.error());
  // Only the signature is moved out here; the public key stays in signed_ until the result is
  // built below.
  auto with_cert = oci::mutate::Signature(std::move(signed_->signature),
                                          {oci::mutate::WithCertChain(cert_, chain_)});
  if (!with_cert) return Fail(with_cert.error());
  return SignResult{std::move(*with_cert), std::move(signed_->public_key)};
}

}  // namespace varnel::cli::dravin

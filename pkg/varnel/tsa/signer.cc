/*
 * Chains signing and timestamping: the inner signer runs first, its signature bytes go to the
 * timestamp authority, and the signature is rebuilt with the result.
 */
#include "pkg/varnel/tsa/signer.h"

#include <utility>

#include "pkg/oci/mutate/signature.h"

namespace varnel::tsa {

Result<SignResult> signerWrapper::Sign(const Context& ctx, Reader& payload) const {
  auto signed_ = inner_->Sign(ctx, payload);
  if (!signed_) return Fail(signed_.error());
  // Read before the signature is moved into the rewrite below, which leaves signed_ without it.
  auto raw = signed_->signature->SignatureBytes();
  if (!raw) return Fail(raw.error());
  auto response = GetTimestampedSignature(*raw, *tsaClient_, trust_);
  if (!response) return Fail(response.error());
  std::vector<oci::mutate::SignatureOption> opts;
  if (auto ts = oci::TimestampToRFC3161Timestamp(std::move(*response))) {
    opts.push_back(oci::mutate::WithRFC3161Timestamp(std::move(*ts)));
  }
  auto stamped = oci::mutate::Signature(std::move(signed_->signature), opts);
  if (!stamped) return Fail(stamped.error());
  // The public key is a separate member, untouched by the earlier move, and passes through
  // unchanged from the inner signer.
  return SignResult{std::move(*stamped), std::move(signed_->public_key)};
}

std::shared_ptr<const Signer> NewSigner(std::shared_ptr<const Signer> inner,
                                        std::shared_ptr<const TimestampAuthorityClient> client,
                                        TimestampTrust trust) {
  return std::make_shared<signerWrapper>(std::move(inner), std::move(client), trust);
}

}  // namespace varnel::tsa

// The timestamping link of the signer chain: signs through the link it
// wraps, then attaches an RFC 3161 timestamp of the signature bytes (not of
// the payload) to the signature. A failed timestamp fails the whole Sign and
// the inner signature is dropped.
#pragma once

#include <memory>

#include "pkg/varnel/signer.h"
#include "pkg/varnel/tsa/client.h"

namespace varnel::tsa {

class signerWrapper final : public Signer {
 public:
  signerWrapper(std::shared_ptr<const Signer> inner,
                std::shared_ptr<const TimestampAuthorityClient> tsaClient, TimestampTrust trust)
      : inner_(std::move(inner)), tsaClient_(std::move(tsaClient)), trust_(trust) {}

  // Errors of the inner link, of reading its signature, of the timestamp
  // (GetTimestampedSignature) and of the rewrite are returned unchanged.
  Result<SignResult> Sign(const Context& ctx, Reader& payload) const override;

 private:
  std::shared_ptr<const Signer> inner_;
  std::shared_ptr<const TimestampAuthorityClient> tsaClient_;
  TimestampTrust trust_;
};

// `trust`, when set, must outlive the link.
std::shared_ptr<const Signer> NewSigner(std::shared_ptr<const Signer> inner,
                                        std::shared_ptr<const TimestampAuthorityClient> client,
                                        TimestampTrust trust = {});

}  // namespace varnel::tsa

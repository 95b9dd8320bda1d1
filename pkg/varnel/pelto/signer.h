// The log-upload link of the signer chain, outermost: signs through the
// link it wraps, records the signature in the transparency log (with the
// signature's certificate when it carries one, else the signer's public
// key) and attaches the log's promise to the signature. A failed upload
// fails the whole Sign and the inner signature is dropped.
#pragma once

#include <memory>

#include "pkg/varnel/signer.h"
#include "pkg/varnel/tlog.h"
#include "tlog/pkg/generated/client/pelto_client.h"

namespace varnel::pelto {

class signerWrapper final : public Signer {
 public:
  signerWrapper(std::shared_ptr<const Signer> inner, std::shared_ptr<client::Pelto> rClient,
                TLogTrust trust)
      : inner_(std::move(inner)), rClient_(std::move(rClient)), trust_(trust) {}

  // Errors of the inner link, of reading its signature, of the upload and
  // of the rewrite are returned unchanged. Writes "tlog entry created with
  // index: <n>" to standard error.
  Result<SignResult> Sign(const Context& ctx, Reader& payload) const override;

 private:
  std::shared_ptr<const Signer> inner_;
  std::shared_ptr<client::Pelto> rClient_;
  TLogTrust trust_;
};

// `trust` is what an existing entry (a 409 answer) is checked with; what it
// points to must outlive the link.
std::shared_ptr<const Signer> NewSigner(std::shared_ptr<const Signer> inner,
                                        std::shared_ptr<client::Pelto> client,
                                        TLogTrust trust = {});

}  // namespace varnel::pelto

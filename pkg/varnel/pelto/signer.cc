/*
 * Runs signing as a straight pipeline that stops at the first failure. The inner link's result
 * supplies what the upload needs: the payload, the decoded signature bytes, and a PEM text of
 * either the certificate or the public key. The entry that comes back is turned into a bundle and
 * put on a rewritten signature, which is returned with the signer's public key.
 */
#include "pkg/varnel/pelto/signer.h"

#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/ui/messages.h"
#include "pkg/oci/mutate/signature.h"
#include "pkg/varnel/keys/named_hash.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"

namespace varnel::pelto {

Result<SignResult> signerWrapper::Sign(const Context& ctx, Reader& payload) const {
  auto signed_ = inner_->Sign(ctx, payload);
  if (!signed_) return Fail(signed_.error());
  const auto& sig = signed_->signature;
  auto body = sig->Payload();
  if (!body) return Fail(body.error());
  auto b64 = sig->Base64Signature();
  if (!b64) return Fail(b64.error());
  auto raw = Base64Decode(*b64);
  if (!raw) return Fail(raw.error());
  auto cert = sig->Cert();
  if (!cert) return Fail(cert.error());

  // The certificate link, when it ran, put the certificate there.
  Result<std::string> pem =
      *cert ? MarshalCertificateToPEM(**cert) : MarshalPublicKeyToPEM(signed_->public_key);
  if (!pem) return Fail(pem.error());

  // Hashes the payload as read back from the signature, because the reader was handed to the inner
  // link and may already be drained.
  auto hash = CryptoNamedHash::New(signature::Hash::kSHA256);
  if (!hash) return Fail(hash.error());
  if (auto n = hash->Write(*body); !n) return Fail(n.error());
  auto entry = TLogUpload(ctx, *rClient_, *raw, *hash, *pem, trust_);
  if (!entry) return Fail(entry.error());
  ui::Infof(ctx, "tlog entry created with index: {}", entry->LogIndex.value_or(0));

  std::vector<oci::mutate::SignatureOption> opts;
  // With no bundle to attach, opts stays empty and signing still succeeds.
  if (auto bundle = oci::EntryToBundle(*entry)) {
    opts.push_back(oci::mutate::WithBundle(std::move(*bundle)));
  }
  auto recorded = oci::mutate::Signature(signed_->signature, opts);
  if (!recorded) return Fail(recorded.error());
  return SignResult{std::move(*recorded), std::move(signed_->public_key)};
}

std::shared_ptr<const Signer> NewSigner(std::shared_ptr<const Signer> inner,
                                        std::shared_ptr<client::Pelto> client, TLogTrust trust) {
  return std::make_shared<signerWrapper>(std::move(inner), std::move(client), trust);
}

}  // namespace varnel::pelto

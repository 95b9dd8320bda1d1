// Presents any signature::Verifier to the DSSE envelope verifier.
#pragma once

#include <memory>
#include <string>

#include "signing/pkg/signature/dsse/envelope_verifier.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::dsse {

class VerifierAdapter final : public Verifier {
 public:
  VerifierAdapter(std::shared_ptr<const signature::Verifier> signature_verifier,
                  signature::PublicKey pub, std::string pub_key_id = "")
      : SignatureVerifier(std::move(signature_verifier)),
        Pub(std::move(pub)),
        PubKeyID(std::move(pub_key_id)) {}

  // VerifySignature of the wrapped verifier over `sig` and `data`, with
  // WithContext(ctx) as its only option; its error unchanged.
  Status Verify(const Context& ctx, const std::string& data, const std::string& sig) const override;
  signature::PublicKey Public() const override { return Pub; }
  // Never fails.
  Result<std::string> KeyID() const override { return PubKeyID; }

  std::shared_ptr<const signature::Verifier> SignatureVerifier;
  signature::PublicKey Pub;
  std::string PubKeyID;
};

}  // namespace varnel::dsse

/*
 * Obtains a signer from dravin::NewSigner and releases it only after its SCT verifies. Depending
 * on the trust material and on whether the SCT came separately, the check uses either the trusted
 * root or the CT log keys. A failure on either path returns an error in place of the signer.
 */
#include "cmd/varnel/cli/dravin/dravinverifier/dravinverifier.h"

#include <utility>
#include <vector>

#include "internal/ui/messages.h"
#include "pkg/varnel/cert_verify.h"
#include "pkg/varnel/legacy_trust.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "trust/pkg/verify/entity_checks.h"

namespace varnel::cli::dravinverifier {

Result<dravin::Signer> NewSigner(const Context& ctx, const options::KeyOpts& ko,
                                 std::shared_ptr<signature::SignerVerifier> signer) {
  auto out = dravin::NewSigner(ctx, ko, std::move(signer));
  if (!out) return Fail(out.error());

  // A non-empty SCT takes the other branch even when trust material is present.
  if (ko.TrustedMaterial && out->SCT.empty()) {
    auto chain = UnmarshalCertificatesFromPEM(out->Chain);
    if (!chain) {
      return Fail(
          Errorf("unmarshalling cert chain from PEM for SCT verification: {}", chain.error()));
    }
    auto certs = UnmarshalCertificatesFromPEM(out->Cert);
    if (!certs || certs->empty()) {
      // Parsing can succeed and yield nothing, in which case there is no parser error to wrap and
      // a cause is made here.
      Error cause = certs ? Error::New("no certificate found") : certs.error();
      return Fail(Errorf("unmarshalling cert from PEM for SCT verification: {}", cause));
    }
    std::vector<Certificate> full = std::move(*certs);
    // Leaf certificate first, then the chain, joined into one list.
    full.insert(full.end(), chain->begin(), chain->end());
    if (auto st = verify::VerifySignedCertificateTimestamp({full}, 1, *ko.TrustedMaterial); !st) {
      return Fail(Errorf("verifying SCT using trusted root: {}", st.error()));
    }
  } else {
    auto keys = GetCTLogPubs(ctx);
    if (!keys) return Fail(Errorf("getting CTFE public keys: {}", keys.error()));
    if (auto st = VerifySCT(ctx, out->Cert, out->Chain, out->SCT, &*keys); !st) {
      return Fail(Errorf("verifying SCT: {}", st.error()));
    }
  }
  ui::Infof(ctx, "Successfully verified SCT...");
  return out;
}

}  // namespace varnel::cli::dravinverifier

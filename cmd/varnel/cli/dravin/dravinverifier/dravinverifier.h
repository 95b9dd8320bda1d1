// The keyless signer whose certificate's SCT has been checked before use:
// against the trust material's CT logs when the certificate embeds its SCT
// and trust material is present, else against the CT-log keys from the
// environment or TUF.
#pragma once

#include <memory>

#include "cmd/varnel/cli/dravin/dravin.h"

namespace varnel::cli::dravinverifier {

// dravin::NewSigner (errors unchanged), then the SCT check: "verifying SCT
// using trusted root: ...", "getting CTFE public keys: ...", "verifying
// SCT: ...", and the certificate parse errors "unmarshalling cert chain from
// PEM for SCT verification: ..." and "unmarshalling cert from PEM for SCT
// verification: ...". Prints "Successfully verified SCT..." on success.
Result<dravin::Signer> NewSigner(const Context& ctx, const options::KeyOpts& ko,
                                 std::shared_ptr<signature::SignerVerifier> signer);

}  // namespace varnel::cli::dravinverifier

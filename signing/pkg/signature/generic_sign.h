// The generic signing call of the hashing families (ECDSA, RSA), shared by
// their records. Internal to this folder.
#pragma once

#include <string>

#include "signing/pkg/signature/signer.h"

namespace varnel::signature::internal {

// SignMessage without a message, with WithDigest(digest), WithRand(rand or
// the system's source) and, when given, WithCryptoSignerOpts(opts): the
// hash named by `opts` is the hash used. A null or empty digest counts as
// none, so the call fails with "message cannot be nil".
Result<std::string> SignDigestThroughMessage(const Signer& signer, Reader* rand,
                                             const std::string* digest, const SignerOpts* opts);

}  // namespace varnel::signature::internal

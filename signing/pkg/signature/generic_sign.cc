/*
 * Routes a generic signing call, which has only a digest, through the signer's ordinary
 * SignMessage path by packing the arguments into options.
 */
#include "signing/pkg/signature/generic_sign.h"

#include "signing/pkg/signature/evp_util.h"

namespace varnel::signature::internal {

// The caller's reader is wrapped without an owner, so it is not deleted here and must outlive the
// call.
Result<std::string> SignDigestThroughMessage(const Signer& signer, Reader* rand,
                                             const std::string* digest, const SignerOpts* opts) {
  // The caller's source is borrowed for this call only.
  std::shared_ptr<Reader> source =
      rand != nullptr ? std::shared_ptr<Reader>(std::shared_ptr<Reader>(), rand) : SystemRandom();
  SignOptions sign_opts = {WithDigest(digest != nullptr ? *digest : std::string()),
                           WithRand(std::move(source))};
  if (opts != nullptr) sign_opts.push_back(WithCryptoSignerOpts(*opts));
  return signer.SignMessage(nullptr, sign_opts);
}

}  // namespace varnel::signature::internal

/*
 * Builds each option as a shared immutable record, moving strings, contexts and readers into it,
 * so one option can sit in several lists without copying its value.
 */
#include "signing/pkg/signature/options.h"

namespace varnel::signature {

std::shared_ptr<const RequestContext> WithContext(Context ctx) {
  return std::make_shared<const RequestContext>(std::move(ctx));
}

std::shared_ptr<const RequestDigest> WithDigest(std::string digest) {
  return std::make_shared<const RequestDigest>(std::move(digest));
}

std::shared_ptr<const RequestHash> WithHash(Hash hash) {
  return std::make_shared<const RequestHash>(hash);
}

std::shared_ptr<const RequestED25519ph> WithED25519ph(bool flag) {
  return std::make_shared<const RequestED25519ph>(flag);
}

// Signing calls given the same option share this one reader rather than each starting from a fresh
// one.
std::shared_ptr<const RequestRand> WithRand(std::shared_ptr<Reader> rand) {
  return std::make_shared<const RequestRand>(std::move(rand));
}

std::shared_ptr<const RequestCryptoSignerOpts> WithCryptoSignerOpts(SignerOpts opts) {
  return std::make_shared<const RequestCryptoSignerOpts>(opts);
}

}  // namespace varnel::signature

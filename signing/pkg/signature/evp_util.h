// Backend plumbing shared by the key families: byte views and per-call key
// contexts (the hash lookup, MessageDigest, is in hash.h). Internal to this folder; not part of its interface.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "internal/openssl/owned.h"
#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::signature::internal {

inline const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace varnel::signature::internal

#include <functional>

#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel::signature::internal {

// Configures a fresh per-call key context before signing or verifying.
using CtxSetup = std::function<bool(EVP_PKEY_CTX*)>;

// Signs `digest` with a key context made for this call only, so that one key
// can sign from several threads at once. Fails with `what` and the
// backend's reason.
Result<std::string> SignDigest(EVP_PKEY* key, const std::string& digest, const CtxSetup& setup);

// True when `signature` is valid over `digest`; clears the error queue.
bool VerifyDigest(EVP_PKEY* key, const std::string& signature, const std::string& digest,
                  const CtxSetup& setup);

// Reads a whole signature stream ("reading signature: %w" on error).
Result<std::string> ReadSignature(Reader& signature);

// What a verifier checks, read in the order every verifier reads it: the
// digest of `message` (ComputeDigestForVerifying), then the whole signature
// stream; "nil signature passed to VerifySignature" when there is none.
struct SignedDigest {
  ComputedDigest digest;
  std::string signature;
};
Result<SignedDigest> ReadSignedDigest(Reader* signature, Reader* message, Hash default_hash,
                                      HashList supported, const VerifyOptions& opts);

// The backend's cryptographic random source as a stream.
std::shared_ptr<Reader> SystemRandom();
// Whether `reader` is one made by SystemRandom().
bool IsSystemRandom(const Reader* reader);

}  // namespace varnel::signature::internal

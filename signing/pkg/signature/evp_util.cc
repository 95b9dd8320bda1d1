/*
 * Signs and verifies ready-made digests through OpenSSL's EVP interface, and supplies the digest
 * lookup, the input reading and the random stream that go with it. A verifier's data goes through
 * ReadSignedDigest, which yields digest and signature bytes, and then to VerifyDigest. Signing and
 * verifying each build their own key context, so calls share only the key and the cached digest
 * handles.
 */
#include "signing/pkg/signature/evp_util.h"

#include <openssl/err.h>

namespace varnel::signature::internal {
namespace {

const EVP_MD* Fetch(const char* name) {
  // Fetched once: an implicit fetch on every EVP_DigestInit_ex would cost a
  // lock and a lookup per call.
  return EVP_MD_fetch(nullptr, name, nullptr);
}

}  // namespace
}  // namespace varnel::signature::internal

namespace varnel::signature {

// The first call fetches all five digests, whichever one is asked for, and C++ makes that
// initialisation thread-safe. The handles are never freed, so callers must not free them. A fetch
// that fails stays null for the rest of the process.
const EVP_MD* MessageDigest(Hash hash) {
  static const EVP_MD* const sha1 = internal::Fetch("SHA1");
  static const EVP_MD* const sha224 = internal::Fetch("SHA224");
  static const EVP_MD* const sha256 = internal::Fetch("SHA256");
  static const EVP_MD* const sha384 = internal::Fetch("SHA384");
  static const EVP_MD* const sha512 = internal::Fetch("SHA512");
  switch (hash) {
    case Hash::kSHA1:
      return sha1;
    case Hash::kSHA224:
      return sha224;
    case Hash::kSHA256:
      return sha256;
    case Hash::kSHA384:
      return sha384;
    case Hash::kSHA512:
      return sha512;
    default:
      return nullptr;
  }
}

}  // namespace varnel::signature

#include <openssl/rand.h>

#include "internal/openssl/error.h"

namespace varnel::signature::internal {

Result<std::string> SignDigest(EVP_PKEY* key, const std::string& digest, const CtxSetup& setup) {
  openssl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t len = 0;
  // The setup hook must run after sign_init, because OpenSSL accepts signing parameters only once
  // the operation is set. An empty hook is skipped, since calling an empty std::function throws.
  // The null output buffer asks for the largest possible signature size.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || (setup && !setup(ctx.get())) ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, Bytes(digest), digest.size()) != 1) {
    return Fail(Errorf("signing: {}", openssl::TakeReason("backend refused the key")));
  }
  std::string sig(len, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, Bytes(digest),
                    digest.size()) != 1) {
    return Fail(Errorf("signing: {}", openssl::TakeReason("signature failed")));
  }
  // The second call stores the real length, which can be below the maximum: a P-256 DER signature
  // may take 70 of 72 bytes.
  sig.resize(len);
  return sig;
}

bool VerifyDigest(EVP_PKEY* key, const std::string& signature, const std::string& digest,
                  const CtxSetup& setup) {
  openssl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && (!setup || setup(ctx.get())) &&
            EVP_PKEY_verify(ctx.get(), Bytes(signature), signature.size(), Bytes(digest),
                            digest.size()) == 1;
  // Drops whatever a rejected signature left in this thread's error queue, so a later call cannot
  // report it as its own reason.
  ERR_clear_error();
  return ok;
}

Result<std::string> ReadSignature(Reader& signature) {
  auto bytes = ReadAll(signature);
  if (!bytes) return Fail(Errorf("reading signature: {}", bytes.error()));
  return std::move(*bytes);
}

// The message is digested before the signature is even checked for null, so a message error wins
// when both inputs are bad.
Result<SignedDigest> ReadSignedDigest(Reader* signature, Reader* message, Hash default_hash,
                                      HashList supported, const VerifyOptions& opts) {
  auto digest = ComputeDigestForVerifying(message, default_hash, supported, opts);
  if (!digest) return Fail(digest.error());
  if (signature == nullptr) return Fail(Error::New("nil signature passed to VerifySignature"));
  auto sig = ReadSignature(*signature);
  if (!sig) return Fail(sig.error());
  return SignedDigest{std::move(*digest), std::move(*sig)};
}

namespace {
class RandomReader final : public Reader {
 public:
  Result<size_t> Read(char* buffer, size_t size) override {
    // One read yields at most 1 MiB, which keeps the int cast in range; a request for 3 MiB
    // returns 1048576, so callers must loop.
    size = std::min<size_t>(size, 1 << 20);
    if (size > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(buffer), static_cast<int>(size)) != 1) {
      return Fail(Error::New("random source failed"));
    }
    return size;
  }
};
}  // namespace

std::shared_ptr<Reader> SystemRandom() { return std::make_shared<RandomReader>(); }

bool IsSystemRandom(const Reader* reader) {
  // A null reader gives false, as dynamic_cast of null is null.
  return dynamic_cast<const RandomReader*>(reader) != nullptr;
}

}  // namespace varnel::signature::internal

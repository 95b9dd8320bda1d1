/*
 * Signs and verifies Ed25519ph for key records: a SHA-512 digest is computed or taken from the
 * options, then passed with raw key bytes to the functions of the internal namespace. Verification
 * has a second route that hands over the message stream itself when no digest is supplied. The
 * load functions check the key before they build a record, so the methods rely on its family and
 * size.
 */
#include "signing/pkg/signature/ed25519ph.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "internal/openssl/error.h"
#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/ed25519ph_sodium.h"
#include "signing/pkg/signature/evp_util.h"

namespace varnel::signature {

Result<signature::PublicKey> ED25519phSigner::PublicKey(const PublicKeyOptions&) const {
  return priv_.Public();
}

Result<std::string> ED25519phSigner::Sign(Reader*, const std::string* digest,
                                          const SignerOpts*) const {
  // A null pointer becomes an empty digest, which counts as none; with no message either,
  // resolving the digest fails.
  return SignMessage(nullptr, {WithDigest(digest != nullptr ? *digest : std::string())});
}

Result<std::string> ED25519phSigner::SignMessage(Reader* message, const SignOptions& opts) const {
  auto digest = ComputeDigestForSigning(message, Hash::kSHA512, ed25519phSupportedHashFuncs, opts);
  if (!digest) return Fail(digest.error());
  std::array<char, 32> seed{};
  size_t len = seed.size();
  if (EVP_PKEY_get_raw_private_key(priv_.evp(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &len) != 1 ||
      len != seed.size()) {
    // The buffer may be partly written when the call fails or the length is off, so this way out
    // wipes it too.
    OPENSSL_cleanse(seed.data(), seed.size());
    return Fail(Errorf("signing: {}", openssl::TakeReason("private key unavailable")));
  }
  auto sig = internal::Ed25519phSignDigest(std::string_view(seed.data(), seed.size()),
                                           priv_.Public().Ed25519Bytes(), digest->digest);
  // The signing call reads the seed through a view, so the wipe has to follow it; it runs whether
  // `sig` holds a signature or an error.
  OPENSSL_cleanse(seed.data(), seed.size());
  return sig;
}

Result<signature::PublicKey> ED25519phVerifier::PublicKey(const PublicKeyOptions&) const {
  return publicKey_;
}

Status ED25519phVerifier::VerifySignature(Reader* signature, Reader* message,
                                          const VerifyOptions& opts) const {
  if (signature == nullptr) return Fail(Error::New("nil signature passed to VerifySignature"));
  // With the message at hand and no digest given, libsodium verifies while
  // it hashes; the digest rule below gives the same answers and errors.
  std::string supplied;
  SignerOpts hash(Hash::kSHA512);
  for (const auto& opt : opts) {
    if (!opt) continue;
    opt->ApplyDigest(supplied);
    opt->ApplyCryptoSignerOpts(hash);
  }
  // With another hash function the call goes on to the digest route, which is given the list of
  // supported functions.
  if (supplied.empty() && message != nullptr && hash.HashFunc() == Hash::kSHA512) {
    return internal::Ed25519phVerifyMessage(publicKey_.Ed25519Bytes(), *message, *signature);
  }
  auto digest =
      ComputeDigestForVerifying(message, Hash::kSHA512, ed25519phSupportedHashFuncs, opts);
  if (!digest) return Fail(digest.error());
  // Read once the digest is settled, so a message error is reported ahead of a signature error, as
  // on the message route.
  auto sig = internal::ReadSignature(*signature);
  if (!sig) return Fail(sig.error());
  auto ok = internal::Ed25519phVerifyDigest(publicKey_.Ed25519Bytes(), digest->digest, *sig);
  if (!ok) return Fail(Errorf("failed to verify signature: {}", ok.error()));
  return {};
}

Result<std::shared_ptr<ED25519SignerVerifier>> ED25519phSignerVerifier::ToED25519SignerVerifier()
    const {
  return LoadED25519SignerVerifier(signer().private_key());
}

Result<std::shared_ptr<ED25519phSigner>> LoadED25519phSigner(const PrivateKey& priv) {
  if (priv.empty() || priv.family() != KeyFamily::kEd25519) {
    return Fail(Error::New("invalid ED25519 private key specified"));
  }
  // A key not in its 64-byte form cannot sign; refused here rather than at
  // the first signature.
  if (priv.ed25519_size() != 64) return Fail(Error::New("invalid size for ED25519 key"));
  // The public half is hashed into the challenge while S comes from the seed, so a mismatched pair
  // would make signatures that its own public key refuses.
  if (!priv.valid()) return Fail(Error::New("invalid ED25519 private key specified"));
  return std::make_shared<ED25519phSigner>(priv);
}

Result<std::shared_ptr<ED25519phVerifier>> LoadED25519phVerifier(const signature::PublicKey& pub) {
  if (pub.empty() || pub.family() != KeyFamily::kEd25519) {
    return Fail(Error::New("invalid ED25519 public key specified"));
  }
  return std::make_shared<ED25519phVerifier>(pub);
}

Result<std::shared_ptr<ED25519phSignerVerifier>> LoadED25519phSignerVerifier(
    const PrivateKey& priv) {
  // `priv.Public()` sits inside the lambda, so it is evaluated after the signer's checks on `priv`
  // have run.
  return MakeSignerVerifierPair<ED25519phSignerVerifier>(
      LoadED25519phSigner(priv), [&] { return LoadED25519phVerifier(priv.Public()); });
}

}  // namespace varnel::signature

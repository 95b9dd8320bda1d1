/*
 * Signs and verifies whole messages with OpenSSL's one-shot Ed25519 calls. Sign wraps its string
 * in a reader and joins the SignMessage path, so both give the same signature for the same bytes.
 * Key checks live in the Load functions; the constructors accept whatever they are given.
 */
#include "signing/pkg/signature/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "internal/openssl/error.h"
#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/evp_util.h"

namespace varnel::signature {

Result<signature::PublicKey> ED25519Signer::PublicKey(const PublicKeyOptions&) const {
  return priv_.Public();
}

Result<std::string> ED25519Signer::Sign(Reader*, const std::string* digest,
                                        const SignerOpts*) const {
  if (digest == nullptr) return Fail(Error::New("message must not be nil"));
  StringReader message(*digest);
  return SignMessage(&message, {});
}

Result<std::string> ED25519Signer::SignMessage(Reader* message, const SignOptions&) const {
  // Hash::kNone makes the "digest" the message bytes themselves, which Ed25519 needs because it
  // does its own hashing.
  auto bytes = ComputeDigestForSigning(message, Hash::kNone, ed25519SupportedHashFuncs, {});
  if (!bytes) return Fail(bytes.error());
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  size_t len = sig.size();
  // The digest arguments stay null because OpenSSL accepts no separate digest for Ed25519. len
  // goes in as the buffer's capacity, 64, and comes back as the length written.
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, priv_.evp(),
                                    nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     internal::Bytes(bytes->digest), bytes->digest.size()) != 1) {
    return Fail(Errorf("signing: {}", openssl::TakeReason("signature failed")));
  }
  sig.resize(len);
  return sig;
}

Result<signature::PublicKey> ED25519Verifier::PublicKey(const PublicKeyOptions&) const {
  return publicKey_;
}

Status ED25519Verifier::VerifySignature(Reader* signature, Reader* message,
                                        const VerifyOptions&) const {
  auto in = internal::ReadSignedDigest(signature, message, Hash::kNone, ed25519SupportedHashFuncs,
                                       {});
  if (!in) return Fail(in.error());
  const std::string& sig = in->signature;
  const std::string& bytes = in->digest.digest;
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors, so
  // only exactly 1 counts as success.
  bool ok = ctx &&
            EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr,
                                    publicKey_.evp(), nullptr) == 1 &&
            EVP_DigestVerify(ctx.get(), internal::Bytes(sig), sig.size(), internal::Bytes(bytes),
                             bytes.size()) == 1;
  // Failed checks can leave entries in the thread's OpenSSL error queue, which must not leak into
  // the next error that is reported.
  ERR_clear_error();
  if (!ok) return Fail(Error::New("failed to verify signature"));
  return {};
}

Result<std::shared_ptr<ED25519Signer>> LoadED25519Signer(const PrivateKey& priv) {
  if (priv.empty() || priv.family() != KeyFamily::kEd25519) {
    return Fail(Error::New("invalid ED25519 private key specified"));
  }
  // Size is tested before valid() so that a key of the wrong length gets its own message.
  if (priv.ed25519_size() != 64) return Fail(Error::New("invalid size for ED25519 key"));
  if (!priv.valid()) return Fail(Error::New("invalid ED25519 private key specified"));
  return std::make_shared<ED25519Signer>(priv);
}

Result<std::shared_ptr<ED25519Verifier>> LoadED25519Verifier(const signature::PublicKey& pub) {
  if (pub.empty() || pub.family() != KeyFamily::kEd25519) {
    return Fail(Error::New("invalid ED25519 public key specified"));
  }
  return std::make_shared<ED25519Verifier>(pub);
}

Result<std::shared_ptr<ED25519SignerVerifier>> LoadED25519SignerVerifier(const PrivateKey& priv) {
  // The lambda delays priv.Public() until the pair builder asks for the verifier, after
  // LoadED25519Signer has already examined priv.
  return MakeSignerVerifierPair<ED25519SignerVerifier>(
      LoadED25519Signer(priv), [&] { return LoadED25519Verifier(priv.Public()); });
}

}  // namespace varnel::signature

/*
 * Signs and verifies RSA PKCS #1 v1.5 signatures through OpenSSL. A message, or a digest supplied
 * in the options, is first turned into a digest together with the hash that made it, and that pair
 * drives the key operation. The Load functions check key and hash before they build a record; the
 * constructors do not, so a record built directly skips those checks.
 */
#include "signing/pkg/signature/rsa_pkcs1v15.h"

#include <openssl/rsa.h>

#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/evp_util.h"
#include "signing/pkg/signature/generic_sign.h"

namespace varnel::signature {
namespace {

// The callback captures the hash by value, so it stays valid after this function returns.
internal::CtxSetup Pkcs1(Hash hash) {
  return [hash](EVP_PKEY_CTX* ctx) {
    // Setting the digest makes OpenSSL wrap the hash in a DigestInfo naming its algorithm; without
    // it the bare digest would be padded and signed. A failed step short-circuits the rest and
    // makes the callback return false.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx, MessageDigest(hash)) == 1;
  };
}

}  // namespace

Result<signature::PublicKey> RSAPKCS1v15Signer::PublicKey(const PublicKeyOptions&) const {
  return priv_.Public();
}

Result<std::string> RSAPKCS1v15Signer::Sign(Reader* rand, const std::string* digest,
                                            const SignerOpts* opts) const {
  return internal::SignDigestThroughMessage(*this, rand, digest, opts);
}

Result<std::string> RSAPKCS1v15Signer::SignMessage(Reader* message,
                                                   const SignOptions& opts) const {
  auto digest = ComputeDigestForSigning(message, hashFunc_, rsaSupportedHashFuncs, opts);
  if (!digest) return Fail(digest.error());
  // Uses the hash returned with the digest, not hashFunc_, so that the DigestInfo names the
  // algorithm the digest was really made with.
  return internal::SignDigest(priv_.evp(), digest->digest, Pkcs1(digest->hash));
}

Result<signature::PublicKey> RSAPKCS1v15Verifier::PublicKey(const PublicKeyOptions&) const {
  return publicKey_;
}

Status RSAPKCS1v15Verifier::VerifySignature(Reader* signature, Reader* message,
                                            const VerifyOptions& opts) const {
  // Checked against the verification hash list, whereas the loader below checks the signing list;
  // a loaded verifier's own hash therefore comes from the signing list.
  auto in = internal::ReadSignedDigest(signature, message, hashFunc_, rsaSupportedVerifyHashFuncs,
                                       opts);
  if (!in) return Fail(in.error());
  if (!internal::VerifyDigest(publicKey_.evp(), in->signature, in->digest.digest,
                              Pkcs1(in->digest.hash))) {
    return Fail(Error::New("rsa: verification error"));
  }
  return {};
}

Result<std::shared_ptr<RSAPKCS1v15Signer>> LoadRSAPKCS1v15Signer(const PrivateKey& priv,
                                                                 Hash hash) {
  // Emptiness is tested first, so family() is not asked of an empty key.
  if (priv.empty() || priv.family() != KeyFamily::kRSA) {
    return Fail(Error::New("invalid RSA private key specified"));
  }
  if (!isSupportedAlg(hash, rsaSupportedHashFuncs)) {
    return Fail(Error::New("invalid hash function specified"));
  }
  return std::make_shared<RSAPKCS1v15Signer>(hash, priv);
}

Result<std::shared_ptr<RSAPKCS1v15Verifier>> LoadRSAPKCS1v15Verifier(
    const signature::PublicKey& pub, Hash hash) {
  if (pub.empty() || pub.family() != KeyFamily::kRSA) {
    return Fail(Error::New("invalid RSA public key specified"));
  }
  if (!isSupportedAlg(hash, rsaSupportedHashFuncs)) {
    return Fail(Error::New("invalid hash function specified"));
  }
  return std::make_shared<RSAPKCS1v15Verifier>(pub, hash);
}

Result<std::shared_ptr<RSAPKCS1v15SignerVerifier>> LoadRSAPKCS1v15SignerVerifier(
    const PrivateKey& priv, Hash hash) {
  // The signer load has already checked the key when the lambda runs, so priv.Public() is taken
  // from a non-empty RSA key. Capturing by reference works because the lambda is called before
  // this function returns.
  return MakeSignerVerifierPair<RSAPKCS1v15SignerVerifier>(
      LoadRSAPKCS1v15Signer(priv, hash),
      [&] { return LoadRSAPKCS1v15Verifier(priv.Public(), hash); });
}

}  // namespace varnel::signature

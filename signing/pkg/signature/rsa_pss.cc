/*
 * Signs and verifies RSA-PSS signatures, with the salt length chosen per call from the optional
 * parameters kept in the record. Signing computes the digest, then looks through the options for a
 * random source: a caller's own source takes a separate signing routine, otherwise OpenSSL signs
 * through the context set up by Pss. Verification uses the same setup but resolves an automatic
 * salt length differently. The loaders check key and hash, while the salt length is first
 * interpreted when a signature is made or checked.
 */
#include "signing/pkg/signature/rsa_pss.h"

#include <openssl/rsa.h>

#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/caller_rand.h"
#include "signing/pkg/signature/evp_util.h"
#include "signing/pkg/signature/generic_sign.h"

namespace varnel::signature {
namespace {

// The backend's salt length for a call. Parameters are derived per call
// from the record's, with their hash set to the hash used.
int SaltLength(const std::optional<PSSOptions>& pss, bool signing) {
  // Signing has to pick a length, while verifying can recover it. For a 2048-bit key with SHA-256
  // the largest salt is 256 - 32 - 2 = 222 bytes.
  int auto_salt = signing ? RSA_PSS_SALTLEN_MAX : RSA_PSS_SALTLEN_AUTO;
  if (!pss) return auto_salt;
  switch (pss->salt_length) {
    case PSSOptions::kSaltLengthAuto:
      return auto_salt;
    case PSSOptions::kSaltLengthEqualsHash:
      // The length follows the hash of the call, so SHA-256 gives 32 bytes, and verification then
      // accepts that length alone.
      return RSA_PSS_SALTLEN_DIGEST;
    default:
      // Passed to OpenSSL unchanged: 20 asks for a 20-byte salt when signing and requires exactly
      // 20 when verifying.
      return pss->salt_length;
  }
}

internal::CtxSetup Pss(Hash hash, int salt_length) {
  return [hash, salt_length](EVP_PKEY_CTX* ctx) {
    const EVP_MD* md = MessageDigest(hash);
    // The PSS padding must come first, because OpenSSL refuses the salt length and MGF1 settings
    // while another padding mode is active.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt_length) == 1;
  };
}

}  // namespace

Result<signature::PublicKey> RSAPSSSigner::PublicKey(const PublicKeyOptions&) const {
  return priv_.Public();
}

Result<std::string> RSAPSSSigner::Sign(Reader* rand, const std::string* digest,
                                       const SignerOpts* opts) const {
  return internal::SignDigestThroughMessage(*this, rand, digest, opts);
}

Result<std::string> RSAPSSSigner::SignMessage(Reader* message, const SignOptions& opts) const {
  auto digest = ComputeDigestForSigning(message, hashFunc_, rsaSupportedHashFuncs, opts);
  if (!digest) return Fail(digest.error());
  // Stays null unless an option sets it.
  std::shared_ptr<Reader> rand;
  for (const auto& o : opts) o->ApplyRand(rand);
  // The branch dereferences rand, so UsesBackendRandom has to answer true for a null reader. Both
  // signing paths take the same digest, hash and salt length, and a change to one must be made in
  // the other.
  if (!internal::UsesBackendRandom(rand.get())) {
    return internal::RsaPssSignWithRand(priv_.evp(), digest->digest, digest->hash,
                                        SaltLength(pssOpts_, true), *rand);
  }
  return internal::SignDigest(priv_.evp(), digest->digest,
                              Pss(digest->hash, SaltLength(pssOpts_, true)));
}

Result<signature::PublicKey> RSAPSSVerifier::PublicKey(const PublicKeyOptions&) const {
  return publicKey_;
}

Status RSAPSSVerifier::VerifySignature(Reader* signature, Reader* message,
                                       const VerifyOptions& opts) const {
  auto in = internal::ReadSignedDigest(signature, message, hashFunc_, rsaSupportedVerifyHashFuncs,
                                       opts);
  if (!in) return Fail(in.error());
  // Passing false selects recovery of the salt length where signing would pick the maximum; a
  // fixed length is enforced as given.
  if (!internal::VerifyDigest(publicKey_.evp(), in->signature, in->digest.digest,
                              Pss(in->digest.hash, SaltLength(pssOpts_, false)))) {
    return Fail(Error::New("rsa: verification error"));
  }
  return {};
}

Result<std::shared_ptr<RSAPSSSigner>> LoadRSAPSSSigner(const PrivateKey& priv, Hash hash,
                                                       std::optional<PSSOptions> pss) {
  if (priv.empty() || priv.family() != KeyFamily::kRSA) {
    return Fail(Error::New("invalid RSA private key specified"));
  }
  if (!isSupportedAlg(hash, rsaSupportedHashFuncs)) {
    return Fail(Error::New("invalid hash function specified"));
  }
  return std::make_shared<RSAPSSSigner>(hash, priv, pss);
}

Result<std::shared_ptr<RSAPSSVerifier>> LoadRSAPSSVerifier(const signature::PublicKey& pub,
                                                           Hash hash,
                                                           std::optional<PSSOptions> pss) {
  if (pub.empty() || pub.family() != KeyFamily::kRSA) {
    return Fail(Error::New("invalid RSA public key specified"));
  }
  if (!isSupportedAlg(hash, rsaSupportedHashFuncs)) {
    return Fail(Error::New("invalid hash function specified"));
  }
  return std::make_shared<RSAPSSVerifier>(pub, hash, pss);
}

Result<std::shared_ptr<RSAPSSSignerVerifier>> LoadRSAPSSSignerVerifier(
    const PrivateKey& priv, Hash hash, std::optional<PSSOptions> pss) {
  // Both halves get the same parameters, so a fixed salt length used for signing is also the one
  // verification demands.
  return MakeSignerVerifierPair<RSAPSSSignerVerifier>(
      LoadRSAPSSSigner(priv, hash, pss),
      [&] { return LoadRSAPSSVerifier(priv.Public(), hash, pss); });
}

}  // namespace varnel::signature

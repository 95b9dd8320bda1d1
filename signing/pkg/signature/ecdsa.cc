/*
 * Signs digests with ECDSA keys and verifies signatures in either of two encodings. The Load
 * functions check key family and hash before building an object; the constructors themselves
 * reject nothing. VerifySignature reads the signature and digest, requires the curve test made at
 * construction to have passed, then picks the encoding from the signature's shape. An r || s
 * signature is converted to DER first, so both forms end in the same VerifyDigest call.
 */
#include "signing/pkg/signature/ecdsa.h"

#include <openssl/ecdsa.h>
#include <openssl/err.h>

#include "internal/der/der.h"
#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/caller_rand.h"
#include "signing/pkg/signature/evp_util.h"
#include "signing/pkg/signature/generic_sign.h"

namespace varnel::signature {
namespace {

// One DER element of the given one-byte tag at the start of `in`: its
// contents, and `in` advanced past it. DER's minimal length forms are
// required.
bool ReadElement(std::string_view& in, unsigned char tag, std::string_view& contents) {
  if (in.empty() || static_cast<unsigned char>(in[0]) != tag) return false;
  auto element = ReadDer(in);
  if (!element) return false;
  contents = element->content;
  return true;
}

// Accepts only minimally encoded integers. A leading 00 is allowed only when the next byte has its
// top bit set: 00 80 (128) passes, while 00 7f fails because 7f alone says the same. The ff test
// is the mirror rule for negative values. The sign itself is not judged here.
bool ReadInteger(std::string_view& in) {
  std::string_view v;
  if (!ReadElement(in, 0x02, v) || v.empty()) return false;
  if (v.size() > 1) {
    auto b0 = static_cast<unsigned char>(v[0]), b1 = static_cast<unsigned char>(v[1]);
    if ((b0 == 0x00 && !(b1 & 0x80)) || (b0 == 0xff && (b1 & 0x80))) return false;
  }
  return true;
}

// Whether the bytes start with a SEQUENCE of two INTEGERs. Bytes after the
// two integers, inside or after the SEQUENCE, do not matter here: the
// verification that follows insists on the exact encoding, so such a
// signature is rejected as ASN.1 rather than re-read as r || s.
bool LooksLikeDERSignature(std::string_view sig) {
  std::string_view seq;
  return ReadElement(sig, 0x30, seq) && ReadInteger(seq) && ReadInteger(seq);
}

// r || s (each half big-endian) as the DER form the backend verifies.
Result<std::string> P1363ToDER(const std::string& sig) {
  // The caller has already ensured a nonempty, even size of at most 132, so the halves are equal
  // and the casts to int cannot overflow. A 64-byte signature splits into two 32-byte numbers.
  size_t half = sig.size() / 2;
  openssl::BignumPtr r(BN_bin2bn(internal::Bytes(sig), static_cast<int>(half), nullptr));
  openssl::BignumPtr s(BN_bin2bn(internal::Bytes(sig) + half, static_cast<int>(half), nullptr));
  openssl::EcdsaSigPtr es(ECDSA_SIG_new());
  // On success ECDSA_SIG_set0 takes ownership of r and s, so the smart pointers must release them
  // afterwards or they would be freed twice. On failure they still own the numbers.
  if (!r || !s || !es || ECDSA_SIG_set0(es.get(), r.get(), s.get()) != 1) {
    return Fail(Error::New("ecdsa: out of memory"));
  }
  (void)r.release();
  (void)s.release();
  auto der = openssl::I2d(i2d_ECDSA_SIG, es.get());
  if (!der) return Fail(Error::New("ecdsa: encoding signature failed"));
  return std::move(*der);
}

bool PointOnCurve(const signature::PublicKey& key) {
  openssl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.evp(), nullptr));
  bool ok = ctx && EVP_PKEY_public_check_quick(ctx.get()) == 1;
  // A failed check can leave entries in the thread's OpenSSL error queue; clearing them keeps a
  // later, unrelated error report from picking them up.
  ERR_clear_error();
  return ok;
}

}  // namespace

Result<signature::PublicKey> ECDSASigner::PublicKey(const PublicKeyOptions&) const {
  return priv_.Public();
}

Result<std::string> ECDSASigner::Sign(Reader* rand, const std::string* digest,
                                      const SignerOpts* opts) const {
  return internal::SignDigestThroughMessage(*this, rand, digest, opts);
}

Result<std::string> ECDSASigner::SignMessage(Reader* message, const SignOptions& opts) const {
  auto digest = ComputeDigestForSigning(message, hashFunc_, ecdsaSupportedHashFuncs, opts);
  if (!digest) return Fail(digest.error());
  std::shared_ptr<Reader> rand;
  for (const auto& o : opts) o->ApplyRand(rand);
  // A null reader, meaning no option supplied one, has to count as backend random here, because
  // the branch dereferences rand.
  if (!internal::UsesBackendRandom(rand.get())) {
    return internal::EcdsaSignWithRand(priv_.evp(), digest->digest, *rand);
  }
  return internal::SignDigest(priv_.evp(), digest->digest, nullptr);
}

ECDSAVerifier::ECDSAVerifier(signature::PublicKey pub, Hash hash)
    : publicKey_(std::move(pub)), hashFunc_(hash) {
  // This tests publicKey_, since pub has been moved from by now. An empty key leaves the flag
  // false, and VerifySignature reports that case with its own message.
  point_on_curve_ = !publicKey_.empty() && PointOnCurve(publicKey_);
}

Result<signature::PublicKey> ECDSAVerifier::PublicKey(const PublicKeyOptions&) const {
  return publicKey_;
}

Status ECDSAVerifier::VerifySignature(Reader* signature, Reader* message,
                                      const VerifyOptions& opts) const {
  if (publicKey_.empty()) return Fail(Error::New("no public key set for ECDSAVerifier"));
  // Reading comes before the curve test, so a stream or digest error is reported even when the key
  // is also bad.
  auto in = internal::ReadSignedDigest(signature, message, hashFunc_,
                                       ecdsaSupportedVerifyHashFuncs, opts);
  if (!in) return Fail(in.error());
  const std::string& sig = in->signature;
  const std::string& digest = in->digest.digest;
  if (!point_on_curve_) {
    return Fail(Errorf("invalid ECDSA public key for {}", CurveName(publicKey_.curve())));
  }
  // The choice of encoding is final: a signature that looks like DER but fails is not tried again
  // as r || s.
  if (LooksLikeDERSignature(sig)) {
    if (!internal::VerifyDigest(publicKey_.evp(), sig, digest, nullptr)) {
      return Fail(Error::New("invalid signature when validating ASN.1 encoded signature"));
    }
    return {};
  }
  // The limit of 132 is two 66-byte halves, the size needed for P-521, since 521 bits round up to
  // 66 bytes.
  if (sig.empty() || sig.size() % 2 != 0 || sig.size() > 132) {
    return Fail(Error::New("ecdsa: Invalid IEEE_P1363 encoded bytes"));
  }
  auto der = P1363ToDER(sig);
  if (!der) return Fail(der.error());
  if (!internal::VerifyDigest(publicKey_.evp(), *der, digest, nullptr)) {
    return Fail(Error::New("invalid signature when validating IEEE_P1363 encoded signature"));
  }
  return {};
}

Result<std::shared_ptr<ECDSASigner>> LoadECDSASigner(const PrivateKey& priv, Hash hash) {
  if (priv.empty() || priv.family() != KeyFamily::kECDSA) {
    return Fail(Error::New("invalid ECDSA private key specified"));
  }
  if (!isSupportedAlg(hash, ecdsaSupportedHashFuncs)) {
    return Fail(Error::New("invalid hash function specified"));
  }
  return std::make_shared<ECDSASigner>(hash, priv);
}

Result<std::shared_ptr<ECDSAVerifier>> LoadECDSAVerifier(const signature::PublicKey& pub,
                                                         Hash hash) {
  if (pub.empty() || pub.family() != KeyFamily::kECDSA) {
    return Fail(Error::New("invalid ECDSA public key specified"));
  }
  // The configured hash must be in the signing list, although VerifySignature itself works with
  // ecdsaSupportedVerifyHashFuncs.
  if (!isSupportedAlg(hash, ecdsaSupportedHashFuncs)) {
    return Fail(Error::New("invalid hash function specified"));
  }
  return std::make_shared<ECDSAVerifier>(pub, hash);
}

Result<std::shared_ptr<ECDSASignerVerifier>> LoadECDSASignerVerifier(const PrivateKey& priv,
                                                                     Hash hash) {
  // The verifier load is passed as a callable, so priv.Public() is not evaluated while the
  // arguments are built, when priv may still prove empty or of the wrong family.
  return MakeSignerVerifierPair<ECDSASignerVerifier>(
      LoadECDSASigner(priv, hash), [&] { return LoadECDSAVerifier(priv.Public(), hash); });
}

}  // namespace varnel::signature

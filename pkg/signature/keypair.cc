/*
 * Wraps a SignerVerifier as a key pair with a key hint, a key type name and a signing algorithm,
 * all worked out once in New. The signing methods then take the hash from that stored algorithm,
 * so the digest and the signature always refer to the same one.
 */
#include "pkg/signature/keypair.h"


#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::signature {

Result<SignerVerifierKeypair> SignerVerifierKeypair::New(std::shared_ptr<const SignerVerifier> sv,
                                                         const LoadOptions& opts) {
  auto pub = sv->PublicKey({});
  if (!pub) return Fail(Errorf("getting public key: {}", pub.error()));
  auto der = MarshalPublicKeyToDER(*pub);
  if (!der) return Fail(Errorf("marshalling public key: {}", der.error()));
  // The hint depends only on the public key: the 32-byte SHA-256 of its DER form becomes 44 base64
  // characters.
  std::string hint = Base64Encode(Digest(Hash::kSHA256, *der));

  std::string key_alg;
  switch (pub->family()) {
    case KeyFamily::kEd25519:
      key_alg = "ED25519";
      break;
    case KeyFamily::kRSA:
      key_alg = "RSA";
      break;
    case KeyFamily::kECDSA:
      key_alg = "ECDSA";
      break;
    default:
      return Fail(Error::New("unsupported key type"));
  }

  LoadOptions load_opts = opts;
  // The default applies only when the caller passes no options; a caller who passes some must
  // include the Ed25519ph choice if it matters.
  if (load_opts.empty()) load_opts.push_back(WithED25519ph(true));
  auto row = GetDefaultAlgorithmDetails(*pub, load_opts);
  if (!row) return Fail(Errorf("getting default algorithm details: {}", row.error()));
  return SignerVerifierKeypair(std::move(sv), std::move(hint), std::move(key_alg),
                               std::move(*row));
}

PublicKey SignerVerifierKeypair::GetPublicKey() const {
  auto pub = sv_->PublicKey({});
  // This signature cannot carry an error, so a failure yields a default-constructed key.
  // GetPublicKeyPem reports it instead.
  return pub ? *pub : PublicKey();
}

Result<std::string> SignerVerifierKeypair::GetPublicKeyPem() const {
  auto pub = sv_->PublicKey({});
  if (!pub) return Fail(pub.error());
  return MarshalPublicKeyToPEM(*pub);
}

Result<std::pair<std::string, std::string>> SignerVerifierKeypair::SignData(
    const Context& ctx, const std::string& data) const {
  const Hash hash = sigAlg_.GetHashType();
  if (hash == Hash::kNone) {
    return Fail(Error::New("signing algorithm has no hash function: no digest to sign"));
  }
  StringReader for_digest(data);
  auto digest = hashMessage(&for_digest, hash);
  if (!digest) return Fail(digest.error());
  // Hashing has read the first reader to its end, so the signer gets a fresh one over the same
  // data.
  StringReader message(data);
  auto sig = sv_->SignMessage(&message, {WithContext(ctx), WithDigest(*digest)});
  if (!sig) return Fail(sig.error());
  return std::pair{std::move(*sig), std::move(*digest)};
}

Result<std::string> SignerVerifierKeypair::SignDigest(const Context& ctx,
                                                      const std::string& digest) const {
  const Hash hash = sigAlg_.GetHashType();
  if (hash == Hash::kNone) {
    return Fail(Error::New("signing algorithm has no hash function: no digest to sign"));
  }
  // The length is the only check possible on a bare digest: SHA-256, for example, requires 32
  // bytes.
  if (digest.size() != HashSize(hash)) {
    return Fail(Errorf("digest of {} bytes does not fit {}", digest.size(), HashName(hash)));
  }
  // There is no message to read here, so the signer has to work from the digest option alone.
  return sv_->SignMessage(nullptr, {WithContext(ctx), WithDigest(digest)});
}

}  // namespace varnel::signature

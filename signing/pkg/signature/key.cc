/*
 * Wraps OpenSSL key objects in shared, immutable key values. Both Adopt functions take ownership,
 * then work out the family once and store it, so later calls read plain fields. Raw Ed25519 bytes
 * are checked first and then go through the same Adopt functions. A private key builds its public
 * half from a public-only copy, and takes its curve and size from that half.
 */
#include "signing/pkg/signature/key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>

#include "internal/openssl/owned.h"

namespace varnel::signature {
namespace {

std::shared_ptr<EVP_PKEY> Own(EVP_PKEY* pkey) {
  return std::shared_ptr<EVP_PKEY>(openssl::EvpPkeyPtr(pkey));
}

KeyFamily FamilyOf(const EVP_PKEY* pkey) {
  if (pkey == nullptr) return KeyFamily::kNone;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_RSA:
      return KeyFamily::kRSA;
    case EVP_PKEY_EC:
      return KeyFamily::kECDSA;
    case EVP_PKEY_ED25519:
      return KeyFamily::kEd25519;
    default:
      return KeyFamily::kUnsupported;
  }
}

Curve CurveOf(const EVP_PKEY* pkey) {
  if (FamilyOf(pkey) != KeyFamily::kECDSA) return Curve::kNone;
  std::array<char, 80> name{};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, name.data(),
                                     name.size(), &len) != 1) {
    return Curve::kOther;  // explicit curve parameters
  }
  // OpenSSL knows one curve by more than one name: prime256v1 is a short name and is found at
  // once, while P-256 is not and needs the NIST lookup. A known curve outside the four, such as
  // secp256k1, ends as kOther.
  int nid = OBJ_sn2nid(name.data());
  if (nid == NID_undef) nid = EC_curve_nist2nid(name.data());
  switch (nid) {
    case NID_secp224r1:
      return Curve::kP224;
    case NID_X9_62_prime256v1:
      return Curve::kP256;
    case NID_secp384r1:
      return Curve::kP384;
    case NID_secp521r1:
      return Curve::kP521;
    default:
      return Curve::kOther;
  }
}

// A key object holding only the public half of `pkey`, so that a public key
// handed out by a signer can never carry private material along.
EVP_PKEY* PublicOnly(EVP_PKEY* pkey) {
  // The SubjectPublicKeyInfo encoding has no place for private values, so decoding it again leaves
  // them behind. A null result becomes an empty public key in Adopt.
  auto der = openssl::I2d(i2d_PUBKEY, pkey);
  if (!der) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  // Decoding advances p, which is why it is a separate pointer into the DER bytes.
  return d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size()));
}

}  // namespace

std::string_view CurveName(Curve curve) {
  switch (curve) {
    case Curve::kP224:
      return "P-224";
    case Curve::kP256:
      return "P-256";
    case Curve::kP384:
      return "P-384";
    case Curve::kP521:
      return "P-521";
    default:
      return "unknown curve";
  }
}

PublicKey PublicKey::Adopt(EVP_PKEY* pkey) {
  PublicKey key;
  if (pkey == nullptr) return key;
  // A key of an unsupported family is kept too: it is not empty, and its family lets callers
  // refuse it.
  key.pkey_ = Own(pkey);
  key.family_ = FamilyOf(pkey);
  key.curve_ = CurveOf(pkey);
  return key;
}

Result<PublicKey> PublicKey::Ed25519FromBytes(std::string_view raw) {
  if (raw.size() != 32) return Fail(Error::New("invalid size for ED25519 public key"));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  if (pkey == nullptr) return Fail(Error::New("invalid ED25519 public key"));
  return Adopt(pkey);
}

int PublicKey::bits() const { return pkey_ ? EVP_PKEY_get_bits(pkey_.get()) : 0; }

int PublicKey::rsa_modulus_bytes() const {
  // For RSA the maximum signature size is exactly the modulus length.
  return family_ == KeyFamily::kRSA ? EVP_PKEY_get_size(pkey_.get()) : 0;
}

std::string PublicKey::Ed25519Bytes() const {
  if (family_ != KeyFamily::kEd25519) return {};
  std::string out(32, '\0');
  size_t len = out.size();
  // len goes in as the room available and comes out as the bytes written, so it is checked again
  // after the call.
  if (EVP_PKEY_get_raw_public_key(pkey_.get(), reinterpret_cast<unsigned char*>(out.data()),
                                  &len) != 1 ||
      len != 32) {
    return {};
  }
  return out;
}

bool PublicKey::Equal(const PublicKey& other) const {
  if (empty() || other.empty()) return empty() && other.empty();
  // OpenSSL gives 1 for equal, 0 for different and negative values for keys it cannot compare, so
  // only 1 counts.
  return EVP_PKEY_eq(pkey_.get(), other.pkey_.get()) == 1;
}

PrivateKey PrivateKey::Adopt(EVP_PKEY* pkey) {
  PrivateKey key;
  if (pkey == nullptr) return key;
  key.pkey_ = Own(pkey);
  key.family_ = FamilyOf(pkey);
  key.public_ = PublicKey::Adopt(PublicOnly(pkey));
  if (key.family_ == KeyFamily::kEd25519) key.ed25519_size_ = 64;
  return key;
}

PrivateKey PrivateKey::Ed25519FromBytes(std::string_view raw) {
  PrivateKey key;
  key.family_ = KeyFamily::kEd25519;
  key.ed25519_size_ = raw.size();
  // Each early return leaves family and size set but no backend key: a 63-byte input reports size
  // 63, is not empty() and is not valid().
  if (raw.size() != 64) return key;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  openssl::EvpPkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes, 32));
  if (pkey == nullptr) return key;
  std::array<unsigned char, 32> derived{};
  size_t len = derived.size();
  // Signing with a public half that does not belong to the seed would let
  // two signatures over one message reveal the key, so such a pair is
  // refused rather than trusted.
  if (EVP_PKEY_get_raw_public_key(pkey.get(), derived.data(), &len) != 1 || len != 32 ||
      CRYPTO_memcmp(derived.data(), bytes + 32, 32) != 0) {
    return key;
  }
  // release() hands over the only ownership; keeping it here as well would free the key twice.
  return Adopt(pkey.release());
}

bool PrivateKey::CanSign() const {
  return pkey_ != nullptr && EVP_PKEY_can_sign(pkey_.get()) == 1;
}

}  // namespace varnel::signature

#include "signing/pkg/cryptoutils/public_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "internal/der/der.h"
#include "internal/encoding/encoding.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {
namespace {

using signature::Curve;
using signature::KeyFamily;
using signature::PublicKey;

// Only the key kinds the system signs and verifies with are accepted.
Status CheckSupported(const PublicKey& key) {
  switch (key.family()) {
    case KeyFamily::kRSA:
    case KeyFamily::kEd25519:
      return {};
    case KeyFamily::kECDSA:
      if (key.curve() == Curve::kOther) return Fail(Error::New("x509: unsupported elliptic curve"));
      return {};
    default:
      return Fail(Error::New("x509: unknown public key algorithm"));
  }
}

}  // namespace

Result<PublicKey> ParsePKIXPublicKey(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (pkey == nullptr) {
    ERR_clear_error();
    return Fail(Error::New("x509: malformed public key"));
  }
  PublicKey key = PublicKey::Adopt(pkey);
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(Error::New("x509: trailing data after ASN.1 of public-key"));
  }
  if (auto ok = CheckSupported(key); !ok) return Fail(ok.error());
  return key;
}

Result<PublicKey> ParsePKCS1PublicKey(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  if (pkey == nullptr) {
    ERR_clear_error();
    return Fail(Error::New("x509: malformed PKCS#1 public key"));
  }
  PublicKey key = PublicKey::Adopt(pkey);
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(Error::New("x509: trailing data after PKCS#1 public key"));
  }
  return key;
}

Result<PublicKey> UnmarshalPEMToPublicKey(std::string_view pem) {
  auto block = DecodePem(pem);
  if (!block) return Fail(Error::New("PEM decoding failed"));
  if (block->type == "PUBLIC KEY") return ParsePKIXPublicKey(block->bytes);
  if (block->type == "RSA PUBLIC KEY") return ParsePKCS1PublicKey(block->bytes);
  return Fail(Errorf("unknown Public key PEM file type: {}. Are you passing the correct public key?",
                     block->type));
}

Result<std::string> MarshalPublicKeyToDER(const PublicKey& key) {
  if (key.empty()) return Fail(Error::New("empty key"));
  if (auto ok = CheckSupported(key); !ok) {
    return Fail(Error::New("x509: unsupported public key type"));
  }
  auto der = openssl::I2d(i2d_PUBKEY, key.evp());
  if (!der) return Fail(openssl::OpensslError("x509: encoding public key"));
  return std::move(*der);
}

Result<std::string> MarshalPublicKeyToPEM(const PublicKey& key) {
  auto der = MarshalPublicKeyToDER(key);
  if (!der) return Fail(der.error());
  return EncodePem("PUBLIC KEY", *der);
}

Result<std::string> SKID(const PublicKey& key) {
  auto der = MarshalPublicKeyToDER(key);
  if (!der) return Fail(der.error());
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
  //                                     subjectPublicKey BIT STRING }
  std::string_view in = *der;
  auto spki = ReadDer(in);
  if (!spki) return Fail(spki.error());
  std::string_view inner = spki->content;
  auto algorithm = ReadDer(inner);
  if (!algorithm) return Fail(algorithm.error());
  auto bits = ReadDer(inner);
  if (!bits) return Fail(bits.error());
  if (bits->cls != DerClass::kUniversal || bits->tag != 3 || bits->content.empty()) {
    return Fail(Error::New("asn1: structure error: tags don't match"));
  }
  std::string_view key_bits = bits->content.substr(1);  // the unused-bits octet
  return signature::Digest(signature::Hash::kSHA1, key_bits);
}

Status EqualKeys(const PublicKey& first, const PublicKey& second) {
  std::string kind;
  bool equal = false;
  switch (first.family()) {
    case KeyFamily::kRSA:
      kind = "rsa";
      equal = second.family() == KeyFamily::kRSA && first.Equal(second);
      break;
    case KeyFamily::kECDSA:
      kind = "ecdsa";
      equal = second.family() == KeyFamily::kECDSA && first.curve() == second.curve() &&
              first.Equal(second);
      break;
    case KeyFamily::kEd25519: {
      kind = "ed25519";
      if (second.family() == KeyFamily::kEd25519) {
        std::string a = first.Ed25519Bytes();
        std::string b = second.Ed25519Bytes();
        equal = a.size() == 32 && b.size() == 32 && CRYPTO_memcmp(a.data(), b.data(), 32) == 0;
      }
      break;
    }
    default:
      return Fail(Error::New("unsupported key type"));
  }
  if (equal) return {};
  std::string sentence = kind + " public keys are not equal";
  auto skid1 = SKID(first);
  auto skid2 = SKID(second);
  if (skid1 && skid2) {
    return Fail(Error::New(sentence + " (" + HexEncode(*skid1) + ", " + HexEncode(*skid2) + ")"));
  }
  return Fail(Error::New(std::move(sentence)));
}

}  // namespace varnel

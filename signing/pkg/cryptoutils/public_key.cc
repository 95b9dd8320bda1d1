#include "signing/pkg/cryptoutils/public_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/core_names.h>

#include <array>
#include <optional>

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

// The SubjectPublicKeyInfo of each common key as the standard DER writer
// lays it out: a fixed head, then the key's bytes (an uncompressed point,
// or Ed25519's 32 bytes). OpenSSL 3.0 reads and writes these through its
// generic decoder and encoder machinery, which looks algorithms up under a
// process-wide lock on every call; verifying many signatures in parallel
// then serialises on that lock. A key in exactly one of these layouts is
// read and written directly; every other layout (compressed points,
// explicit curve parameters, RSA, trailing data) takes OpenSSL's general
// path, so the results, errors included, are the same either way.
struct SpkiLayout {
  std::string_view algorithm;   // the algorithm's OBJECT IDENTIFIER, DER
  std::string_view parameters;  // the named curve's, DER; empty for Ed25519
  size_t key_size;
  const char* group;  // null for Ed25519
  Curve curve;
};

constexpr std::string_view operator""_der(const char* bytes, size_t size) {
  return std::string_view(bytes, size);
}

constexpr std::string_view kEcPublicKey = "\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"_der;
constexpr SpkiLayout kSpkiLayouts[] = {
    {kEcPublicKey, "\x06\x05\x2b\x81\x04\x00\x21"_der, 57, "P-224", Curve::kP224},
    {kEcPublicKey, "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"_der, 65, "P-256", Curve::kP256},
    {kEcPublicKey, "\x06\x05\x2b\x81\x04\x00\x22"_der, 97, "P-384", Curve::kP384},
    {kEcPublicKey, "\x06\x05\x2b\x81\x04\x00\x23"_der, 133, "P-521", Curve::kP521},
    {"\x06\x03\x2b\x65\x70"_der, ""_der, 32, nullptr, Curve::kNone},
};
constexpr size_t kLayouts = sizeof(kSpkiLayouts) / sizeof(kSpkiLayouts[0]);

// A DER tag and the length of `size` content octets (all below 256 here).
std::string DerHeader(char tag, size_t size) {
  std::string out(1, tag);
  if (size >= 0x80) out += '\x81';
  out += static_cast<char>(size);
  return out;
}

// Everything of a layout's SubjectPublicKeyInfo before the key's bytes.
const std::array<std::string, kLayouts>& SpkiHeads() {
  static const std::array<std::string, kLayouts> heads = [] {
    std::array<std::string, kLayouts> out;
    for (size_t i = 0; i < kLayouts; ++i) {
      const SpkiLayout& l = kSpkiLayouts[i];
      std::string alg = DerHeader('\x30', l.algorithm.size() + l.parameters.size());
      alg.append(l.algorithm).append(l.parameters);
      std::string bits = DerHeader('\x03', l.key_size + 1) + '\0';
      out[i] = DerHeader('\x30', alg.size() + bits.size() + l.key_size) + alg + bits;
    }
    return out;
  }();
  return heads;
}

// The key `der` holds when it is in one of the layouts above, else empty.
PublicKey ReadCommonSpki(std::string_view der) {
  for (size_t i = 0; i < kLayouts; ++i) {
    const SpkiLayout& layout = kSpkiLayouts[i];
    const std::string& head = SpkiHeads()[i];
    if (der.size() != head.size() + layout.key_size || !der.starts_with(head)) continue;
    std::string_view key = der.substr(head.size());
    if (layout.group == nullptr) {
      auto ed = PublicKey::Ed25519FromBytes(key);
      return ed ? *ed : PublicKey();
    }
    if (key.front() != '\x04') return PublicKey();
    return PublicKey::Adopt(openssl::EcPublicKeyFromPoint(layout.group, key).release());
  }
  return PublicKey();
}

// The DER of `key` when it has one of the layouts above, else nullopt.
std::optional<std::string> WriteCommonSpki(const PublicKey& key) {
  std::string body;
  Curve curve = Curve::kNone;
  if (key.family() == KeyFamily::kEd25519) {
    body = key.Ed25519Bytes();
  } else if (key.family() == KeyFamily::kECDSA) {
    // The point as OpenSSL would write it: a named curve, and the form the
    // key was read in (the encoded-key parameter is always uncompressed).
    auto param_is = [&key](const char* name, std::string_view want) {
      char value[32];
      if (EVP_PKEY_get_utf8_string_param(key.evp(), name, value, sizeof(value), nullptr) != 1) {
        ERR_clear_error();
        return false;
      }
      return std::string_view(value) == want;
    };
    if (!param_is(OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_GROUP) ||
        !param_is(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                  OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED)) {
      return std::nullopt;
    }
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key.evp(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                        &len) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    body.resize(len);
    if (EVP_PKEY_get_octet_string_param(key.evp(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        reinterpret_cast<unsigned char*>(body.data()), len,
                                        &len) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    body.resize(len);
    if (body.empty() || body.front() != '\x04') return std::nullopt;
    curve = key.curve();
  } else {
    return std::nullopt;
  }
  for (size_t i = 0; i < kLayouts; ++i) {
    const SpkiLayout& layout = kSpkiLayouts[i];
    if (layout.curve == curve && layout.key_size == body.size()) return SpkiHeads()[i] + body;
  }
  return std::nullopt;
}

}  // namespace

Result<PublicKey> ParsePKIXPublicKey(std::string_view der) {
  if (PublicKey common = ReadCommonSpki(der); !common.empty()) return common;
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
  if (auto common = WriteCommonSpki(key)) return std::move(*common);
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

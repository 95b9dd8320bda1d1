#include "pkg/varnel/keys/key_file.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "internal/base/strings.h"
#include "internal/io/file.h"
#include "internal/openssl/owned.h"
#include "pkg/varnel/keys/key_generation.h"
#include "signing/pkg/cryptoutils/key_policy.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/cryptoutils/secret_envelope.h"
#include "signing/pkg/signature/algorithm_registry.h"

namespace varnel {
namespace {

using signature::Curve;
using signature::KeyFamily;
using signature::PrivateKey;

// Wipes a PEM block's decoded bytes (key material) when it goes away.
struct WipedBlock {
  std::optional<PemBlock> block;
  ~WipedBlock() {
    if (block) OPENSSL_cleanse(block->bytes.data(), block->bytes.size());
  }
};

Result<SecretBytes> MarshalPKCS8(const PrivateKey& key) {
  if (!key.valid()) return Fail(Error::New("x509: unknown key type while marshaling PKCS#8"));
  openssl::Pkcs8PrivKeyInfoPtr p8(EVP_PKEY2PKCS8(key.evp()));
  if (p8 == nullptr) {
    ERR_clear_error();
    return Fail(Error::New("x509: unknown key type while marshaling PKCS#8"));
  }
  auto der = openssl::I2d(i2d_PKCS8_PRIV_KEY_INFO, p8.get());
  if (!der) {
    ERR_clear_error();
    return Fail(Error::New("x509: failed to marshal private key"));
  }
  return SecretBytes::Take(*der);  // wipes the encoding's one other copy
}

// The whole of `der` as one key of the given structure.
Result<PrivateKey> ParseTyped(int type, std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* pkey = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
  ERR_clear_error();
  if (pkey == nullptr) return Fail(Error::New("malformed private key"));
  PrivateKey key = PrivateKey::Adopt(pkey);
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(Error::New("trailing data after private key"));
  }
  return key;
}

// PKCS#8; keys of families we do not use come back as they are, for the
// caller to refuse by name.
Result<PrivateKey> ParsePKCS8(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::Pkcs8PrivKeyInfoPtr p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (p8 == nullptr) {
    ERR_clear_error();
    return Fail(Error::New("x509: malformed PKCS#8 private key"));
  }
  bool trailing = p != reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  EVP_PKEY* pkey = EVP_PKCS82PKEY(p8.get());
  p8.reset();
  ERR_clear_error();
  if (pkey == nullptr) return Fail(Error::New("x509: failed to parse private key"));
  PrivateKey key = PrivateKey::Adopt(pkey);
  if (trailing) return Fail(Error::New("x509: trailing data after PKCS#8 private key"));
  if (key.family() == KeyFamily::kECDSA && key.curve() == Curve::kOther) {
    return Fail(Error::New("x509: unsupported elliptic curve"));
  }
  return key;
}

Result<KeysBytes> EncryptKeyPair(const PrivateKey& key, const PassFunc& pf) {
  auto der = MarshalPKCS8(key);
  if (!der) return Fail(Errorf("x509 encoding private key: {}", der.error()));

  SecretBytes password;
  if (pf) {
    auto given = pf(true);
    if (!given) return Fail(given.error());
    password = std::move(*given);
  }

  auto envelope = EncryptSecret(der->view(), password);
  if (!envelope) return Fail(envelope.error());

  std::string private_pem = EncodePem(kEncryptedKeyPemType, *envelope);
  auto public_pem = MarshalPublicKeyToPEM(key.Public());
  if (!public_pem) return Fail(public_pem.error());
  return KeysBytes(std::move(private_pem), std::move(*public_pem), std::move(password));
}

}  // namespace

Result<KeysBytes> GenerateKeyPair(const PassFunc& pf) {
  auto key = GeneratePrivateKeyWithAlgorithm();
  if (!key) return Fail(key.error());
  return EncryptKeyPair(*key, pf);
}

Result<KeysBytes> ImportKeyPair(const std::string& path, const PassFunc& pf) {
  auto data = ReadFile(CleanPath(path));
  if (!data) return Fail(data.error());
  WipedBlock wiped{DecodePem(*data)};
  OPENSSL_cleanse(data->data(), data->size());
  if (!wiped.block) return Fail(Error::New("invalid pem block"));
  const PemBlock& block = *wiped.block;

  PrivateKey key;
  if (block.type == "RSA PRIVATE KEY") {
    auto parsed = ParseTyped(EVP_PKEY_RSA, block.bytes);
    if (!parsed) return Fail(Errorf("error parsing rsa private key: {}", parsed.error()));
    if (auto ok = ValidatePubKey(parsed->Public()); !ok) {
      return Fail(Errorf("error validating rsa key: {}", ok.error()));
    }
    key = *parsed;
  } else if (block.type == "EC PRIVATE KEY") {
    auto parsed = ParseTyped(EVP_PKEY_EC, block.bytes);
    // Curves outside the four NIST ones are not keys we can use.
    if (!parsed || parsed->curve() == Curve::kOther) {
      return Fail(Error::New("error parsing ecdsa private key"));
    }
    if (auto ok = ValidatePubKey(parsed->Public()); !ok) {
      return Fail(Errorf("error validating ecdsa key: {}", ok.error()));
    }
    key = *parsed;
  } else if (block.type == "PRIVATE KEY") {
    auto parsed = ParsePKCS8(block.bytes);
    if (!parsed) return Fail(Error::New("error parsing pkcs #8 private key"));
    switch (parsed->family()) {
      case KeyFamily::kECDSA:
        if (auto ok = ValidatePubKey(parsed->Public()); !ok) {
          return Fail(Errorf("error validating ecdsa key: {}", ok.error()));
        }
        break;
      case KeyFamily::kRSA:
        if (auto ok = ValidatePubKey(parsed->Public()); !ok) {
          return Fail(Errorf("error validating rsa key: {}", ok.error()));
        }
        break;
      case KeyFamily::kEd25519:
        if (auto ok = ValidatePubKey(parsed->Public()); !ok) {
          return Fail(Errorf("error validating ed25519 key: {}", ok.error()));
        }
        break;
      default:
        return Fail(Error::New("unexpected private key"));
    }
    key = *parsed;
  } else {
    return Fail(Error::New("unsupported private key"));
  }
  return EncryptKeyPair(key, pf);
}

Result<std::shared_ptr<signature::SignerVerifier>> LoadPrivateKey(
    std::string_view pem, const SecretBytes& password,
    const std::optional<signature::LoadOptions>& opts) {
  auto block = DecodePem(pem);
  if (!block) return Fail(Error::New("invalid pem block"));
  if (block->type != kVarnelEncryptedKeyPemType && block->type != kEncryptedKeyPemType) {
    return Fail(Errorf("unsupported pem type: {}", block->type));
  }
  auto der = DecryptSecret(block->bytes, password);
  if (!der) return Fail(Errorf("decrypt: {}", der.error()));
  auto key = ParsePKCS8(der->view());
  if (!key) return Fail(Errorf("parsing private key: {}", key.error()));
  signature::LoadOptions load = opts ? *opts : signature::LoadOptions{signature::WithED25519ph(true)};
  return signature::LoadDefaultSignerVerifier(*key, load);
}

}  // namespace varnel

#include "signing/pkg/cryptoutils/secret_envelope.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/openssl/error.h"

namespace varnel {
namespace {

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kSaltSize = 32;

struct ScryptParams {
  uint64_t N;
  uint64_t r;
  uint64_t p;
};

constexpr ScryptParams kWriteParams{65536, 8, 1};

bool Allowed(const ScryptParams& s) {
  return (s.N == 32768 || s.N == 65536 || s.N == 131072) && s.r == 8 && s.p == 1;
}

// A derived secretbox key that wipes itself.
struct DerivedKey {
  std::array<unsigned char, kKeySize> bytes{};
  ~DerivedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Status DeriveKey(const SecretBytes& password, std::string_view salt, const ScryptParams& s,
                 DerivedKey& key) {
  // OpenSSL refuses anything above 32 MiB unless told how much memory it may
  // use; scrypt needs 128 * r * (N + p + 2) bytes, plus a little slack.
  uint64_t maxmem = 128 * s.r * (s.N + s.p + 2) + (1u << 20);
  const char* pass = password.empty() ? "" : reinterpret_cast<const char*>(password.data());
  if (EVP_PBE_scrypt(pass, password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), s.N, s.r, s.p, maxmem, key.bytes.data(), key.bytes.size()) != 1) {
    return Fail(openssl::OpensslError("encrypted: deriving key"));
  }
  return {};
}

void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // libsodium cannot work without its RNG
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail(openssl::OpensslError("reading random source"));
  }
  return out;
}

// The text of a string member, empty when absent or of another kind.
std::string StringMember(const JsonValue* object, std::string_view name) {
  if (object == nullptr || !object->is_object()) return {};
  const JsonValue* v = object->Find(name);
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

Result<std::string> Base64Member(const JsonValue* object, std::string_view name) {
  if (object == nullptr || !object->is_object()) return std::string();
  const JsonValue* v = object->Find(name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return Fail(Errorf("encrypted: {} is not a base64 string", name));
  auto decoded = Base64Decode(v->text());
  if (!decoded) return Fail(Errorf("encrypted: decoding {}: {}", name, decoded.error()));
  return *decoded;
}

Result<uint64_t> UintMember(const JsonValue* object, std::string_view name) {
  if (object == nullptr || !object->is_object()) return uint64_t{0};
  const JsonValue* v = object->Find(name);
  if (v == nullptr || v->is_null()) return uint64_t{0};
  if (!v->is_number()) return Fail(Errorf("encrypted: scrypt parameter {} is not a number", name));
  auto n = v->AsUint64();
  if (!n) return Fail(Errorf("encrypted: scrypt parameter {}: {}", name, n.error()));
  return *n;
}

}  // namespace

Result<std::string> EncryptSecret(std::string_view plaintext, const SecretBytes& password) {
  EnsureSodium();
  auto salt = RandomBytes(kSaltSize);
  if (!salt) return Fail(Errorf("unable to generate a random salt: {}", salt.error()));
  DerivedKey key;
  if (auto ok = DeriveKey(password, *salt, kWriteParams, key); !ok) return Fail(ok.error());
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return Fail(Errorf("unable to generate a random nonce: {}", nonce.error()));

  std::string sealed(crypto_secretbox_MACBYTES + plaintext.size(), '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()),
                        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                        reinterpret_cast<const unsigned char*>(nonce->data()), key.bytes.data());

  JsonWriter w;
  w.BeginObject();
  w.Key("kdf");
  w.BeginObject();
  w.Key("name");
  w.String("scrypt");
  w.Key("params");
  w.BeginObject();
  w.Key("N");
  w.Uint(kWriteParams.N);
  w.Key("r");
  w.Uint(kWriteParams.r);
  w.Key("p");
  w.Uint(kWriteParams.p);
  w.EndObject();
  w.Key("salt");
  w.String(Base64Encode(*salt));
  w.EndObject();
  w.Key("cipher");
  w.BeginObject();
  w.Key("name");
  w.String("nacl/secretbox");
  w.Key("nonce");
  w.String(Base64Encode(*nonce));
  w.EndObject();
  w.Key("ciphertext");
  w.String(Base64Encode(sealed));
  w.EndObject();
  return w.Take();
}

Result<SecretBytes> DecryptSecret(std::string_view envelope, const SecretBytes& password) {
  EnsureSodium();
  auto doc = ParseJson(envelope);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("encrypted: envelope is not a JSON object"));
  const JsonValue* kdf = doc->Find("kdf");
  const JsonValue* cipher = doc->Find("cipher");

  std::string kdf_name = StringMember(kdf, "name");
  if (kdf_name != "scrypt") return Fail(Errorf("encrypted: unknown kdf name {}", Quote(kdf_name)));
  std::string cipher_name = StringMember(cipher, "name");
  if (cipher_name != "nacl/secretbox") {
    return Fail(Errorf("encrypted: unknown cipher name {}", Quote(cipher_name)));
  }

  const JsonValue* params = kdf->Find("params");
  auto n = UintMember(params, "N");
  if (!n) return Fail(n.error());
  auto r = UintMember(params, "r");
  if (!r) return Fail(r.error());
  auto p = UintMember(params, "p");
  if (!p) return Fail(p.error());
  ScryptParams scrypt{*n, *r, *p};
  if (!Allowed(scrypt)) return Fail(Error::New("unsupported scrypt parameters"));
  auto salt = Base64Member(kdf, "salt");
  if (!salt) return Fail(salt.error());
  auto nonce = Base64Member(cipher, "nonce");
  if (!nonce) return Fail(nonce.error());
  auto sealed = Base64Member(&*doc, "ciphertext");
  if (!sealed) return Fail(sealed.error());

  DerivedKey key;
  if (auto ok = DeriveKey(password, *salt, scrypt, key); !ok) return Fail(ok.error());
  if (nonce->size() != kNonceSize) return Fail(Error::New("encrypted: incorrect nonce size"));
  if (sealed->size() < crypto_secretbox_MACBYTES) {
    return Fail(Error::New("encrypted: decryption failed"));
  }
  std::string plain(sealed->size() - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 reinterpret_cast<const unsigned char*>(sealed->data()),
                                 sealed->size(),
                                 reinterpret_cast<const unsigned char*>(nonce->data()),
                                 key.bytes.data()) != 0) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Fail(Error::New("encrypted: decryption failed"));
  }
  return SecretBytes::Take(plain);
}

}  // namespace varnel

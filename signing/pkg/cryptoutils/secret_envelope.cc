/*
 * Seals a secret under a password and opens it again, with a JSON envelope as the stored form.
 * EncryptSecret draws a salt, derives a key with scrypt, draws a nonce, seals with secretbox and
 * writes the parts through the wire structs. DecryptSecret reads the same structs, checks names
 * and parameters, derives the key again and opens the box. Both call EnsureSodium before using
 * libsodium, and both keep the key in a DerivedKey so that it is wiped on return.
 */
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
#include "internal/json/record.h"
#include "internal/openssl/error.h"

namespace varnel {
namespace {

// Key and nonce sizes come from libsodium (32 and 24 bytes), whose functions take bare pointers
// and read exactly that many bytes.
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kSaltSize = 32;

struct ScryptParams {
  uint64_t N;
  uint64_t r;
  uint64_t p;
};

// This set must stay among those Allowed accepts, or DecryptSecret would refuse what EncryptSecret
// writes.
constexpr ScryptParams kWriteParams{65536, 8, 1};

// The parameters come from the envelope, so this check bounds the work it can ask for. Scrypt's
// main table takes 128 * r * N bytes: 32 MiB for N 32768 and 128 MiB for N 131072.
bool Allowed(const ScryptParams& s) {
  return (s.N == 32768 || s.N == 65536 || s.N == 131072) && s.r == 8 && s.p == 1;
}

// A derived secretbox key that wipes itself.
struct DerivedKey {
  std::array<unsigned char, kKeySize> bytes{};
  // OPENSSL_cleanse is used because a plain memset on memory about to go away may be optimized
  // out. Being in the destructor, it also covers the early error returns.
  ~DerivedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Fills key from password and salt; the same three inputs give the same key, which is what lets
// DecryptSecret rebuild it. For N 65536, r 8, p 1 the memory limit is 1024 * 65539 + 1048576 =
// 68160512 bytes.
Status DeriveKey(const SecretBytes& password, std::string_view salt, const ScryptParams& s,
                 DerivedKey& key) {
  // OpenSSL refuses anything above 32 MiB unless told how much memory it may
  // use; scrypt needs 128 * r * (N + p + 2) bytes, plus a little slack.
  uint64_t maxmem = 128 * s.r * (s.N + s.p + 2) + (1u << 20);
  // An empty password is passed as a non-null pointer with length 0.
  const char* pass = password.empty() ? "" : reinterpret_cast<const char*>(password.data());
  if (EVP_PBE_scrypt(pass, password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), s.N, s.r, s.p, maxmem, key.bytes.data(), key.bytes.size()) != 1) {
    return Fail(openssl::OpensslError("encrypted: deriving key"));
  }
  return {};
}

void EnsureSodium() {
  // The static makes sodium_init run once, even with several threads calling. It returns 1 when
  // the library was already set up, so only a negative result is a failure.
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

// The envelope as stored: members in this order; base64 bytes read as the
// peers write them (line ends skipped).
struct ScryptWire {
  // Zero is not an accepted value for any of the three, so parameters left unset are refused by
  // Allowed.
  uint64_t N = 0;
  uint64_t r = 0;
  uint64_t p = 0;
  // The record is built on first use and then shared. Marshal and Read both work from it, so a
  // renamed field changes writing and reading together, and old envelopes would no longer match.
  static const JsonRecord<ScryptWire>& Describe() {
    static const JsonRecord<ScryptWire> record(JsonLookup::kFolded, JsonField("N", &ScryptWire::N),
                                               JsonField("r", &ScryptWire::r),
                                               JsonField("p", &ScryptWire::p));
    return record;
  }
};

struct KdfWire {
  std::string name;
  ScryptWire params;
  JsonBytes salt;
  static const JsonRecord<KdfWire>& Describe() {
    static const JsonRecord<KdfWire> record(JsonLookup::kFolded,
                                            JsonField("name", &KdfWire::name),
                                            JsonField("params", &KdfWire::params),
                                            JsonField("salt", &KdfWire::salt));
    return record;
  }
};

struct CipherWire {
  std::string name;
  JsonBytes nonce;
  static const JsonRecord<CipherWire>& Describe() {
    static const JsonRecord<CipherWire> record(JsonLookup::kFolded,
                                               JsonField("name", &CipherWire::name),
                                               JsonField("nonce", &CipherWire::nonce));
    return record;
  }
};

struct EnvelopeWire {
  KdfWire kdf;
  CipherWire cipher;
  JsonBytes ciphertext;
  static const JsonRecord<EnvelopeWire>& Describe() {
    static const JsonRecord<EnvelopeWire> record(
        JsonLookup::kFolded, JsonField("kdf", &EnvelopeWire::kdf),
        JsonField("cipher", &EnvelopeWire::cipher),
        JsonField("ciphertext", &EnvelopeWire::ciphertext));
    return record;
  }
};

}  // namespace

Result<std::string> EncryptSecret(std::string_view plaintext, const SecretBytes& password) {
  EnsureSodium();
  auto salt = RandomBytes(kSaltSize);
  if (!salt) return Fail(Errorf("unable to generate a random salt: {}", salt.error()));
  DerivedKey key;
  if (auto ok = DeriveKey(password, *salt, kWriteParams, key); !ok) return Fail(ok.error());
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return Fail(Errorf("unable to generate a random nonce: {}", nonce.error()));

  // The sealed text is the 16-byte authenticator followed by as many bytes as the plaintext; 13
  // bytes become 29.
  std::string sealed(crypto_secretbox_MACBYTES + plaintext.size(), '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()),
                        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                        reinterpret_cast<const unsigned char*>(nonce->data()), key.bytes.data());

  EnvelopeWire wire;
  wire.kdf = KdfWire{"scrypt", ScryptWire{kWriteParams.N, kWriteParams.r, kWriteParams.p},
                     JsonBytes(*salt)};
  wire.cipher = CipherWire{"nacl/secretbox", JsonBytes(*nonce)};
  wire.ciphertext = JsonBytes(std::move(sealed));
  return EnvelopeWire::Describe().Marshal(wire);
}

Result<SecretBytes> DecryptSecret(std::string_view envelope, const SecretBytes& password) {
  EnsureSodium();
  auto doc = ParseJson(envelope);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("encrypted: envelope is not a JSON object"));
  EnvelopeWire wire;
  if (auto st = EnvelopeWire::Describe().Read(*doc, wire); !st) {
    return Fail(Errorf("encrypted: {}", st.error()));
  }
  // Names and parameters are checked before DeriveKey so that an unsupported envelope is turned
  // away without the cost of scrypt.
  if (wire.kdf.name != "scrypt") {
    return Fail(Errorf("encrypted: unknown kdf name {}", Quote(wire.kdf.name)));
  }
  if (wire.cipher.name != "nacl/secretbox") {
    return Fail(Errorf("encrypted: unknown cipher name {}", Quote(wire.cipher.name)));
  }
  ScryptParams scrypt{wire.kdf.params.N, wire.kdf.params.r, wire.kdf.params.p};
  if (!Allowed(scrypt)) return Fail(Error::New("unsupported scrypt parameters"));
  // These point into wire, which has to outlive them.
  const std::string* salt = &wire.kdf.salt;
  const std::string* nonce = &wire.cipher.nonce;
  const std::string* sealed = &wire.ciphertext;

  DerivedKey key;
  if (auto ok = DeriveKey(password, *salt, scrypt, key); !ok) return Fail(ok.error());
  // The open call takes no nonce length and would read past the end of a shorter string.
  if (nonce->size() != kNonceSize) return Fail(Error::New("encrypted: incorrect nonce size"));
  // Without this check the subtraction below would wrap around: 3 bytes minus 16 gives a huge
  // size. Exactly 16 bytes is allowed and stands for an empty plaintext.
  if (sealed->size() < crypto_secretbox_MACBYTES) {
    return Fail(Error::New("encrypted: decryption failed"));
  }
  std::string plain(sealed->size() - crypto_secretbox_MACBYTES, '\0');
  // The authenticator is verified here, so a wrong password and altered bytes look the same and
  // give the same message.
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

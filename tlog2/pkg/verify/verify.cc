/*
 * Builds a note verifier from a log's key and origin, then uses it to check a log entry in two
 * stages. The checkpoint is opened and parsed first, and the size and root it yields are what the
 * entry's leaf hash and proof hashes are checked against. The origin ties the parts together: it
 * names the note verifier, feeds the key hash of Ed25519 and RSA keys, and must equal the origin
 * inside the checkpoint.
 */
#include "tlog2/pkg/verify/verify.h"

#include <openssl/evp.h>

#include <utility>

#include "internal/io/reader.h"
#include "internal/merkle/merkle.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "tlog2/internal/safeint/safeint.h"

namespace varnel::tlog2::verify {
namespace {

// The result is 32 raw bytes, not hex, and may contain zero bytes, so go by its size.
std::string Sha256(std::string_view data) {
  unsigned char d[32];
  EVP_Digest(data.data(), data.size(), d, nullptr, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

class NoteVerifier final : public note::Verifier {
 public:
  NoteVerifier(std::string name, uint32_t hash, std::shared_ptr<const signature::Verifier> v)
      : name_(std::move(name)), hash_(hash), verifier_(std::move(v)) {}
  const std::string& Name() const override { return name_; }
  uint32_t KeyHash() const override { return hash_; }
  // Fresh readers on each call mean that every check starts at the beginning of both inputs. The
  // reason for a failure is dropped, as the interface returns a bool.
  bool Verify(std::string_view message, std::string_view sig) const override {
    StringReader sig_in(sig);
    StringReader msg_in(message);
    return verifier_->VerifySignature(&sig_in, &msg_in).has_value();
  }

 private:
  std::string name_;
  uint32_t hash_;
  std::shared_ptr<const signature::Verifier> verifier_;
};

}  // namespace

Result<std::string> KeyHashBytes(std::string_view origin, const signature::PublicKey& key) {
  std::string input(origin);
  input += '\n';
  const auto family = key.family();
  if (family == signature::KeyFamily::kEd25519) {
    input += '\x01';
    input += key.Ed25519Bytes();
    return Sha256(input);
  }
  if (family != signature::KeyFamily::kRSA && family != signature::KeyFamily::kECDSA) {
    // An empty key has no type name to ask for, so it is tested before the OpenSSL call and
    // reported as nil.
    const char* name = key.empty() ? nullptr : EVP_PKEY_get0_type_name(key.evp());
    return Fail(Errorf("unsupported key type: {}", name ? name : "<nil>"));
  }
  const bool rsa = family == signature::KeyFamily::kRSA;
  auto der = MarshalPublicKeyToDER(key);
  if (!der) {
    return Fail(Errorf("getting {} key hash: {}", rsa ? "RSA" : "ECDSA",
                       Errorf("marshaling public key: {}", der.error())));
  }
  // ECDSA hashes the DER alone, so the origin and newline already in input are left out.
  if (!rsa) return Sha256(*der);
  input += '\xFF';
  input += "PKIX-RSA-PKCS#1v1.5";
  input += *der;
  return Sha256(input);
}

Result<uint32_t> KeyHash(std::string_view origin, const signature::PublicKey& key) {
  auto hash = KeyHashBytes(origin, key);
  if (!hash) return Fail(hash.error());
  // Bytes are read as unsigned so that values from 0x80 up are not sign-extended into the higher
  // bits: FF 00 00 01 gives 0xFF000001.
  const auto* d = reinterpret_cast<const unsigned char*>(hash->data());
  return (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
}

Result<std::shared_ptr<const note::Verifier>> NewNoteVerifier(
    std::string_view origin, std::shared_ptr<const signature::Verifier> verifier) {
  if (!note::IsValidName(origin)) return Fail(Errorf("invalid name {}", origin));
  if (verifier == nullptr) return Fail(Error::New("getting public key: no verifier"));
  auto key = verifier->PublicKey();
  if (!key) return Fail(Errorf("getting public key: {}", key.error()));
  auto hash = KeyHash(origin, *key);
  if (!hash) return Fail(hash.error());
  return std::make_shared<NoteVerifier>(std::string(origin), *hash, std::move(verifier));
}

Result<VerifiedCheckpoint> VerifyCheckpoint(std::string_view text, const note::Verifier& verifier) {
  auto unverified = [](const Error& err) {
    // The opener's text only: its error is not part of our contract.
    return Fail(Error::New(fmt::format("unverified checkpoint signature: {}", err.message())));
  };
  // Parsing waits for Open to succeed, so that only text under an accepted signature is read as a
  // checkpoint.
  auto opened = note::Open(text, {&verifier});
  if (!opened) return unverified(opened.error());
  auto checkpoint = note::ParseCheckpoint(opened->Text);
  if (!checkpoint) return unverified(checkpoint.error());
  // The name on a signature line is separate from the origin in the text, so a checkpoint that the
  // same key signed for another origin is stopped here.
  if (checkpoint->Origin != verifier.Name()) {
    return unverified(
        Errorf("checkpoint origin {} is not {}", checkpoint->Origin, verifier.Name()));
  }
  return VerifiedCheckpoint{checkpoint->Origin, checkpoint->Size, checkpoint->Hash};
}

Status VerifyInclusionProof(const dev::bramwick::pelto::v1::TransparencyLogEntry& entry,
                            const VerifiedCheckpoint& checkpoint) {
  const std::string leaf = merkle::LeafHash(entry.canonicalized_body());
  // A negative log_index fails here; a plain cast would turn -1 into a huge unsigned index.
  auto index = safeint::NewSafeInt64(entry.log_index());
  if (!index) return Fail(Errorf("invalid index: {}", index.error()));
  const auto& hashes = entry.inclusion_proof().hashes();
  const std::vector<std::string> proof(hashes.begin(), hashes.end());
  if (auto st = merkle::VerifyInclusion(index->U(), checkpoint.Size, leaf, proof, checkpoint.Hash);
      !st) {
    return Fail(Errorf("verifying inclusion: {}", st.error()));
  }
  return {};
}

Status VerifyLogEntry(const dev::bramwick::pelto::v1::TransparencyLogEntry& entry,
                      const note::Verifier& verifier) {
  auto checkpoint = VerifyCheckpoint(entry.inclusion_proof().checkpoint().envelope(), verifier);
  if (!checkpoint) return Fail(checkpoint.error());
  return VerifyInclusionProof(entry, *checkpoint);
}

}  // namespace varnel::tlog2::verify

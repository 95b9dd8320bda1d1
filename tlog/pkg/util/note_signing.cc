// Signing and verifying first-generation signed notes.

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/hash.h"
#include "tlog/pkg/util/checkpoint.h"

namespace varnel::util {
namespace {

std::string Sha256(std::string_view data) { return signature::Digest(signature::Hash::kSHA256, data); }

}  // namespace

// The hash is the first four bytes of the SHA-256 of the key's DER form, read big-endian: a digest
// starting 01 02 03 04 gives 0x01020304.
Result<uint32_t> NoteKeyHash(const signature::PublicKey& key) {
  auto der = MarshalPublicKeyToDER(key);
  if (!der) return Fail(der.error());
  std::string digest = Sha256(*der);
  uint32_t hash = 0;
  // The cast matters where char is signed: a byte such as 0x80 would sign-extend to 0xffffff80 and
  // the OR would set all the higher bits.
  for (int i = 0; i < 4; ++i) hash = (hash << 8) | static_cast<unsigned char>(digest[i]);
  return hash;
}

// Signs the bytes of Note, so Note must be final before the call. The new line is appended last,
// after the signature, key and hash have all succeeded, so an error leaves Signatures as it was.
Result<NoteSignature> SignedNote::Sign(std::string_view name, const signature::Signer& signer,
                                       std::shared_ptr<const signature::SignOption> opt) {
  signature::SignOptions opts;
  if (opt) opts.push_back(std::move(opt));
  StringReader message(Note);
  auto sig = signer.SignMessage(&message, opts);
  if (!sig) return Fail(Errorf("signing note: {}", sig.error()));
  auto key = signer.PublicKey();
  if (!key) return Fail(Errorf("retrieving public key: {}", key.error()));
  auto hash = NoteKeyHash(*key);
  if (!hash) return Fail(Errorf("marshalling public key: {}", hash.error()));
  NoteSignature out{std::string(name), *hash, Base64Encode(*sig)};
  Signatures.push_back(out);
  return out;
}

bool SignedNote::Verify(const signature::Verifier& verifier) const {
  // Without this check a note with no signatures would skip the loop and come back as verified.
  if (Signatures.empty()) return false;
  const std::string digest = Sha256(Note);
  auto key = verifier.PublicKey();
  if (!key) return false;
  auto key_hash = NoteKeyHash(*key);
  if (!key_hash) return false;
  for (const auto& sig : Signatures) {
    auto raw = Base64Decode(sig.Base64);
    if (!raw) return false;
    // A note that also carries another signer's line does not verify.
    if (sig.Hash != *key_hash) return false;
    signature::VerifyOptions opts;
    // RSA and ECDSA get the digest computed once above the loop; Ed25519 works on the message
    // itself, so it gets no digest option.
    switch (key->family()) {
      case signature::KeyFamily::kRSA:
      case signature::KeyFamily::kECDSA:
        opts.push_back(signature::WithDigest(digest));
        break;
      case signature::KeyFamily::kEd25519:
        break;
      default:
        return false;
    }
    // Readers are used up by reading, so each signature gets new ones over the same Note.
    StringReader sig_in(*raw);
    StringReader message(Note);
    if (!verifier.VerifySignature(&sig_in, &message, opts)) return false;
  }
  return true;
}

}  // namespace varnel::util

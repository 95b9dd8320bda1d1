/*
 * Parses minisign signatures and public keys from several accepted forms, writes them back in one
 * canonical form and verifies signatures. Both parsers try the fullest form first and fall back to
 * shorter ones, so a failed first attempt is not yet an error. The decoded bytes are split at
 * fixed offsets into algorithm, key ID and payload, and Verify uses the algorithm to choose
 * between the message and its digest. Default-constructed objects hold no value, and the methods
 * here that need one return an error.
 */
#include "tlog/pkg/pki/minisign/minisign.h"

#include <sodium.h>

#include <vector>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/key.h"

namespace varnel::pki::minisign {
namespace {

constexpr size_t kSignatureBlobSize = 74;  // algorithm, key ID, signature
constexpr size_t kKeyBlobSize = 42;        // algorithm, key ID, key
constexpr size_t kGlobalSignatureSize = 64;

// Removes line ends anywhere in the text, so base64 wrapped over several lines is joined before
// decoding.
std::string WithoutLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The blob must already have been checked to be 74 bytes: 2 + 8 + 64. With fewer than 10, the last
// substr would throw.
SignatureObject SplitSignatureBlob(std::string_view blob) {
  return {std::string(blob.substr(0, 2)), std::string(blob.substr(2, 8)),
          std::string(blob.substr(10, 64))};
}

// The four-line signature file: untrusted comment, base64 of the 74-byte
// blob, trusted comment, base64 of the 64-byte global signature.
std::optional<SignatureObject> DecodeSignatureFile(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The first three lines must end in a line feed; the fourth is whatever remains, with or without
  // one.
  for (int i = 0; i < 3; ++i) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    lines.push_back(TrimLineEnd(text.substr(start, nl - start)));
    start = nl + 1;
  }
  lines.push_back(text.substr(start));
  if (!lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with("trusted comment: ")) {
    return std::nullopt;
  }
  auto blob = Base64Decode(lines[1]);
  if (!blob || blob->size() != kSignatureBlobSize) return std::nullopt;
  // The global signature has to decode to 64 bytes for the text to count as this form; its bytes
  // are then dropped.
  auto global = Base64Decode(WithoutLineEnds(lines[3]));
  if (!global || global->size() != kGlobalSignatureSize) return std::nullopt;
  return SplitSignatureBlob(*blob);
}

Result<KeyObject> DecodeKeyBase64(std::string_view text) {
  auto blob = Base64Decode(WithoutLineEnds(text));
  if (!blob) return Fail(blob.error());
  if (blob->size() != kKeyBlobSize) {
    return Fail(Errorf("invalid public key length {}", blob->size()));
  }
  return KeyObject{blob->substr(0, 2), blob->substr(2, 8), blob->substr(10, 32)};
}

}  // namespace

Result<std::unique_ptr<Signature>> NewSignature(Reader& in) {
  auto data = ReadAll(in);
  if (!data) return Fail(Errorf("unable to read minisign signature: {}", data.error()));
  if (auto sig = DecodeSignatureFile(*data)) return std::make_unique<Signature>(std::move(*sig));

  // Trailing line feeds do not count as lines: "a\nb\nc\n" has three. Empty input still yields one
  // empty line, hence "1 lines detected".
  std::string_view text = *data;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() != 2) {
    return Fail(Errorf("invalid signature provided: {} lines detected", lines.size()));
  }
  auto blob = Base64Decode(lines[1]);
  if (!blob) return Fail(Error::New("invalid signature provided: base64 decoding failed"));
  if (blob->size() != kSignatureBlobSize) {
    return Fail(Errorf("invalid signature provided: incorrect size {} detected", blob->size()));
  }
  return std::make_unique<Signature>(SplitSignatureBlob(*blob));
}

Result<std::string> Signature::CanonicalValue() const {
  if (!sig_) return Fail(Error::New("minisign signature has not been initialized"));
  // 74 bytes make 25 base64 groups, the last one padded, so the second line has 100 characters.
  return "untrusted comment:\n" + Base64Encode(sig_->algorithm + sig_->key_id + sig_->signature);
}

Status Signature::Verify(Reader& message, const pki::PublicKey& key,
                         const signature::VerifyOptions& opts) const {
  if (!sig_) return Fail(Error::New("minisign signature has not been initialized"));
  const auto* pub = dynamic_cast<const PublicKey*>(&key);
  if (pub == nullptr) return Fail(Error::New("cannot use Verify with a non-minisign key"));
  if (!pub->key()) return Fail(Error::New("minisign public key has not been initialized"));

  auto ed = signature::PublicKey::Ed25519FromBytes(pub->key()->key);
  if (!ed) return Fail(ed.error());
  auto verifier = signature::LoadED25519Verifier(*ed);
  if (!verifier) return Fail(verifier.error());

  StringReader sig(sig_->signature);
  // Only the second byte is examined: 'D' selects the digest, and any other value the message
  // itself.
  if (sig_->algorithm.size() == 2 && sig_->algorithm[1] == 'D') {
    crypto_generichash_state state;
    // A null key of length 0 means unkeyed hashing, with the full 64-byte output. Hashing in
    // chunks avoids holding the whole message in memory.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    char buffer[16384];
    while (true) {
      auto n = message.Read(buffer, sizeof buffer);
      if (!n) return Fail(Error::Wrap("reading minisign data", {n.error()}));
      if (*n == 0) break;
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer), *n);
    }
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()),
                             digest.size());
    // The 64 digest bytes now take the place of the message in the Ed25519 check.
    StringReader hashed(digest);
    return (*verifier)->VerifySignature(&sig, &hashed, opts);
  }
  return (*verifier)->VerifySignature(&sig, &message, opts);
}

Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in) {
  auto data = ReadAll(in);
  if (!data) return Fail(Errorf("unable to read minisign public key: {}", data.error()));
  std::string_view text = *data;
  if (size_t nl = text.find('\n'); nl != std::string_view::npos) {
    // A lone base64 line ending in a line feed leaves nothing after it, so this attempt fails and
    // the whole text is decoded below.
    if (auto key = DecodeKeyBase64(text.substr(nl + 1))) {
      return std::make_unique<PublicKey>(std::move(*key));
    }
  }
  auto whole = DecodeKeyBase64(text);
  if (whole) return std::make_unique<PublicKey>(std::move(*whole));
  // Raw bytes can be tried last without ambiguity: 32 base64 characters decode to at most 24
  // bytes, never to the 42 of a key blob.
  if (text.size() == 32) {
    return std::make_unique<PublicKey>(KeyObject{"Ed", std::string(8, '\0'), std::string(text)});
  }
  return Fail(Errorf("unable to read minisign public key: {}", whole.error()));
}

Result<std::string> PublicKey::CanonicalValue() const {
  if (!key_) return Fail(Error::New("minisign public key has not been initialized"));
  return Base64Encode(key_->algorithm + key_->key_id + key_->key);
}

Result<std::vector<Identity>> PublicKey::Identities() const {
  if (!key_) return Fail(Error::New("minisign public key has not been initialized"));
  auto ed = signature::PublicKey::Ed25519FromBytes(key_->key);
  if (!ed) return Fail(ed.error());
  auto der = MarshalPublicKeyToDER(*ed);
  if (!der) return Fail(der.error());
  // The fingerprint has to be computed before the DER bytes are moved into the identity.
  std::string fingerprint = Sha256Hex(*der);
  return std::vector<Identity>{{*key_, std::move(*der), std::move(fingerprint)}};
}

}  // namespace varnel::pki::minisign

/*
 * Decodes, checks, creates and canonicalizes entries that hold a digest, a signature and an X.509
 * key. Unmarshal fills HashedPeltodObj through DecodeEntry, then runs the schema check and the
 * signature check in Validate; creation from artifact properties runs the same signature check on
 * a spec of its own and leaves HashedPeltodObj alone. Canonicalize checks once more and replaces
 * HashedPeltodObj with the rewritten record. The const methods read whatever HashedPeltodObj holds
 * at that moment, so they need a successful Unmarshal first.
 */
#include "tlog/pkg/types/hashedpeltod/v0.0.1/entry.h"

#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/options.h"
#include "tlog/pkg/pki/x509/x509.h"
#include "tlog/pkg/types/hashedpeltod/hashedpeltod.h"
#include "tlog/pkg/util/sha.h"

namespace varnel::types::hashedpeltod::v001 {
namespace {

using models::HashedpeltodV001Schema;
using Hash = signature::Hash;

// What a passing Validate hands back, with both pointers set. Canonicalize writes the signature
// and key from these parsed forms, not from the input bytes.
struct Parsed {
  std::unique_ptr<pki::x509::Signature> sig;
  std::unique_ptr<pki::x509::PublicKey> key;
};

// An absent, empty or other name falls back to SHA-256, so the length check in Validate then
// expects 64 hex digits. On the Unmarshal path the schema check has already refused other names.
Hash HashOf(std::string_view algorithm) {
  if (algorithm == "sha384") return Hash::kSHA384;
  if (algorithm == "sha512") return Hash::kSHA512;
  return Hash::kSHA256;
}

// The entry's own checks; every failure but the hex decoding is an input
// validation error.
Result<Parsed> Validate(const HashedpeltodV001Schema& spec) {
  auto invalid = [](Error e) { return Fail(NewInputValidationError(e)); };
  if (!spec.Signature) return invalid(Error::New("missing signature"));
  Parsed out;
  StringReader sig_in(spec.Signature->Content);
  // Just the digest is at hand, and plain Ed25519 needs the whole message, so the prehashed
  // variant is asked for.
  auto sig = pki::x509::NewSignatureWithOpts(sig_in, {signature::WithED25519ph(true)});
  if (!sig) return invalid(sig.error());
  out.sig = std::move(*sig);

  if (!spec.Signature->PublicKey) return invalid(Error::New("missing public key"));
  StringReader key_in(spec.Signature->PublicKey->Content);
  auto key = pki::x509::NewPublicKey(key_in);
  if (!key) return invalid(key.error());
  out.key = std::move(*key);

  if (!spec.Data) return invalid(Error::New("missing data"));
  if (!spec.Data->Hash) return invalid(Error::New("missing hash"));
  const auto& hash = *spec.Data->Hash;
  const Hash fn = HashOf(hash.Algorithm.value_or(""));
  const std::string value = hash.Value.value_or("");
  // Two hex digits stand for one byte: sha256 needs 64 digits, sha384 96 and sha512 128. An absent
  // value arrives here as an empty string and fails.
  if (value.size() != 2 * signature::HashSize(fn)) {
    return invalid(Error::New("invalid value for hash"));
  }
  auto digest = HexDecode(value);
  if (!digest) return Fail(digest.error());

  // The digest option stands in for the message, so the reader is empty; fn tells the verifier
  // which hash made the digest.
  StringReader no_message("");
  if (auto st =
          out.sig->Verify(no_message, *out.key,
                          {signature::WithDigest(*digest), signature::WithCryptoSignerOpts(fn)});
      !st) {
    return invalid(Errorf("verifying signature: {}", st.error()));
  }
  return out;
}

}  // namespace

Status DecodeEntry(const models::SpecValue& input, HashedpeltodV001Schema* out) {
  auto object = SpecObject(input, out, "HashedpeltodV001Schema");
  if (!object) return Fail(object.error());
  // No error and no object means there is no JSON left to decode: a typed record has already been
  // copied to the output.
  if (*object == nullptr) return {};
  const JsonValue* in = *object;
  // Members gather in a local record, so a base64 error halfway leaves the caller's record
  // untouched.
  HashedpeltodV001Schema spec;
  if (const JsonValue* sig = ObjectMember(*in, "signature")) {
    auto& s = spec.Signature.emplace();
    // Absent or empty content is no decoding error: Signature is set with empty Content, which
    // Insertable reports.
    if (const std::string* content = TextMember(*sig, "content"); content && !content->empty()) {
      auto raw = Base64Decode(*content);
      if (!raw)
        return Fail(Errorf("failed parsing base64 data for signature content: {}", raw.error()));
      s.Content = std::move(*raw);
    }
    if (const JsonValue* key = ObjectMember(*sig, "publicKey")) {
      auto& k = s.PublicKey.emplace();
      if (const std::string* content = TextMember(*key, "content"); content && !content->empty()) {
        auto raw = Base64Decode(*content);
        if (!raw) {
          return Fail(Errorf("failed parsing base64 data for public key content: {}", raw.error()));
        }
        k.Content = std::move(*raw);
      }
    }
  }
  if (const JsonValue* data = ObjectMember(*in, "data")) {
    // Data is set just when it holds a hash object, so a data member without one is treated as
    // missing data by the later checks.
    if (ObjectMember(*data, "hash") != nullptr)
      ReadHashRecord(*data, "hash", spec.Data.emplace().Hash);
  }
  *out = std::move(spec);
  return {};
}

Status V001Entry::Unmarshal(const models::ProposedEntry& entry) {
  const auto* envelope = dynamic_cast<const models::Hashedpeltod*>(&entry);
  if (envelope == nullptr) return Fail(Error::New("cannot unmarshal non Peltod v0.0.1 type"));
  // HashedPeltodObj is filled before the checks run, so it holds the decoded record even when one
  // of them fails. The schema check comes first, which means an algorithm such as md5 is refused
  // by name and never reaches the fallback in HashOf.
  if (auto st = DecodeEntry(envelope->Spec, &HashedPeltodObj); !st) return st;
  if (auto st = HashedPeltodObj.Validate(); !st) return st;
  if (auto v = Validate(HashedPeltodObj); !v) return Fail(v.error());
  return {};
}

Result<models::ProposedEntryPtr> V001Entry::CreateFromArtifactProperties(
    const Context&, const ArtifactProperties& props) {
  if (props.PKIFormat != "x509") {
    return Fail(Error::New(
        "hashedpeltod entries can only be created for artifacts signed with x509-based PKI"));
  }
  std::string sig;
  // Signature bytes win over a path. Set but empty bytes count as given, so they fail in
  // verification and not as a missing signature.
  if (props.SignatureBytes) {
    sig = *props.SignatureBytes;
  } else if (!props.SignaturePath) {
    return Fail(Error::New("a detached signature must be provided"));
  } else {
    auto read = ReadLocalFile(*props.SignaturePath);
    if (!read) return Fail(Errorf("error reading signature file: {}", read.error()));
    sig = std::move(*read);
  }

  std::string key;
  // Key bytes win over paths as well. Without bytes there must be exactly one path, so no path and
  // two paths give the same error.
  if (props.PublicKeyBytes.empty()) {
    if (props.PublicKeyPaths.size() != 1) {
      return Fail(Error::New("only one public key must be provided to verify detached signature"));
    }
    auto read = ReadLocalFile(props.PublicKeyPaths[0]);
    if (!read) return Fail(Errorf("error reading public key file: {}", read.error()));
    key = std::move(*read);
  } else {
    if (props.PublicKeyBytes.size() != 1) {
      return Fail(Error::New("only one public key must be provided"));
    }
    key = props.PublicKeyBytes[0];
  }

  // A prefix picks the algorithm: "sha512:" and 128 digits give sha512 and the bare digits.
  // Results other than SHA-384 and SHA-512 are written as sha256, so 40 bare digits, taken as
  // SHA-1, fail the 64-digit check in Validate.
  auto [fn, value] = util::UnprefixSHA(props.ArtifactHash);
  std::string algorithm = "sha256";
  if (fn == Hash::kSHA384) algorithm = "sha384";
  if (fn == Hash::kSHA512) algorithm = "sha512";

  HashedpeltodV001Schema spec;
  auto& s = spec.Signature.emplace();
  s.Content = std::move(sig);
  s.PublicKey.emplace().Content = std::move(key);
  auto& h = spec.Data.emplace().Hash.emplace();
  h.Algorithm = algorithm;
  h.Value = value;
  // Verifies before an envelope is built, so a signature that does not match the digest is
  // reported to the creator. The parsed forms are dropped, and the proposal carries the signature
  // and key bytes as they were given.
  if (auto v = Validate(spec); !v) return Fail(v.error());

  auto envelope = std::make_shared<models::Hashedpeltod>();
  envelope->APIVersion = std::string(kAPIVersion);
  envelope->Spec = models::SpecValue::Of(std::move(spec));
  return envelope;
}

Result<std::string> V001Entry::Canonicalize(const Context&) {
  auto parsed = Validate(HashedPeltodObj);
  if (!parsed) {
    // Already marked unless the digest was not hex.
    if (IsInputValidationError(parsed.error())) return Fail(parsed.error());
    return Fail(NewInputValidationError(parsed.error()));
  }
  auto sig = parsed->sig->CanonicalValue();
  if (!sig) return Fail(sig.error());
  auto key = parsed->key->CanonicalValue();
  if (!key) return Fail(key.error());

  HashedpeltodV001Schema canonical;
  auto& s = canonical.Signature.emplace();
  s.Content = std::move(*sig);
  s.PublicKey.emplace().Content = std::move(*key);
  // The digest keeps its stored spelling, upper-case digits included; HashKey lower-cases it for
  // keys. Validate has passed, so Data is known to be set.
  canonical.Data.emplace().Hash = HashedPeltodObj.Data->Hash;
  // This copy must come before the record is moved into the envelope below, or the entry would
  // keep a moved-from record.
  HashedPeltodObj = canonical;

  models::Hashedpeltod envelope;
  envelope.APIVersion = std::string(kAPIVersion);
  envelope.Spec = models::SpecValue::Of(std::move(canonical));
  return envelope.MarshalJSON();
}

// Gives the digest of the key content, then the key's subjects, then the artifact digest. An entry
// without key content fails at key parsing.
Result<std::vector<std::string>> V001Entry::IndexKeys() const {
  std::vector<std::string> keys;
  std::string content;
  if (HashedPeltodObj.Signature && HashedPeltodObj.Signature->PublicKey) {
    content = HashedPeltodObj.Signature->PublicKey->Content;
  }
  // The digest covers the stored text, so the same key in differently laid out PEM can give
  // another index key until Canonicalize has rewritten it.
  keys.push_back(pki::Sha256Hex(content));
  StringReader in(content);
  auto key = pki::x509::NewPublicKey(in);
  if (!key) return Fail(key.error());
  for (auto& subject : (*key)->Subjects()) keys.push_back(std::move(subject));
  if (HashedPeltodObj.Data && HashedPeltodObj.Data->Hash) {
    const auto& h = *HashedPeltodObj.Data->Hash;
    keys.push_back(HashKey(h.Algorithm.value_or(""), h.Value.value_or("")));
  }
  return keys;
}

Result<std::string> V001Entry::ArtifactHash() const {
  const auto& data = HashedPeltodObj.Data;
  // Algorithm and value are both required, since the key is built as "algorithm:value".
  if (!data || !data->Hash || !data->Hash->Value || !data->Hash->Algorithm) {
    return Fail(Error::New("hashedpeltod v0.0.1 entry not initialized"));
  }
  return HashKey(*data->Hash->Algorithm, *data->Hash->Value);
}

Result<PublicKeys> V001Entry::Verifiers() const {
  const auto& sig = HashedPeltodObj.Signature;
  if (!sig || !sig->PublicKey || sig->PublicKey->Content.empty()) {
    return Fail(Error::New("hashedpeltod v0.0.1 entry not initialized"));
  }
  StringReader in(sig->PublicKey->Content);
  auto key = pki::x509::NewPublicKey(in);
  if (!key) return Fail(key.error());
  return PublicKeys{std::shared_ptr<const pki::PublicKey>(std::move(*key))};
}

// Tests presence alone and names the first gap; the signature itself is checked in Validate. An
// algorithm or value that is set but empty passes here.
Status V001Entry::Insertable() const {
  const auto& spec = HashedPeltodObj;
  if (!spec.Signature) return Fail(Error::New("missing signature property"));
  if (spec.Signature->Content.empty()) return Fail(Error::New("missing signature content"));
  if (!spec.Signature->PublicKey) return Fail(Error::New("missing publicKey property"));
  if (spec.Signature->PublicKey->Content.empty())
    return Fail(Error::New("missing publicKey content"));
  if (!spec.Data) return Fail(Error::New("missing data property"));
  if (!spec.Data->Hash) return Fail(Error::New("missing hash property"));
  if (!spec.Data->Hash->Algorithm) return Fail(Error::New("missing hash algorithm"));
  if (!spec.Data->Hash->Value) return Fail(Error::New("missing hash value"));
  return {};
}

std::unique_ptr<EntryImpl> NewEntry() { return std::make_unique<V001Entry>(); }

// Has to run before a lookup of this version can find the factory.
void Register() { MustSetEntryFactory(*VersionMap(), kAPIVersion, NewEntry); }

}  // namespace varnel::types::hashedpeltod::v001

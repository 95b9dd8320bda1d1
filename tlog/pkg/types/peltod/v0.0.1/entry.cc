/*
 * Implements version 0.0.1 of the peltod entry: an artifact, a detached signature and one public
 * key. Proposals are built from artifact properties or decoded from a model, and ValidateStructure
 * checks the shape on both routes. FullCheck matches the digest and verifies the signature;
 * creation and Canonicalize run it, Unmarshal does not. Canonicalize then replaces the entry's own
 * state with a normalised form that keeps the digest and drops the artifact. IndexKeys and
 * Verifiers work on either form, while Insertable needs the artifact still present.
 */
#include "tlog/pkg/types/peltod/v0.0.1/entry.h"

#include <utility>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "tlog/pkg/client/logger.h"
#include "tlog/pkg/pki/pki.h"
#include "tlog/pkg/types/peltod/peltod.h"
#include "tlog/pkg/util/fetch.h"

namespace varnel::types::peltod::v001 {
namespace {

using models::PeltodV001Schema;

// Creation and Verifiers apply this list; FactoryOf, and so FullCheck and IndexKeys, leave the
// choice of formats to NewArtifactFactory.
bool AllowedFormat(std::string_view f) {
  return f == pki::kFormatPGP || f == pki::kFormatMinisign || f == pki::kFormatX509 ||
         f == pki::kFormatSSH;
}

// Success means that Signature and its Format are present. FullCheck and IndexKeys rely on this
// when they dereference Signature without a test of their own.
Result<pki::ArtifactFactory> FactoryOf(const PeltodV001Schema& spec) {
  if (!spec.Signature || !spec.Signature->Format || spec.Signature->Format->empty()) {
    return Fail(Error::New("missing signature format"));
  }
  return pki::NewArtifactFactory(*spec.Signature->Format);
}

// True for an empty string, so the caller checks the length as well. The cast matters because
// isxdigit is undefined for a negative char value.
bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Checks presence and form only: no digest is computed and no key is parsed. A missing signature
// format is not noticed here either; FactoryOf reports it.
Status ValidateStructure(const PeltodV001Schema& spec) {
  const auto& sig = spec.Signature;
  if (!sig) return Fail(Error::New("missing signature"));
  if (!sig->Content || sig->Content->empty()) {
    return Fail(Error::New("'content' must be specified for signature"));
  }
  if (!sig->PublicKey) return Fail(Error::New("missing public key"));
  if (!sig->PublicKey->Content || sig->PublicKey->Content->empty()) {
    return Fail(Error::New("'content' must be specified for publicKey"));
  }
  if (!spec.Data) return Fail(Error::New("missing data"));
  // Without a digest the artifact itself must be there to compute one. With a digest the content
  // may be empty, which is how a canonical body, stripped of its artifact, still unmarshals.
  if (!spec.Data->Hash) {
    if (spec.Data->Content.empty()) return Fail(Error::New("'content' must be specified for data"));
    return {};
  }
  const auto& value = spec.Data->Hash->Value;
  if (!value || value->size() != 64 || !IsHex(*value)) {
    return Fail(Error::New("invalid value for hash"));
  }
  return {};
}

struct Parsed {
  std::unique_ptr<pki::PublicKey> key;
  std::unique_ptr<pki::Signature> sig;
};

// Verifies the signature over the artifact and adds the digest when the
// entry has none.
Result<Parsed> FullCheck(PeltodV001Schema& spec) {
  auto factory = FactoryOf(spec);
  if (!factory) return Fail(factory.error());
  auto invalid = [](Error e) { return Fail(NewInputValidationError(e)); };
  const std::string& content = spec.Data ? spec.Data->Content : std::string();
  const std::string computed = pki::Sha256Hex(content);
  if (spec.Data && spec.Data->Hash && spec.Data->Hash->Value &&
      *spec.Data->Hash->Value != computed) {
    return invalid(Errorf("SHA mismatch: {} != {}", computed, *spec.Data->Hash->Value));
  }
  Parsed out;
  StringReader sig_in(spec.Signature && spec.Signature->Content
                          ? std::string_view(*spec.Signature->Content)
                          : std::string_view());
  auto sig = factory->NewSignature(sig_in);
  if (!sig) return invalid(sig.error());
  out.sig = std::move(*sig);
  // Signature is known to be set, since FactoryOf has succeeded. PublicKey and its Content are
  // still optional, and a missing one is parsed as empty input.
  const auto& pk = spec.Signature->PublicKey;
  StringReader key_in(pk && pk->Content ? std::string_view(*pk->Content) : std::string_view());
  auto key = factory->NewPublicKey(key_in);
  if (!key) return invalid(key.error());
  out.key = std::move(*key);
  StringReader message(content);
  if (auto st = out.sig->Verify(message, *out.key); !st) return invalid(st.error());
  // The spec is changed from here on and not before, so a failed check leaves it as it was.
  if (!spec.Data) spec.Data.emplace();
  if (!spec.Data->Hash) {
    auto& h = spec.Data->Hash.emplace();
    h.Algorithm = "sha256";
    h.Value = computed;
  }
  return out;
}

// An absolute path goes to FileOrURLReadCloser in its full text; otherwise its Path part is opened
// as a local file after CleanPath. The whole artifact is read into memory.
Result<std::string> ReadArtifact(const Context& ctx, const ArtifactURL& path) {
  if (path.IsAbs()) {
    auto body = util::FileOrURLReadCloser(ctx, path.Text, "");
    if (!body) return Fail(Errorf("error reading artifact file: {}", body.error()));
    auto all = ReadAll(**body);
    if (!all) return Fail(Errorf("error reading artifact file: {}", all.error()));
    return all;
  }
  auto file = FileReader::Open(CleanPath(path.Path));
  if (!file) return Fail(Errorf("error opening artifact file: {}", file.error()));
  auto all = ReadAll(*file);
  if (!all) return Fail(Errorf("error reading artifact file: {}", all.error()));
  return all;
}

}  // namespace

// Builds the schema from the JSON members, turning base64 text into raw bytes. The result is
// assembled in a local and moved to out at the end, so bad base64 halfway through leaves no partly
// filled schema behind.
Status DecodeEntry(const models::SpecValue& input, PeltodV001Schema* out) {
  auto object = SpecObject(input, out, "PeltodV001Schema");
  if (!object) return Fail(object.error());
  if (*object == nullptr) return {};
  const JsonValue* in = *object;
  PeltodV001Schema spec;
  if (const JsonValue* sig = ObjectMember(*in, "signature")) {
    auto& s = spec.Signature.emplace();
    if (const std::string* f = TextMember(*sig, "format")) s.Format = *f;
    // Empty text counts as absent: Content stays unset, and ValidateStructure later names the
    // missing field.
    if (const std::string* c = TextMember(*sig, "content"); c && !c->empty()) {
      auto raw = Base64Decode(*c);
      if (!raw)
        return Fail(Errorf("failed parsing base64 data for signature content: {}", raw.error()));
      s.Content = std::move(*raw);
    }
    if (const JsonValue* key = ObjectMember(*sig, "publicKey")) {
      auto& k = s.PublicKey.emplace();
      if (const std::string* c = TextMember(*key, "content"); c && !c->empty()) {
        auto raw = Base64Decode(*c);
        if (!raw) {
          return Fail(Errorf("failed parsing base64 data for signature publicKey content: {}",
                             raw.error()));
        }
        k.Content = std::move(*raw);
      }
    }
  }
  if (const JsonValue* data = ObjectMember(*in, "data")) {
    auto& d = spec.Data.emplace();
    ReadHashRecord(*data, "hash", d.Hash);
    if (const std::string* c = TextMember(*data, "content"); c && !c->empty()) {
      auto raw = Base64Decode(*c);
      if (!raw) return Fail(Errorf("failed parsing base64 data for data content: {}", raw.error()));
      d.Content = std::move(*raw);
    }
  }
  *out = std::move(spec);
  return {};
}

// Decodes, runs the model's own validation, then checks the structure. Success does not mean that
// the signature holds, as that waits for Canonicalize. A failure after decoding leaves the decoded
// values in PeltodObj.
Status V001Entry::Unmarshal(const models::ProposedEntry& entry) {
  const auto* in = dynamic_cast<const models::Peltod*>(&entry);
  if (in == nullptr) return Fail(Error::New("cannot unmarshal non Peltod v0.0.1 type"));
  if (auto st = DecodeEntry(in->Spec, &PeltodObj); !st) return st;
  if (auto st = PeltodObj.Validate(); !st) return st;
  return ValidateStructure(PeltodObj);
}

// Artifact, signature and key bytes given directly win over paths; empty artifact or signature
// bytes count as not given. FullCheck runs before the proposal is returned, so a bad signature is
// refused on the caller's side. It also writes the digest into the spec, so the proposal carries
// both artifact and hash.
Result<models::ProposedEntryPtr> V001Entry::CreateFromArtifactProperties(
    const Context& ctx, const ArtifactProperties& props) {
  PeltodV001Schema spec;
  auto& data = spec.Data.emplace();
  if (props.ArtifactBytes && !props.ArtifactBytes->empty()) {
    data.Content = *props.ArtifactBytes;
  } else {
    if (!props.ArtifactPath) return Fail(Error::New("path to artifact file must be specified"));
    auto read = ReadArtifact(ctx, *props.ArtifactPath);
    if (!read) return Fail(read.error());
    data.Content = std::move(*read);
  }
  if (!AllowedFormat(props.PKIFormat)) {
    return Fail(Errorf("unexpected format of public key: {}", props.PKIFormat));
  }
  auto& sig = spec.Signature.emplace();
  sig.Format = props.PKIFormat;
  if (props.SignatureBytes && !props.SignatureBytes->empty()) {
    sig.Content = *props.SignatureBytes;
  } else {
    if (!props.SignaturePath) return Fail(Error::New("a detached signature must be provided"));
    auto read = ReadLocalFile(*props.SignaturePath);
    if (!read) return Fail(Errorf("error reading signature file: {}", read.error()));
    sig.Content = std::move(*read);
  }
  auto& key = sig.PublicKey.emplace();
  if (props.PublicKeyBytes.empty()) {
    if (props.PublicKeyPaths.size() != 1) {
      return Fail(Error::New("only one public key must be provided to verify detached signature"));
    }
    auto read = ReadLocalFile(props.PublicKeyPaths[0]);
    if (!read) return Fail(Errorf("error reading public key file: {}", read.error()));
    key.Content = std::move(*read);
  } else {
    if (props.PublicKeyBytes.size() != 1)
      return Fail(Error::New("only one public key must be provided"));
    key.Content = props.PublicKeyBytes[0];
  }
  // Must come before FullCheck, which fills in the digest: there is none yet, so an empty artifact
  // is refused here.
  if (auto st = ValidateStructure(spec); !st) return Fail(st.error());
  if (auto checked = FullCheck(spec); !checked) {
    return Fail(Errorf("error retrieving external entities: {}", checked.error()));
  }
  auto out = std::make_shared<models::Peltod>();
  out->APIVersion = std::string(kAPIVersion);
  out->Spec = models::SpecValue::Of(std::move(spec));
  return out;
}

// Verifies the entry once more, then rebuilds it from the parsed signature and key in canonical
// encoding plus the digest. This changes the entry: the artifact is gone afterwards, so Insertable
// fails, and a second call would check the kept digest against no content.
Result<std::string> V001Entry::Canonicalize(const Context&) {
  auto parsed = FullCheck(PeltodObj);
  if (!parsed) return Fail(parsed.error());
  auto sig = parsed->sig->CanonicalValue();
  if (!sig) return Fail(sig.error());
  auto key = parsed->key->CanonicalValue();
  if (!key) return Fail(key.error());
  PeltodV001Schema canonical;
  auto& s = canonical.Signature.emplace();
  s.Format = PeltodObj.Signature->Format;
  s.Content = std::move(*sig);
  s.PublicKey.emplace().Content = std::move(*key);
  canonical.Data.emplace().Hash = PeltodObj.Data->Hash;
  PeltodObj = canonical;

  models::Peltod out;
  out.APIVersion = std::string(kAPIVersion);
  out.Spec = models::SpecValue::Of(std::move(canonical));
  return out.MarshalJSON();
}

// Gives the SHA-256 of the canonical key, then the key's subjects, then the artifact digest if
// there is one. The signature is not verified.
Result<std::vector<std::string>> V001Entry::IndexKeys() const {
  auto factory = FactoryOf(PeltodObj);
  if (!factory) return Fail(factory.error());
  const auto& pk = PeltodObj.Signature->PublicKey;
  StringReader in(pk && pk->Content ? std::string_view(*pk->Content) : std::string_view());
  auto key = factory->NewPublicKey(in);
  if (!key) return Fail(key.error());
  std::vector<std::string> keys;
  // A key that parses but has no canonical form costs just this one index key; the error is logged
  // and the rest are still returned.
  if (auto canonical = (*key)->CanonicalValue()) {
    keys.push_back(pki::Sha256Hex(*canonical));
  } else {
    client::Logger().Error(canonical.error().message());
  }
  for (auto& s : (*key)->Subjects()) keys.push_back(std::move(s));
  if (PeltodObj.Data && PeltodObj.Data->Hash) {
    const auto& h = *PeltodObj.Data->Hash;
    keys.push_back(HashKey(h.Algorithm.value_or(""), h.Value.value_or("")));
  }
  return keys;
}

// Fails on an entry unmarshalled without a digest until Canonicalize has added it. IndexKeys also
// uses HashKey, so both give the same string.
Result<std::string> V001Entry::ArtifactHash() const {
  const auto& d = PeltodObj.Data;
  if (!d || !d->Hash || !d->Hash->Value || !d->Hash->Algorithm) {
    return Fail(Error::New("peltod v0.0.1 entry not initialized"));
  }
  return HashKey(*d->Hash->Algorithm, *d->Hash->Value);
}

// Parses the key again from its stored bytes, which Canonicalize keeps in canonical form, so it
// needs no artifact.
Result<PublicKeys> V001Entry::Verifiers() const {
  const auto& sig = PeltodObj.Signature;
  if (!sig || !sig->PublicKey || !sig->PublicKey->Content) {
    return Fail(Error::New("peltod v0.0.1 entry not initialized"));
  }
  const std::string format = sig->Format.value_or("");
  if (!AllowedFormat(format)) return Fail(Errorf("unexpected format of public key: {}", format));
  auto factory = pki::NewArtifactFactory(format);
  if (!factory) return Fail(factory.error());
  StringReader in(*sig->PublicKey->Content);
  auto key = factory->NewPublicKey(in);
  if (!key) return Fail(key.error());
  return PublicKeys{std::shared_ptr<const pki::PublicKey>(std::move(*key))};
}

// Stricter than ValidateStructure: the artifact must be present even when a digest is given, so an
// entry read from a canonical body unmarshals but is not insertable.
Status V001Entry::Insertable() const {
  const auto& s = PeltodObj.Signature;
  if (!s) return Fail(Error::New("missing signature property"));
  if (!s->Content || s->Content->empty()) return Fail(Error::New("missing signature content"));
  if (!s->PublicKey) return Fail(Error::New("missing publicKey property"));
  if (!s->PublicKey->Content || s->PublicKey->Content->empty()) {
    return Fail(Error::New("missing publicKey content"));
  }
  if (!s->Format || s->Format->empty()) return Fail(Error::New("missing signature format"));
  if (!PeltodObj.Data) return Fail(Error::New("missing data property"));
  if (PeltodObj.Data->Content.empty()) return Fail(Error::New("missing data content"));
  return {};
}

std::unique_ptr<EntryImpl> NewEntry() { return std::make_unique<V001Entry>(); }

// Adds to the map that peltod::New hands to the front-end, which is how this version becomes
// reachable.
void Register() { MustSetEntryFactory(*peltod::VersionMap(), kAPIVersion, NewEntry); }

}  // namespace varnel::types::peltod::v001

/*
 * Packs an envelope and one public key into a proposed entry, then reads such a proposal back into
 * a checked entry. Unmarshal drives the reading: it decodes the spec into IntotoObj, parses the
 * key into key_obj_, and lets ValidateEntry verify the envelope, fill both digests and set env_.
 * Canonicalize, IndexKeys and the attestation methods work from that shared state, so they depend
 * on an earlier Unmarshal. A canonical body holds digests without the envelope; reading one skips
 * verification and does not fill env_.
 */
#include "tlog/pkg/types/intoto/v0.0.1/entry.h"

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/dsse/wrap.h"
#include "signing/pkg/signature/options.h"
#include "tlog/pkg/client/logger.h"
#include "tlog/pkg/types/dsse/v0.0.1/entry.h"
#include "tlog/pkg/types/intoto/intoto.h"

namespace varnel::types::intoto::v001 {
namespace {

using models::IntotoV001Schema;

// The statement of a base64 payload text.
Result<std::string> DecodePayload(const std::string& text) { return Base64Decode(text); }

}  // namespace

// SpecObject receives out too, so a null object without an error means no JSON is left to decode.
// Otherwise members are gathered in a local spec and moved at the end, so a bad base64 key leaves
// out as SpecObject left it.
Status DecodeEntry(const models::SpecValue& input, IntotoV001Schema* out) {
  auto object = SpecObject(input, out, "IntotoV001Schema");
  if (!object) return Fail(object.error());
  if (*object == nullptr) return {};
  const JsonValue* in = *object;
  IntotoV001Schema spec;
  if (const JsonValue* c = ObjectMember(*in, "content")) {
    auto& content = spec.Content.emplace();
    if (const std::string* e = TextMember(*c, "envelope")) content.Envelope = *e;
    ReadHashRecord(*c, "hash", content.Hash);
    ReadHashRecord(*c, "payloadHash", content.PayloadHash);
  }
  if (const std::string* pk = TextMember(*in, "publicKey"); pk && !pk->empty()) {
    auto raw = Base64Decode(*pk);
    if (!raw) return Fail(Errorf("failed parsing base64 data for public key: {}", raw.error()));
    spec.PublicKey = std::move(*raw);
  }
  *out = std::move(spec);
  return {};
}

Result<models::ProposedEntryPtr> V001Entry::CreateFromArtifactProperties(
    const Context&, const ArtifactProperties& props) {
  auto read = ReadEnvelopeArtifact(props, "intoto envelopes cannot be fetched over HTTP(S)");
  if (!read) return Fail(read.error());
  const std::string& bytes = *read;
  std::string key;
  // Inline keys win: when PublicKeyBytes has an element, PublicKeyPaths is not looked at. With
  // neither given, the path branch reports the error.
  if (!props.PublicKeyBytes.empty()) {
    if (props.PublicKeyBytes.size() != 1)
      return Fail(Error::New("only one public key must be provided"));
    key = props.PublicKeyBytes[0];
  } else {
    if (props.PublicKeyPaths.size() != 1) {
      return Fail(Error::New("only one public key must be provided to verify signature"));
    }
    // This result hides the outer read; bytes still refers to the envelope held by the outer one,
    // which lives until the function returns.
    auto read = ReadLocalFile(props.PublicKeyPaths[0]);
    if (!read) return Fail(Errorf("error reading public key file: {}", read.error()));
    key = std::move(*read);
  }
  IntotoV001Schema spec;
  auto& content = spec.Content.emplace();
  content.Envelope = bytes;
  auto& hash = content.Hash.emplace();
  hash.Algorithm = "sha256";
  hash.Value = pki::Sha256Hex(bytes);
  spec.PublicKey = std::move(key);

  auto out = std::make_shared<models::Intoto>();
  out->APIVersion = std::string(kAPIVersion);
  out->Spec = models::SpecValue::Of(std::move(spec));
  return out;
}

Status V001Entry::Unmarshal(const models::ProposedEntry& entry) {
  const auto* in = dynamic_cast<const models::Intoto*>(&entry);
  if (in == nullptr) return Fail(Error::New("cannot unmarshal non Intoto v0.0.1 type"));
  if (auto st = DecodeEntry(in->Spec, &IntotoObj); !st) return st;
  // Must come before the dereferences of PublicKey here and of Content in ValidateEntry, neither
  // of which is checked again.
  if (auto st = IntotoObj.Validate(); !st) return st;
  StringReader key_in(*IntotoObj.PublicKey);
  auto key = pki::x509::NewPublicKey(key_in);
  if (!key) return Fail(key.error());
  // ValidateEntry builds its verifier from key_obj_, so the key is stored first. It is parsed for
  // a digest-only entry as well, since Canonicalize refuses a null key.
  key_obj_ = std::move(*key);
  return ValidateEntry();
}

Status V001Entry::ValidateEntry() {
  auto& content = *IntotoObj.Content;
  // An empty envelope is the form Canonicalize writes. With no signature to check, the envelope
  // digest must be present and valid; the payload digest may be missing, but is validated if
  // given.
  if (content.Envelope.empty()) {
    if (!content.Hash) return Fail(Error::New("missing hash value for envelope"));
    if (auto st = content.Hash->Validate(); !st) {
      return Fail(Errorf("validation error on envelope hash: {}", st.error()));
    }
    if (content.PayloadHash) {
      if (auto st = content.PayloadHash->Validate(); !st) {
        return Fail(Errorf("validation error on payload hash: {}", st.error()));
      }
    }
    return {};
  }
  auto verifier = signature::LoadVerifierWithOpts(key_obj_->CryptoPubKey(),
                                                  {signature::WithHash(signature::Hash::kSHA256)});
  if (!verifier) return Fail(verifier.error());
  auto wrapped = varnel::dsse::WrapVerifier(*verifier);
  StringReader env_in(content.Envelope);
  // Verification comes before parsing and before any digest is written, so a refused envelope
  // leaves Content and env_ as they were.
  if (auto st = wrapped->VerifySignature(&env_in, nullptr); !st) return st;
  auto env = varnel::dsse::ParseEnvelope(content.Envelope);
  if (!env) return Fail(env.error());
  // Decoded while env still owns the text, so the move into env_ has to come after this. env_
  // keeps the payload in base64, and IndexKeys decodes it again.
  auto payload = DecodePayload(env->Payload);
  if (!payload) return Fail(payload.error());
  env_ = std::move(*env);
  // emplace discards whatever digests the proposal carried, so both values are computed from the
  // verified envelope. A proposal that claims 64 zeros still ends up with the SHA-256 of its
  // envelope text.
  auto& ph = content.PayloadHash.emplace();
  ph.Algorithm = "sha256";
  ph.Value = pki::Sha256Hex(*payload);
  auto& h = content.Hash.emplace();
  h.Algorithm = "sha256";
  h.Value = pki::Sha256Hex(content.Envelope);
  return {};
}

// Builds a fresh schema instead of editing IntotoObj, so the envelope text stays out of the body
// while the entry keeps it. The key is written in its CanonicalValue form, not as supplied.
Result<std::string> V001Entry::Canonicalize(const Context&) {
  if (key_obj_ == nullptr) return Fail(Error::New("cannot canonicalize empty key"));
  if (!IntotoObj.Content) return Fail(Error::New("missing content"));
  if (!IntotoObj.Content->Hash) return Fail(Error::New("missing envelope hash"));
  auto pem = key_obj_->CanonicalValue();
  if (!pem) return Fail(pem.error());
  IntotoV001Schema canonical;
  auto& c = canonical.Content.emplace();
  c.Hash = IntotoObj.Content->Hash;
  c.PayloadHash = IntotoObj.Content->PayloadHash;
  canonical.PublicKey = std::move(*pem);
  models::Intoto out;
  out.APIVersion = std::string(kAPIVersion);
  out.Spec = models::SpecValue::Of(std::move(canonical));
  return out.MarshalJSON();
}

// Order: envelope digest, key digest, the key's subjects, payload digest, then statement subjects
// and predicate materials. A source that is absent is skipped, so the list may be partial.
// Duplicates are not removed here.
Result<std::vector<std::string>> V001Entry::IndexKeys() const {
  std::vector<std::string> keys;
  auto& log = client::Logger();
  const auto* content = IntotoObj.Content ? &*IntotoObj.Content : nullptr;
  if (content != nullptr && content->Hash) {
    keys.push_back(
        HashKey(content->Hash->Algorithm.value_or(""), content->Hash->Value.value_or("")));
  } else {
    log.Error("could not find content digest to include in index keys");
  }
  if (key_obj_ != nullptr) {
    if (auto pem = key_obj_->CanonicalValue()) {
      keys.push_back("sha256:" + pki::Sha256Hex(*pem));
      for (auto& s : key_obj_->Subjects()) keys.push_back(std::move(s));
    } else {
      log.Errorf(fmt::format("could not canonicalize public key to include in index keys: {}",
                             pem.error()));
    }
  } else {
    log.Error("could not find public key to include in index keys");
  }
  if (content != nullptr && content->PayloadHash) {
    keys.push_back(HashKey(content->PayloadHash->Algorithm.value_or(""),
                           content->PayloadHash->Value.value_or("")));
  } else {
    log.Error("could not find payload digest to include in index keys");
  }
  // An entry read from digests alone ends here too, because its env_ has an empty payload type.
  if (env_.PayloadType != kInTotoPayloadType) {
    log.Infof(
        fmt::format("unknown in_toto statement type ({}), cannot extract additional index keys",
                    env_.PayloadType));
    return keys;
  }
  auto statement = DecodePayload(env_.Payload);
  // A decoding failure is folded into subjects, so both kinds of failure are logged in one place.
  // Once subjects holds a value, statement does as well, which makes the later dereference valid.
  Result<std::vector<std::string>> subjects =
      statement ? dsse::v001::StatementSubjectDigests(*statement)
                : Result<std::vector<std::string>>(Fail(statement.error()));
  if (!subjects) {
    log.Errorf(fmt::format("error parsing payload as intoto statement: {}", subjects.error()));
    return keys;
  }
  keys.insert(keys.end(), subjects->begin(), subjects->end());
  if (auto materials = dsse::v001::PredicateMaterialDigests(*statement)) {
    keys.insert(keys.end(), materials->begin(), materials->end());
  }
  return keys;
}

Result<std::string> V001Entry::ArtifactHash() const {
  return PayloadHashKey(IntotoObj.Content, "intoto v0.0.1 entry not initialized");
}

Result<PublicKeys> V001Entry::Verifiers() const {
  if (!IntotoObj.PublicKey) return Fail(Error::New("intoto v0.0.1 entry not initialized"));
  StringReader in(*IntotoObj.PublicKey);
  auto key = pki::x509::NewPublicKey(in);
  if (!key) return Fail(key.error());
  return PublicKeys{std::shared_ptr<const pki::PublicKey>(std::move(*key))};
}

Status V001Entry::Insertable() const {
  if (!IntotoObj.Content) return Fail(Error::New("missing content property"));
  if (IntotoObj.Content->Envelope.empty()) return Fail(Error::New("missing envelope content"));
  if (!IntotoObj.PublicKey || IntotoObj.PublicKey->empty()) {
    return Fail(Error::New("missing publicKey content"));
  }
  if (key_obj_ == nullptr) return Fail(Error::New("failed to parse public key"));
  // env_ is set by ValidateEntry after the signature check, so an envelope placed in IntotoObj
  // without Unmarshal is refused here.
  if (env_.Payload.empty() || env_.PayloadType.empty() || env_.Signatures.empty()) {
    return Fail(Error::New("invalid DSSE envelope"));
  }
  return {};
}

std::string V001Entry::AttestationKey() const { return AttestationKeyOf(IntotoObj.Content); }

std::pair<std::string, std::optional<std::string>> V001Entry::AttestationKeyValue() const {
  return intoto::AttestationKeyValue(AttestationKey(), env_);
}

std::unique_ptr<EntryImpl> NewEntry() { return std::make_unique<V001Entry>(); }

void Register() { MustSetEntryFactory(*intoto::VersionMap(), kAPIVersion, NewEntry); }

}  // namespace varnel::types::intoto::v001

/*
 * Splits an envelope into payload, type and signature items, pairs each signature with the key
 * that verifies it, and later checks and condenses that record. CreateFromArtifactProperties and
 * Unmarshal both rely on dsse::v001::VerifyEnvelope; Unmarshal then sets env_ and the payload
 * digest. DecodeEntry removes one base64 layer, so IntotoObj holds payload and signatures still in
 * the envelope's own base64. A canonical body has no payload, and Unmarshal takes that as the sign
 * to skip verification. Insertable wants env_ filled, so such an entry does not pass it.
 */
#include "tlog/pkg/types/intoto/v0.0.2/entry.h"

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "tlog/pkg/client/logger.h"
#include "tlog/pkg/pki/x509/x509.h"
#include "tlog/pkg/types/dsse/v0.0.1/entry.h"
#include "tlog/pkg/types/intoto/intoto.h"

namespace varnel::types::intoto::v002 {
namespace {

using models::IntotoV002Schema;

// what names the member in the error, so a bad sig reads "failed parsing base64 data for
// signature: " and then the cause.
Result<std::string> DecodeMember(const std::string& text, std::string_view what) {
  auto raw = Base64Decode(text);
  if (!raw) return Fail(Errorf("failed parsing base64 data for {}: {}", what, raw.error()));
  return raw;
}

}  // namespace

// In the spec, payload, sig and publicKey are base64 of the text kept in the struct. An envelope
// signature "c2ln" stands in the spec as "YzJsbg=="; one decoding gives back "c2ln", the form
// handed to VerifyEnvelope.
Status DecodeEntry(const models::SpecValue& input, IntotoV002Schema* out) {
  auto object = SpecObject(input, out, "IntotoV002Schema");
  if (!object) return Fail(object.error());
  if (*object == nullptr) return {};
  const JsonValue* in = *object;
  models::IntotoV002SchemaContent content;
  auto& envelope = content.Envelope.emplace();
  // Whatever fails below, the output holds a content with an envelope.
  auto finish = [&](Status st) {
    out->Content = content;
    return st;
  };
  if (const JsonValue* c = ObjectMember(*in, "content")) {
    if (const JsonValue* e = ObjectMember(*c, "envelope")) {
      if (const std::string* t = TextMember(*e, "payloadType")) envelope.PayloadType = *t;
      // An absent or empty payload leaves the field empty, the mark of a canonical body.
      if (const std::string* p = TextMember(*e, "payload"); p && !p->empty()) {
        auto raw = DecodeMember(*p, "payload");
        if (!raw) return finish(Fail(raw.error()));
        envelope.Payload = std::move(*raw);
      }
      const JsonValue* sigs = e->Find("signatures");
      if (sigs != nullptr && sigs->is_array()) {
        // An empty array gives a present but empty list, while a missing one leaves Signatures
        // unset. Items that are not objects are skipped, so list positions can differ from those
        // in the JSON.
        auto& list = envelope.Signatures.emplace();
        for (const auto& item : sigs->items()) {
          if (!item.is_object()) continue;
          models::IntotoV002SchemaContentEnvelopeSignaturesItems0 s;
          if (const std::string* k = TextMember(item, "keyid")) s.Keyid = *k;
          if (const std::string* sig = TextMember(item, "sig")) {
            auto raw = DecodeMember(*sig, "signature");
            if (!raw) return finish(Fail(raw.error()));
            s.Sig = std::move(*raw);
          }
          if (const std::string* pk = TextMember(item, "publicKey")) {
            auto raw = DecodeMember(*pk, "public key");
            if (!raw) return finish(Fail(raw.error()));
            s.PublicKey = std::move(*raw);
          }
          // Added after its members have decoded, so on a failure the output has the earlier items
          // but not the faulty one.
          list.push_back(std::move(s));
        }
      }
    }
    ReadHashRecord(*c, "hash", content.Hash);
    ReadHashRecord(*c, "payloadHash", content.PayloadHash);
  }
  return finish({});
}

Result<models::ProposedEntryPtr> V002Entry::CreateFromArtifactProperties(
    const Context&, const ArtifactProperties& props) {
  auto read = ReadEnvelopeArtifact(props, "intoto envelopes cannot be fetched over HTTP(S)");
  if (!read) return Fail(read.error());
  const std::string& bytes = *read;
  auto env = varnel::dsse::ParseEnvelope(bytes);
  if (!env) return Fail(Errorf("payload must be a valid dsse envelope: {}", env.error()));
  auto keys = dsse::v001::ReadEnvelopeKeys(props);
  if (!keys) return Fail(keys.error());
  // Maps signature text to the key that verified it. Success does not mean that each signature is
  // in the map, hence the lookup below.
  auto pairs = dsse::v001::VerifyEnvelope(*keys, *env);
  if (!pairs) return Fail(pairs.error());

  IntotoV002Schema spec;
  auto& content = spec.Content.emplace();
  auto& envelope = content.Envelope.emplace();
  envelope.Payload = env->Payload;
  envelope.PayloadType = env->PayloadType;
  auto& list = envelope.Signatures.emplace();
  // Walking the envelope rather than the map keeps the items in envelope order, whatever the order
  // of the given keys.
  for (const auto& s : env->Signatures) {
    auto it = pairs->find(s.Sig);
    if (it == pairs->end())
      return Fail(Error::New("all signatures must have a key that verifies it"));
    auto canonical = it->second->CanonicalValue();
    if (!canonical) return Fail(Errorf("could not canonicize key: {}", canonical.error()));
    models::IntotoV002SchemaContentEnvelopeSignaturesItems0 item;
    item.PublicKey = std::move(*canonical);
    item.Sig = s.Sig;
    item.Keyid = s.KeyID;
    list.push_back(std::move(item));
  }
  // The digest covers the artifact text as read. The spec holds just the split parts, from which
  // that exact text cannot be rebuilt, and Unmarshal keeps this value as it finds it. The payload
  // digest is left for Unmarshal to add.
  auto& hash = content.Hash.emplace();
  hash.Algorithm = "sha256";
  hash.Value = pki::Sha256Hex(bytes);

  auto out = std::make_shared<models::Intoto>();
  out->APIVersion = std::string(kAPIVersion);
  out->Spec = models::SpecValue::Of(std::move(spec));
  return out;
}

Status V002Entry::Unmarshal(const models::ProposedEntry& entry) {
  const auto* in = dynamic_cast<const models::Intoto*>(&entry);
  if (in == nullptr) return Fail(Error::New("cannot unmarshal non Intoto v0.0.2 type"));
  if (auto st = DecodeEntry(in->Spec, &IntotoObj); !st) return st;
  if (auto st = IntotoObj.Validate(); !st) return st;
  const auto& envelope = *IntotoObj.Content->Envelope;
  // A canonical body ends here: there is no payload to verify, env_ is not filled, and the digests
  // stay as read.
  if (envelope.Payload.empty()) return {};

  varnel::dsse::Envelope env;
  env.PayloadType = envelope.PayloadType.value_or("");
  env.Payload = envelope.Payload;
  // keys and env.Signatures grow together, one element per non-null item; a missing key or
  // signature becomes an empty string.
  std::vector<std::string> keys;
  for (const auto& item : envelope.Signatures.value_or(
           std::vector<std::optional<models::IntotoV002SchemaContentEnvelopeSignaturesItems0>>{})) {
    if (!item) continue;
    env.Signatures.push_back({item->Keyid, item->Sig.value_or("")});
    keys.push_back(item->PublicKey.value_or(""));
  }
  auto pairs = dsse::v001::VerifyEnvelope(keys, env);
  if (!pairs) return Fail(pairs.error());
  // Set once verification has succeeded, which is what Insertable tests for. Copied rather than
  // moved, because env.Payload is decoded next.
  env_ = env;
  auto decoded = Base64Decode(env.Payload);
  if (!decoded) return Fail(Errorf("could not decode envelope payload: {}", decoded.error()));
  // Replaces any payload digest the proposal claimed with one over the decoded payload bytes.
  auto& ph = IntotoObj.Content->PayloadHash.emplace();
  ph.Algorithm = "sha256";
  ph.Value = pki::Sha256Hex(*decoded);
  return {};
}

// The order of checks decides which error a half-filled entry gives: schema, envelope digest,
// payload digest, then signatures.
Result<std::string> V002Entry::Canonicalize(const Context&) {
  if (auto st = IntotoObj.Validate(); !st) return Fail(st.error());
  const auto& content = *IntotoObj.Content;
  if (!content.Hash) return Fail(Error::New("missing envelope digest"));
  if (auto st = content.Hash->Validate(); !st) {
    return Fail(Errorf("error validating envelope digest: {}", st.error()));
  }
  if (!content.PayloadHash) return Fail(Error::New("missing payload digest"));
  if (auto st = content.PayloadHash->Validate(); !st) {
    return Fail(Errorf("error validating payload digest: {}", st.error()));
  }
  const auto& envelope = *content.Envelope;
  if (!envelope.Signatures || envelope.Signatures->empty()) {
    return Fail(Error::New("missing signatures"));
  }
  IntotoV002Schema canonical;
  auto& c = canonical.Content.emplace();
  auto& e = c.Envelope.emplace();
  // Payload is not copied, so reading the body back takes the early return in Unmarshal. Signature
  // items go in whole and in order, key id included.
  e.PayloadType = envelope.PayloadType;
  e.Signatures = envelope.Signatures;
  c.Hash = content.Hash;
  c.PayloadHash = content.PayloadHash;
  models::Intoto out;
  out.APIVersion = std::string(kAPIVersion);
  out.Spec = models::SpecValue::Of(std::move(canonical));
  return out.MarshalJSON();
}

// Order: for each signature its key digest and the key's subjects, then the payload digest,
// statement subjects and materials. The envelope digest is not among them. Errors carry the keys
// gathered so far, so a caller can still use a partial list; an entry without content or envelope
// gives an empty list and no error.
Result<std::vector<std::string>> V002Entry::IndexKeys() const {
  std::vector<std::string> keys;
  if (!IntotoObj.Content || !IntotoObj.Content->Envelope) {
    client::Logger().Info("IntotoObj content or dsse envelope is nil");
    return keys;
  }
  const auto& content = *IntotoObj.Content;
  const auto& envelope = *content.Envelope;
  if (envelope.Signatures) {
    for (const auto& item : *envelope.Signatures) {
      if (!item || !item->PublicKey)
        return Fail(WithIndexKeys(Error::New("malformed or missing signature"), keys));
      StringReader in(*item->PublicKey);
      auto key = pki::x509::NewPublicKey(in);
      if (!key) return Fail(WithIndexKeys(key.error(), keys));
      auto canonical = (*key)->CanonicalValue();
      if (!canonical)
        return Fail(WithIndexKeys(Errorf("could not canonicize key: {}", canonical.error()), keys));
      keys.push_back("sha256:" + pki::Sha256Hex(*canonical));
      for (auto& s : (*key)->Subjects()) keys.push_back(std::move(s));
    }
  }
  // Validated entries always carry it; one built otherwise must not be
  // read through an absent digest.
  if (!content.PayloadHash) return Fail(WithIndexKeys(Error::New("missing payload digest"), keys));
  keys.push_back(HashKey(content.PayloadHash->Algorithm.value_or(""),
                         content.PayloadHash->Value.value_or("")));

  const std::string type = envelope.PayloadType.value_or("");
  if (type != kInTotoPayloadType) {
    client::Logger().Infof(fmt::format("Unknown in_toto DSSE envelope Type: {}", type));
    return keys;
  }
  if (envelope.Payload.empty()) {
    client::Logger().Info("IntotoObj DSSE payload is empty");
    return keys;
  }
  // One decoding suffices, as DecodeEntry has already removed the outer layer.
  auto decoded = Base64Decode(envelope.Payload);
  if (!decoded)
    return Fail(
        WithIndexKeys(Errorf("could not decode envelope payload: {}", decoded.error()), keys));
  auto subjects = dsse::v001::StatementSubjectDigests(*decoded);
  if (!subjects) return Fail(WithIndexKeys(subjects.error(), keys));
  keys.insert(keys.end(), subjects->begin(), subjects->end());
  // Unlike a subject failure, a failure here is dropped and the keys so far are returned.
  if (auto materials = dsse::v001::PredicateMaterialDigests(*decoded)) {
    keys.insert(keys.end(), materials->begin(), materials->end());
  }
  return keys;
}

// Uses the payload digest, so it fails for an entry that lacks one even when the envelope digest
// is there.
Result<std::string> V002Entry::ArtifactHash() const {
  return PayloadHashKey(IntotoObj.Content, "intoto v0.0.2 entry not initialized");
}

// Returns one key per signature in signature order, so a key used by two items appears twice. One
// bad item fails the whole call.
Result<PublicKeys> V002Entry::Verifiers() const {
  if (!IntotoObj.Content || !IntotoObj.Content->Envelope) {
    return Fail(Error::New("intoto v0.0.2 entry not initialized"));
  }
  const auto& sigs = IntotoObj.Content->Envelope->Signatures;
  if (!sigs || sigs->empty()) return Fail(Error::New("no signatures found on intoto entry"));
  PublicKeys out;
  for (const auto& item : *sigs) {
    if (!item || !item->PublicKey) return Fail(Error::New("malformed or missing signature"));
    StringReader in(*item->PublicKey);
    auto key = pki::x509::NewPublicKey(in);
    if (!key) return Fail(key.error());
    out.push_back(std::shared_ptr<const pki::PublicKey>(std::move(*key)));
  }
  return out;
}

Status V002Entry::Insertable() const {
  if (!IntotoObj.Content) return Fail(Error::New("missing content property"));
  if (!IntotoObj.Content->Envelope) return Fail(Error::New("missing envelope property"));
  const auto& e = *IntotoObj.Content->Envelope;
  if (e.Payload.empty()) return Fail(Error::New("missing envelope content"));
  if (!e.PayloadType || e.PayloadType->empty())
    return Fail(Error::New("missing payloadType content"));
  if (!e.Signatures || e.Signatures->empty()) return Fail(Error::New("missing signatures content"));
  for (const auto& item : *e.Signatures) {
    if (!item) return Fail(Error::New("missing signature entry"));
    if (!item->Sig || item->Sig->empty()) return Fail(Error::New("missing signature content"));
    if (!item->PublicKey || item->PublicKey->empty()) {
      return Fail(Error::New("missing publicKey content"));
    }
  }
  // IntotoObj is public and can be filled by hand; env_ is private and set by Unmarshal after
  // verification, so this refuses an entry that was filled but not read.
  if (env_.Payload.empty() || env_.PayloadType.empty() || env_.Signatures.empty()) {
    return Fail(Error::New("invalid DSSE envelope"));
  }
  return {};
}

std::string V002Entry::AttestationKey() const { return AttestationKeyOf(IntotoObj.Content); }

std::pair<std::string, std::optional<std::string>> V002Entry::AttestationKeyValue() const {
  return intoto::AttestationKeyValue(AttestationKey(), env_);
}

std::unique_ptr<EntryImpl> NewEntry() { return std::make_unique<V002Entry>(); }

void Register() { MustSetEntryFactory(*intoto::VersionMap(), kAPIVersion, NewEntry); }

}  // namespace varnel::types::intoto::v002

/*
 * Turns a signed envelope and its keys into a log entry, and derives the index keys, artifact hash
 * and canonical body from it. CreateFromArtifactProperties builds a proposal; Unmarshal reads a
 * proposal or a logged entry, and for a proposal runs the same VerifyEnvelope pairing again before
 * replacing the content with hashes and signatures. The other methods work from what Unmarshal
 * left in DSSEObj, so it normally runs first. env_, extracted_index_keys_ and is_insertable_ are
 * filled only from a proposal, which is why a logged entry yields fewer index keys and is not
 * insertable.
 */
#include "tlog/pkg/types/dsse/v0.0.1/entry.h"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/dsse/envelope_verifier.h"
#include "signing/pkg/signature/dsse/verifier_adapter.h"
#include "signing/pkg/signature/options.h"
#include "tlog/pkg/client/logger.h"
#include "tlog/pkg/types/dsse/dsse.h"

namespace varnel::types::dsse::v001 {
namespace {

using models::DSSEV001Schema;
namespace envelope = varnel::dsse;

// Runs the envelope verifier with the one key; on success also names the
// signature it accepted (the first in envelope order that verifies).
Result<std::string> AcceptedSignature(const std::shared_ptr<const signature::Verifier>& verifier,
                                      const envelope::Envelope& env) {
  auto adapter = std::make_shared<envelope::VerifierAdapter>(verifier, signature::PublicKey());
  // The threshold is 1 because only one key is offered. Verify settles whether that key signed the
  // envelope at all; the loop below then finds which signature it was.
  auto ev = envelope::EnvelopeVerifier::New(1, {adapter});
  if (!ev) return Fail(ev.error());
  if (auto st = ev->Verify(Context::Background(), env); !st) return Fail(st.error());
  auto payload = env.DecodeB64Payload();
  if (!payload) return Fail(payload.error());
  const std::string pae = envelope::PAE(env.PayloadType, *payload);
  for (const auto& s : env.Signatures) {
    auto sig = envelope::DecodeB64(s.Sig);
    if (!sig) continue;
    StringReader sig_in(*sig);
    StringReader msg_in(pae);
    // The signature is returned as the envelope spells it, not decoded, because VerifyEnvelope
    // looks it up by that text.
    if (verifier->VerifySignature(&sig_in, &msg_in)) return s.Sig;
  }
  return Fail(Error::New("no signature verified"));
}

// Digest maps as a decoder into map[string]string reads them: null is
// empty, a non-text value fails; a repeated name keeps its first place and
// its last value.
Status AppendDigests(const JsonValue& digest, std::vector<std::string>& out) {
  if (digest.is_null()) return {};
  if (!digest.is_object()) return Fail(Error::New("digest is not an object"));
  // Collected apart from `out` so that a bad value adds nothing from this digest. A vector with a
  // linear search keeps document order, which a sorted map would lose.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, value] : digest.members()) {
    if (!value.is_string()) return Fail(Errorf("digest {} is not a text", name));
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.first == name; });
    if (it != entries.end()) {
      // For {"a":"1","b":"2","a":"3"} the second "a" overwrites in place, giving a:3 and then b:2.
      it->second = value.text();
    } else {
      entries.emplace_back(name, value.text());
    }
  }
  for (const auto& [name, value] : entries) out.push_back(name + ":" + value);
  return {};
}

// The digests of a list of {"digest": {...}} objects held at `member`.
Status AppendListDigests(const JsonValue& holder, std::string_view member,
                         std::vector<std::string>& out) {
  if (holder.is_null()) return {};
  if (!holder.is_object()) return Fail(Errorf("expected an object holding {}", member));
  const JsonValue* list = holder.Find(member);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return Fail(Errorf("{} is not a list", member));
  for (const auto& item : list->items()) {
    if (item.is_null()) continue;
    if (!item.is_object()) return Fail(Errorf("{} item is not an object", member));
    if (const JsonValue* d = item.Find("digest")) {
      if (auto st = AppendDigests(*d, out); !st) return st;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> StatementSubjectDigests(std::string_view statement) {
  auto doc = ParseJson(statement);
  if (!doc) return Fail(doc.error());
  std::vector<std::string> out;
  if (auto st = AppendListDigests(*doc, "subject", out); !st) return Fail(st.error());
  return out;
}

Result<std::vector<std::string>> PredicateMaterialDigests(std::string_view statement) {
  auto doc = ParseJson(statement);
  if (!doc) return Fail(doc.error());
  std::vector<std::string> out;
  // A document that is not an object has no predicate, so the answer is an empty list. A predicate
  // that is neither null nor an object does fail, in AppendListDigests.
  if (!doc->is_object()) return out;
  const JsonValue* predicate = doc->Find("predicate");
  if (predicate == nullptr) return out;
  if (auto st = AppendListDigests(*predicate, "materials", out); !st) return Fail(st.error());
  return out;
}

Result<std::vector<std::string>> ReadEnvelopeKeys(const ArtifactProperties& props) {
  std::vector<std::string> keys = props.PublicKeyBytes;
  for (const auto& path : props.PublicKeyPaths) {
    if (path.IsAbs()) return Fail(Error::New("dsse public keys cannot be fetched over HTTP(S)"));
    auto read = ReadLocalFile(path);
    if (!read) return Fail(Errorf("error reading public key file: {}", read.error()));
    keys.push_back(std::move(*read));
  }
  return keys;
}

// Each round pairs one key with one signature text. With signatures S1 and S2 and keys K2, K1, the
// first round removes S2, the second S1, and the map holds both. Offering K1 twice instead accepts
// S1 both times, leaves S2 in the set and fails at the end.
Result<KeyBySignature> VerifyEnvelope(const std::vector<std::string>& keys,
                                      const envelope::Envelope& env) {
  std::set<std::string> unverified;
  for (const auto& s : env.Signatures) unverified.insert(s.Sig);
  KeyBySignature result;
  for (const auto& key_bytes : keys) {
    // Leaving as soon as no signature is open keeps surplus keys from being parsed; without this a
    // trailing key that fits no signature would fail the envelope.
    if (unverified.empty()) break;
    StringReader in(key_bytes);
    auto key = pki::x509::NewPublicKey(in);
    if (!key) return Fail(Errorf("could not parse public key as x509: {}", key.error()));
    auto verifier = signature::LoadVerifierWithOpts(
        (*key)->CryptoPubKey(), {signature::WithHash(signature::Hash::kSHA256)});
    if (!verifier) return Fail(Errorf("could not load verifier: {}", verifier.error()));
    auto accepted = AcceptedSignature(*verifier, env);
    // A key that verifies nothing fails the whole call, even when a later key would cover the
    // signatures, so an unrelated key must not precede a needed one.
    if (!accepted) return Fail(Errorf("could not verify envelope: {}", accepted.error()));
    unverified.erase(*accepted);
    result[*accepted] = std::shared_ptr<pki::x509::PublicKey>(std::move(*key));
  }
  if (!unverified.empty())
    return Fail(Error::New("all signatures must have a key that verifies it"));
  return result;
}

// List items of the wrong type are skipped, while base64 that cannot be decoded is an error. The
// spec is built in a local value and moved to `out` last, so a failure halfway does not leave
// partial fields there.
Status DecodeEntry(const models::SpecValue& input, DSSEV001Schema* out) {
  auto object = SpecObject(input, out, "DSSEV001Schema");
  if (!object) return Fail(object.error());
  if (*object == nullptr) return {};
  const JsonValue* in = *object;
  DSSEV001Schema spec;
  if (const JsonValue* pc = ObjectMember(*in, "proposedContent")) {
    auto& p = spec.ProposedContent.emplace();
    if (const std::string* e = TextMember(*pc, "envelope")) p.Envelope = *e;
    const JsonValue* verifiers = pc->Find("verifiers");
    if (verifiers != nullptr && verifiers->is_array()) {
      for (const auto& v : verifiers->items()) {
        if (!v.is_string() || v.text().empty()) continue;
        auto raw = Base64Decode(v.text());
        if (!raw) return Fail(Errorf("failed parsing base64 data for verifier: {}", raw.error()));
        // The list comes into being with its first kept item: [1,""] leaves Verifiers absent, not
        // empty.
        if (!p.Verifiers) p.Verifiers.emplace();
        p.Verifiers->push_back(std::move(*raw));
      }
    }
  }
  const JsonValue* sigs = in->Find("signatures");
  if (sigs != nullptr && sigs->is_array()) {
    for (const auto& item : sigs->items()) {
      if (!item.is_object()) continue;
      models::DSSEV001SchemaSignaturesItems0 s;
      if (const std::string* text = TextMember(item, "signature")) s.Signature = *text;
      if (const std::string* v = TextMember(item, "verifier"); v && !v->empty()) {
        auto raw = Base64Decode(*v);
        if (!raw) {
          return Fail(Errorf("failed parsing base64 data for signature verifier: {}", raw.error()));
        }
        s.Verifier = std::move(*raw);
      }
      // An empty list stays absent, as a decoder's empty slice does.
      if (!spec.Signatures) spec.Signatures.emplace();
      spec.Signatures->push_back(std::move(s));
    }
  }
  ReadHashRecord(*in, "envelopeHash", spec.EnvelopeHash);
  ReadHashRecord(*in, "payloadHash", spec.PayloadHash);
  *out = std::move(spec);
  return {};
}

Result<models::ProposedEntryPtr> V001Entry::CreateFromArtifactProperties(
    const Context&, const ArtifactProperties& props) {
  auto read = ReadEnvelopeArtifact(props, "dsse envelopes cannot be fetched over HTTP(S)");
  if (!read) return Fail(read.error());
  const std::string& bytes = *read;
  auto env = envelope::ParseEnvelope(bytes);
  if (!env) return Fail(Errorf("payload must be a valid DSSE envelope: {}", env.error()));
  auto keys = ReadEnvelopeKeys(props);
  if (!keys) return Fail(keys.error());
  auto pairs = VerifyEnvelope(*keys, *env);
  if (!pairs) return Fail(pairs.error());

  DSSEV001Schema spec;
  auto& pc = spec.ProposedContent.emplace();
  // The text is kept byte for byte, since Unmarshal hashes exactly this text; re-serializing the
  // parsed envelope could change the hash.
  pc.Envelope = bytes;
  // The pairs come out in order of signature text, so the verifier list does not follow the
  // caller's key order. Surplus keys that were never tried are left out.
  for (const auto& [sig, key] : *pairs) {
    auto canonical = key->CanonicalValue();
    if (!canonical) return Fail(canonical.error());
    if (!pc.Verifiers) pc.Verifiers.emplace();
    pc.Verifiers->push_back(std::move(*canonical));
  }
  auto out = std::make_shared<models::DSSE>();
  out->APIVersion = std::string(kAPIVersion);
  out->Spec = models::SpecValue::Of(std::move(spec));
  return out;
}

// Accepts exactly one of two forms: proposedContent, or both hashes with at least one signature.
// The members are assigned only after the last check that can fail, so an error leaves the entry
// as it was.
Status V001Entry::Unmarshal(const models::ProposedEntry& entry) {
  const auto* in = dynamic_cast<const models::DSSE*>(&entry);
  if (in == nullptr) return Fail(Error::New("cannot unmarshal non DSSE v0.0.1 type"));
  DSSEV001Schema spec;
  if (auto st = DecodeEntry(in->Spec, &spec); !st) return st;
  if (auto st = spec.Validate(); !st) return st;

  // An empty signature list counts as none: it neither completes the logged form nor clashes with
  // proposedContent.
  const bool has_sigs = spec.Signatures && !spec.Signatures->empty();
  if (!spec.ProposedContent) {
    if (!spec.EnvelopeHash || !spec.PayloadHash || !has_sigs) {
      return Fail(Error::New(
          "either proposedContent or envelopeHash, payloadHash, and signatures must be present"));
    }
    // The logged form carries no envelope, so its hashes and signatures are stored as read. env_
    // and is_insertable_ are not touched, which on a fresh entry means a partial set of index keys
    // and a refusal from Insertable.
    DSSEObj = std::move(spec);
    return {};
  }
  if (spec.EnvelopeHash || spec.PayloadHash || has_sigs) {
    return Fail(
        Error::New("either proposedContent or envelopeHash, payloadHash, and signatures "
                   "must be present but not both"));
  }
  if (!spec.ProposedContent->Envelope) {
    return Fail(Error::New("proposed content envelope is missing"));
  }
  // A reference into spec.ProposedContent, so the envelope hash has to be taken before that member
  // is reset near the end.
  const std::string& text = *spec.ProposedContent->Envelope;
  auto env = envelope::ParseEnvelope(text);
  if (!env) return Fail(env.error());
  if (env->Signatures.empty())
    return Fail(Error::New("DSSE envelope must contain 1 or more signatures"));

  std::vector<std::string> keys;
  // value_or returns a temporary that lives for the whole loop. An absent list gives no keys, and
  // VerifyEnvelope then fails because the signatures stay unverified.
  for (const auto& v : spec.ProposedContent->Verifiers.value_or(std::vector<models::Bytes>{})) {
    if (v.empty())
      return Fail(Error::New("an invalid null verifier was provided in ProposedContent"));
    keys.push_back(v);
  }
  auto pairs = VerifyEnvelope(keys, *env);
  if (!pairs) return Fail(pairs.error());

  // The map iterates in ascending byte order of the signature texts.
  spec.Signatures.emplace();
  for (const auto& [sig, key] : *pairs) {
    auto canonical = key->CanonicalValue();
    if (!canonical) return Fail(canonical.error());
    models::DSSEV001SchemaSignaturesItems0 item;
    item.Signature = sig;
    item.Verifier = std::move(*canonical);
    spec.Signatures->push_back(std::move(item));
  }
  auto payload = env->DecodeB64Payload();
  if (!payload) return Fail(payload.error());

  if (env->PayloadType == kInTotoPayloadType) {
    if (auto subjects = StatementSubjectDigests(*payload)) {
      // Subject digests are added before the predicate is looked at, so an unreadable predicate
      // costs only the material digests. An unreadable statement adds nothing, and in neither case
      // is the entry refused.
      extracted_index_keys_.insert(extracted_index_keys_.end(), subjects->begin(), subjects->end());
      if (auto materials = PredicateMaterialDigests(*payload)) {
        extracted_index_keys_.insert(extracted_index_keys_.end(), materials->begin(),
                                     materials->end());
      }
    }
  }
  auto& ph = spec.PayloadHash.emplace();
  ph.Algorithm = "sha256";
  // The payload hash covers the decoded bytes, while the envelope hash below covers the JSON text
  // as given: reformatting the envelope changes the second and leaves the first.
  ph.Value = pki::Sha256Hex(*payload);
  auto& eh = spec.EnvelopeHash.emplace();
  eh.Algorithm = "sha256";
  eh.Value = pki::Sha256Hex(text);

  env->Payload.clear();
  env_ = std::move(*env);
  // Set because the proposed content is dropped on the next line, and Insertable would otherwise
  // find it missing.
  is_insertable_ = true;
  spec.ProposedContent.reset();
  DSSEObj = std::move(spec);
  return {};
}

// Sorting works on a copy, so DSSEObj keeps its own order, and a logged entry whose signatures
// arrive unsorted still gives a sorted body.
Result<std::string> V001Entry::Canonicalize(const Context&) {
  DSSEV001Schema canonical;
  canonical.EnvelopeHash = DSSEObj.EnvelopeHash;
  canonical.PayloadHash = DSSEObj.PayloadHash;
  if (DSSEObj.Signatures) {
    for (const auto& item : *DSSEObj.Signatures) {
      // Checked for each item before sorting, because the comparison dereferences both the item
      // and its signature.
      if (!item || !item->Signature) {
        return Fail(Error::New("canonical entry missing required signature"));
      }
    }
    canonical.Signatures = DSSEObj.Signatures;
    // Stable, so that equal signature texts keep their order and the body
    // (hence the leaf hash) does not depend on the sort's whims.
    std::stable_sort(canonical.Signatures->begin(), canonical.Signatures->end(),
                     [](const auto& a, const auto& b) { return *a->Signature < *b->Signature; });
  }
  models::DSSE out;
  out.APIVersion = std::string(kAPIVersion);
  out.Spec = models::SpecValue::Of(std::move(canonical));
  return out.MarshalJSON();
}

// The order is fixed: for each signature the key hash followed by the key's subjects, then payload
// hash, envelope hash and statement digests. An error takes along the keys gathered up to that
// point.
Result<std::vector<std::string>> V001Entry::IndexKeys() const {
  std::vector<std::string> keys;
  if (DSSEObj.Signatures) {
    for (const auto& item : *DSSEObj.Signatures) {
      if (!item || !item->Verifier)
        return Fail(WithIndexKeys(Error::New("missing or malformed public key"), keys));
      StringReader in(*item->Verifier);
      auto key = pki::x509::NewPublicKey(in);
      if (!key) return Fail(WithIndexKeys(key.error(), keys));
      auto canonical = (*key)->CanonicalValue();
      if (!canonical)
        return Fail(
            WithIndexKeys(Errorf("could not canonicalize key: {}", canonical.error()), keys));
      // Hashing the canonical form and not the stored bytes lets different encodings of one key
      // share an index key.
      keys.push_back("sha256:" + pki::Sha256Hex(*canonical));
      for (auto& s : (*key)->Subjects()) keys.push_back(std::move(s));
    }
  }
  if (const auto& h = DSSEObj.PayloadHash) {
    keys.push_back(HashKey(h->Algorithm.value_or(""), h->Value.value_or("")));
  }
  if (const auto& h = DSSEObj.EnvelopeHash) {
    keys.push_back(HashKey(h->Algorithm.value_or(""), h->Value.value_or("")));
  }
  if (!env_) {
    client::Logger().Info("DSSEObj content or DSSE envelope is nil, returning partial set of keys");
    return keys;
  }
  if (env_->PayloadType == kInTotoPayloadType) {
    keys.insert(keys.end(), extracted_index_keys_.begin(), extracted_index_keys_.end());
  } else {
    client::Logger().Infof(fmt::format("Unknown DSSE envelope payloadType: {}", env_->PayloadType));
  }
  return keys;
}

// The artifact is the payload, not the envelope around it, so signing the same payload again
// leaves this value unchanged.
Result<std::string> V001Entry::ArtifactHash() const {
  const auto& h = DSSEObj.PayloadHash;
  if (!h || !h->Algorithm || !h->Value)
    return Fail(Error::New("dsse v0.0.1 entry not initialized"));
  return HashKey(*h->Algorithm, *h->Value);
}

Result<PublicKeys> V001Entry::Verifiers() const {
  if (!DSSEObj.Signatures || DSSEObj.Signatures->empty()) {
    return Fail(Error::New("dsse v0.0.1 entry not initialized"));
  }
  PublicKeys out;
  for (const auto& item : *DSSEObj.Signatures) {
    if (!item || !item->Verifier) return Fail(Error::New("missing or malformed public key"));
    StringReader in(*item->Verifier);
    auto key = pki::x509::NewPublicKey(in);
    if (!key) return Fail(key.error());
    out.push_back(std::shared_ptr<const pki::PublicKey>(std::move(*key)));
  }
  return out;
}

// Unmarshal drops ProposedContent after verifying it, so the flag has to be asked first. The later
// checks serve an entry whose DSSEObj was filled directly, and look for presence only.
Status V001Entry::Insertable() const {
  if (is_insertable_) return {};
  const auto& pc = DSSEObj.ProposedContent;
  if (!pc) return Fail(Error::New("missing proposed content"));
  if (!pc->Envelope || pc->Envelope->empty())
    return Fail(Error::New("missing proposed DSSE envelope"));
  if (!pc->Verifiers || pc->Verifiers->empty())
    return Fail(Error::New("missing proposed verifiers"));
  return {};
}

std::unique_ptr<EntryImpl> NewEntry() { return std::make_unique<V001Entry>(); }

void Register() { MustSetEntryFactory(*dsse::VersionMap(), kAPIVersion, NewEntry); }

}  // namespace varnel::types::dsse::v001

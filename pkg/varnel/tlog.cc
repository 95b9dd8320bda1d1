/*
 * Records signatures and attestations in a transparency log, finds them there again, and checks
 * log entries against trusted keys. An upload builds a proposed entry and sends it; if the log
 * answers that the entry exists, that entry is fetched and verified before it is returned. Entries
 * that are fetched or searched for are tied to their UUID by recomputing the leaf hash from the
 * body. Offline verification first proves inclusion in the tree and then checks the log's
 * signature over the entry (the SET), using either trusted material or a key set. The inner
 * helpers dereference optional fields that VerifyTLogEntryOffline has checked, so they have to be
 * reached through it.
 */
#include "pkg/varnel/tlog.h"

#include <charconv>
#include <chrono>
#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/merkle/merkle.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/verify_errors.h"
#include "tlog/pkg/generated/client/create_log_entry.h"
#include "tlog/pkg/generated/client/entries_client.h"
#include "tlog/pkg/generated/client/get_log_entry_by_uuid.h"
#include "tlog/pkg/generated/client/search_log_query.h"
#include "tlog/pkg/generated/models/hashedpeltod_v001_schema.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/generated/models/search_log_query.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/types.h"
#include "tlog/pkg/verify/verify.h"
#include "trust/pkg/tlog/check.h"
#include "trust/pkg/tlog/entry.h"

namespace varnel {
namespace {

constexpr std::chrono::milliseconds kNoTimeLimit{0};

// The name of a JSON value's type, for "expected string, got ..." errors.
Result<std::string> DecodedBody(const models::LogEntryAnon& entry) {
  // The body is held as a JSON value and may be absent or of another type. Only a string can be
  // decoded here, and the leaf hash and the trusted material check both work on the decoded bytes.
  if (!entry.Body || !entry.Body->is_string()) {
    return Fail(Errorf("invalid body type: expected string, got {}", entry.Body ? JsonKindName(*entry.Body) : "null"));
  }
  return Base64Decode(entry.Body->text());
}

std::string_view HashAlgorithm(signature::Hash h) {
  switch (h) {
    case signature::Hash::kSHA384:
      return "sha384";
    case signature::Hash::kSHA512:
      return "sha512";
    // Any hash other than the two above is named sha256, so a new algorithm needs its own case or
    // its entries will carry the wrong name.
    default:
      return "sha256";
  }
}

// Builds the entry from a digest, not from the payload: Sum() is read here, so the caller must
// have written the whole payload to the hash already. The signature is taken as raw bytes, not as
// base64.
models::ProposedEntryPtr PeltoEntry(const NamedHash& hash, std::string_view signature,
                                    std::string_view pem) {
  models::HashedpeltodV001Schema spec;
  spec.Data.emplace().Hash.emplace();
  spec.Data->Hash->Algorithm = std::string(HashAlgorithm(hash.HashFunc()));
  spec.Data->Hash->Value = HexEncode(hash.Sum());
  auto& sig = spec.Signature.emplace();
  sig.Content = std::string(signature);
  sig.PublicKey.emplace().Content = std::string(pem);
  auto entry = std::make_shared<models::Hashedpeltod>();
  entry->APIVersion = "0.0.1";
  entry->Spec = models::SpecValue::Of(std::move(spec));
  return entry;
}

Result<models::ProposedEntryPtr> EnvelopeEntry(const Context& ctx, std::string_view kind,
                                               std::string_view envelope, std::string_view pem) {
  if (pem.empty()) return Fail(Error::New("public key provided has 0 length"));
  // The kinds have to be registered before NewProposedEntry looks one up by name. Each path that
  // needs them registers them itself, so no set-up call is expected from callers.
  types::kinds::RegisterKinds();
  types::ArtifactProperties props;
  props.ArtifactBytes = std::string(envelope);
  props.PublicKeyBytes = {std::string(pem)};
  return types::NewProposedEntry(ctx, kind, "0.0.1", props);
}

Status CheckExisting(const Context& ctx, const models::LogEntryAnon& entry,
                     const TLogTrust& trust) {
  // Trust given by the caller is used as it stands. The default keys are loaded only when neither
  // source is set, so a caller with its own keys does not depend on that loading step.
  if (trust.trusted_material != nullptr || trust.keys != nullptr) {
    return VerifyTLogEntryOffline(ctx, entry, trust.keys, trust.trusted_material);
  }
  auto keys = GetPeltoPubs(ctx);
  if (!keys) return Fail(Errorf("loading trusted pelto public keys: {}", keys.error()));
  return VerifyTLogEntryOffline(ctx, entry, &*keys, nullptr);
}

// Sends the proposed entry and returns what the log stored. A conflict answer is not treated as a
// failure: it leads to the existing entry, which must pass CheckExisting before it is returned.
Result<models::LogEntryAnon> DoUpload(const Context& ctx, client::Pelto& pelto,
                                      models::ProposedEntryPtr proposed, const TLogTrust& trust) {
  auto params = client::entries::NewCreateLogEntryParamsWithContext(ctx);
  params.SetTimeout(kNoTimeLimit);
  params.SetProposedEntry(std::move(proposed));
  auto created = pelto.Entries->CreateLogEntry(&params);
  if (created) {
    // The payload maps UUIDs to entries, and its first element is read next, which would be
    // undefined for an empty map.
    if ((*created)->Payload.empty()) return Fail(Error::New("bad response from server"));
    return (*created)->Payload.begin()->second;
  }
  // Only the conflict type carries the location of the existing entry; every other error goes back
  // to the caller unchanged.
  const auto* conflict = created.error().As<client::entries::CreateLogEntryConflict>();
  if (conflict == nullptr) return Fail(created.error());

  ui::Infof(ctx, "Signature already exists. Fetching and verifying inclusion proof.");
  std::string_view uuid = conflict->Location;
  // Keeps the last path segment: "/entries/ab12" gives "ab12", and a location without a slash is
  // used whole. The view points into the conflict error, so `created` has to stay alive until the
  // fetch below is done.
  if (auto slash = uuid.rfind('/'); slash != std::string_view::npos) uuid.remove_prefix(slash + 1);
  auto entry = GetTlogEntry(ctx, pelto, uuid);
  if (!entry) return Fail(entry.error());
  // The log's claim that it holds the entry counts only once the entry
  // checks out under keys the caller trusts.
  if (auto checked = CheckExisting(ctx, *entry, trust); !checked) {
    return Fail(Errorf("verifying existing log entry: {}", checked.error()));
  }
  return entry;
}

// Ties an entry to the name it was returned under: the last 64 hex digits of a UUID are the leaf
// hash of the body. The comparison is made on raw bytes, after GetUUID has dropped a tree prefix
// if there is one.
Status VerifyUUID(std::string_view uuid, const models::LogEntryAnon& entry) {
  auto leaf = internal::GetUUID(uuid);
  if (!leaf) return Fail(leaf.error());
  auto computed = ComputeLeafHash(entry);
  if (!computed) return Fail(computed.error());
  // GetUUID has checked that the text is hex.
  if (*HexDecode(*leaf) != *computed) {
    return Fail(Error::New("computed leaf hash did not match UUID"));
  }
  return {};
}

Result<std::vector<models::ProposedEntryPtr>> ProposedEntries(std::string_view b64_signature,
                                                              std::string_view payload,
                                                              std::string_view pem) {
  auto signature = Base64Decode(b64_signature);
  if (!signature) return Fail(Errorf("decoding base64 signature: {}", signature.error()));
  // An empty signature marks the payload as an attestation envelope, which carries its signatures
  // inside. Otherwise the payload is hashed with SHA-256 and gives exactly one candidate entry.
  if (!signature->empty()) {
    auto hash = CryptoNamedHash::New(signature::Hash::kSHA256);
    if (!hash) return Fail(hash.error());
    if (auto wrote = hash->Write(payload); !wrote) return Fail(wrote.error());
    return std::vector<models::ProposedEntryPtr>{PeltoEntry(*hash, *signature, pem)};
  }
  // An attestation: the log may hold it under either envelope kind.
  auto intoto = EnvelopeEntry(Context::Background(), "intoto", payload, pem);
  if (!intoto) return Fail(intoto.error());
  auto dsse = EnvelopeEntry(Context::Background(), "dsse", payload, pem);
  if (!dsse) return Fail(dsse.error());
  // Both kinds go into one query, so building either one must succeed even if the log holds only
  // the other.
  return std::vector<models::ProposedEntryPtr>{std::move(*dsse), std::move(*intoto)};
}

// Needs the root hash, log index and tree size to be set, which VerifyTLogEntryOffline checks
// before it calls this. The leaf is recomputed from the entry's own body, so a valid proof for a
// different body does not pass.
Status VerifyInclusionProof(const models::LogEntryAnon& entry, const models::InclusionProof& p) {
  std::vector<std::string> hashes;
  // A missing hash list counts as an empty path. That is valid for a tree of size 1, where the
  // leaf at index 0 is itself the root.
  if (p.Hashes) {
    for (const auto& h : *p.Hashes) {
      auto raw = HexDecode(h);
      if (!raw)
        return Fail(Errorf("verifying inclusion proof: decoding hash {}: {}", h, raw.error()));
      hashes.push_back(std::move(*raw));
    }
  }
  auto root = HexDecode(*p.RootHash);
  if (!root) return Fail(Errorf("verifying inclusion proof: decoding root hash: {}", root.error()));
  auto leaf = ComputeLeafHash(entry);
  if (!leaf) return Fail(leaf.error());
  // The signs are checked before the casts, since -1 would turn into 2^64 - 1 as an unsigned
  // index.
  if (*p.LogIndex < 0 || *p.TreeSize < 0) {
    return Fail(Error::New("verifying inclusion proof: negative log index or tree size"));
  }
  auto verified = merkle::VerifyInclusion(static_cast<uint64_t>(*p.LogIndex),
                                          static_cast<uint64_t>(*p.TreeSize), *leaf, hashes, *root);
  if (!verified) return Fail(Errorf("verifying inclusion proof: {}", verified.error()));
  return {};
}

Status VerifyWithTrustedMaterial(const models::LogEntryAnon& entry,
                                 const root::TrustedMaterial& tm) {
  auto log_id = HexDecode(entry.LogID.value_or(""));
  if (!log_id) return Fail(Errorf("decoding log ID: {}", log_id.error()));
  auto body = DecodedBody(entry);
  if (!body) return Fail(body.error());
  types::kinds::RegisterKinds();
  // The verification block and its proof are dereferenced without a test because
  // VerifyTLogEntryOffline has already rejected entries that lack either.
  const auto& verification = *entry.Verification;
  auto tle =
      tlog::NewEntry(*body, entry.IntegratedTime.value_or(0), entry.LogIndex.value_or(0), *log_id,
                     verification.SignedEntryTimestamp, &*verification.InclusionProof);
  if (!tle) return Fail(Errorf("converting tlog entry: {}", tle.error()));
  auto logs = tm.PeltoLogs();
  // Absent log keys are passed on as an empty map, so VerifySET makes the decision in that case
  // too.
  if (auto set = tlog::VerifySET(*tle, logs ? *logs : root::TransparencyLogMap{}); !set) {
    return Fail(Errorf("verifying SET offline: {}", set.error()));
  }
  return {};
}

Status VerifyWithKeys(const Context& ctx, const models::LogEntryAnon& entry,
                      const TrustedTransparencyLogPubKeys& keys) {
  // Every key in the set is checked, not just the one that signed this entry, so a single key of
  // another family fails the verification of any entry.
  for (const auto& [id, key] : keys.Keys) {
    if (key.PubKey.family() != signature::KeyFamily::kECDSA) {
      return Fail(Errorf("pelto Public key for LogID {} is not type ecdsa.PublicKey", id));
    }
  }
  oci::PeltoPayload payload;
  // The body is known to be present here, because the inclusion check that runs first has already
  // decoded it.
  payload.Body = *entry.Body;
  payload.IntegratedTime = entry.IntegratedTime.value_or(0);
  payload.LogIndex = entry.LogIndex.value_or(0);
  payload.LogID = entry.LogID.value_or("");
  // Keys are stored under their log ID, so the ID in the entry selects the one key that is tried;
  // the others are not used as a fallback.
  auto found = keys.Keys.find(payload.LogID);
  if (found == keys.Keys.end()) {
    return Fail(Error::New(
        "pelto log public key not found for payload. Check your TUF root (see varnel initialize) "
        "or set a custom key with env var BRAMWICK_PELTO_PUBLIC_KEY"));
  }
  if (auto set = VerifySET(payload, entry.Verification->SignedEntryTimestamp, found->second.PubKey);
      !set) {
    return Fail(Errorf("verifying signedEntryTimestamp: {}", set.error()));
  }
  // The status is looked at only after the signature has verified. A key that is no longer active
  // still gives success, with a message to the user, so that entries signed before a key change
  // stay verifiable.
  if (found->second.Status != tuf::StatusKind::kActive) {
    ui::Infof(ctx, "Successfully verified Pelto entry using an expired verification key");
  }
  return {};
}

}  // namespace

namespace internal {

// Accepts a bare leaf hash of 64 hex digits, or an entry ID of 80, which is a 16-digit tree ID
// followed by that hash. For 80 characters the prefix is cut off and the rest goes through the 64
// case; the prefix itself is not checked here.
Result<std::string> GetUUID(std::string_view uuid) {
  if (uuid.size() == 64) {
    if (auto raw = HexDecode(uuid); !raw) {
      return Fail(Errorf("uuid {} is not a valid hex string: {}", uuid, raw.error()));
    }
    return std::string(uuid);
  }
  if (uuid.size() == 80) return GetUUID(uuid.substr(16));
  return Fail(Errorf("invalid ID len {} for {}", uuid.size(), uuid));
}

// Answers the tree part of an ID: the text itself for 16 characters, the first 16 for 80, and an
// empty string for a bare leaf hash of 64, which names no tree. IsExpectedResponseUUID relies on
// the empty string meaning "unknown" and not an error.
Result<std::string> GetTreeUUID(std::string_view uuid) {
  if (uuid.size() == 16) {
    // A signed 64-bit number in base 16, an optional sign first.
    std::string_view digits = uuid;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
    // The number is parsed as unsigned and then held to the signed range: "7fffffffffffffff" is
    // the largest value accepted without a sign, and "8000000000000000" is out of range. Parsing
    // must also use up all the digits, so text with a stray letter such as 'z' is invalid syntax.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        magnitude > limit) {
      return Fail(Errorf("could not convert treeID {} to int64: {}", uuid,
                         ec == std::errc::result_out_of_range || magnitude > limit
                             ? "value out of range"
                             : "invalid syntax"));
    }
    if (magnitude == 0) return Fail(Error::New("0 is not a valid TreeID"));
    return std::string(uuid);
  }
  if (uuid.size() == 64) return std::string();
  if (uuid.size() == 80) return GetTreeUUID(uuid.substr(0, 16));
  return Fail(Errorf("invalid ID len {} for {}", uuid.size(), uuid));
}

Status IsExpectedResponseUUID(std::string_view requested, std::string_view returned) {
  auto want = GetUUID(requested);
  if (!want) return Fail(want.error());
  auto got = GetUUID(returned);
  if (!got) return Fail(got.error());
  // The leaf hashes are compared first, as text, and have to match whether or not either ID names
  // a tree.
  if (*want != *got) return Fail(Errorf("expected EntryUUID {} got UUID {}", requested, returned));
  auto want_tree = GetTreeUUID(requested);
  if (!want_tree) return Fail(want_tree.error());
  auto got_tree = GetTreeUUID(returned);
  if (!got_tree) return Fail(got_tree.error());
  // Trees are compared only when both IDs name one. A request by 64-digit hash therefore accepts
  // an 80-digit answer from any tree, while two 80-digit IDs must agree in their first 16 digits
  // too.
  if (want_tree->empty() || got_tree->empty() || *want_tree == *got_tree) return {};
  return Fail(Errorf("expected UUID {} from shard {}: got UUID {} from shard {}", requested,
                     *want_tree, returned, *got_tree));
}

}  // namespace internal

Result<models::LogEntryAnon> TLogUpload(const Context& ctx, client::Pelto& pelto,
                                        std::string_view signature, NamedHash& sha256,
                                        std::string_view pem, const TLogTrust& trust) {
  SHA256NamedHash named(sha256);
  return TLogUploadWithCustomHash(ctx, pelto, signature, named, pem, trust);
}

Result<models::LogEntryAnon> TLogUploadWithCustomHash(const Context& ctx, client::Pelto& pelto,
                                                      std::string_view signature, NamedHash& hash,
                                                      std::string_view pem,
                                                      const TLogTrust& trust) {
  // The digest is taken from `hash` while the entry is being built, so the payload must have been
  // written to it before this call.
  return DoUpload(ctx, pelto, PeltoEntry(hash, signature, pem), trust);
}

Result<models::LogEntryAnon> TLogUploadDSSEEnvelope(const Context& ctx, client::Pelto& pelto,
                                                    std::string_view envelope, std::string_view pem,
                                                    const TLogTrust& trust) {
  // Differs from the in-toto upload below only in the entry kind; an empty key is refused before
  // anything is sent.
  auto entry = EnvelopeEntry(ctx, "dsse", envelope, pem);
  if (!entry) return Fail(entry.error());
  return DoUpload(ctx, pelto, std::move(*entry), trust);
}

Result<models::LogEntryAnon> TLogUploadInTotoAttestation(const Context& ctx, client::Pelto& pelto,
                                                         std::string_view envelope,
                                                         std::string_view pem,
                                                         const TLogTrust& trust) {
  auto entry = EnvelopeEntry(ctx, "intoto", envelope, pem);
  if (!entry) return Fail(entry.error());
  return DoUpload(ctx, pelto, std::move(*entry), trust);
}

Result<models::LogEntryAnon> GetTlogEntry(const Context& ctx, client::Pelto& pelto,
                                          std::string_view uuid) {
  auto params = client::entries::NewGetLogEntryByUUIDParams();
  params.SetContext(ctx);
  params.SetTimeout(kNoTimeLimit);
  params.WithEntryUUID(std::string(uuid));
  auto answer = pelto.Entries->GetLogEntryByUUID(&params);
  if (!answer) return Fail(answer.error());
  if ((*answer)->Payload.empty()) return Fail(Error::New("empty response"));
  // Only the first entry of the answer is considered. Both names refer into `answer`, and the
  // return at the end copies the entry out.
  const auto& [returned, entry] = *(*answer)->Payload.begin();
  // Two checks are needed: this one shows that the log answered for the ID that was asked for, and
  // the next that the body really hashes to that ID. Either alone would let a different entry
  // through.
  if (auto same = internal::IsExpectedResponseUUID(uuid, returned); !same) {
    return Fail(Errorf("unexpected entry returned from pelto server: {}", same.error()));
  }
  if (auto verified = VerifyUUID(returned, entry); !verified) return Fail(verified.error());
  return entry;
}

Result<std::vector<models::LogEntryAnon>> FindTlogEntry(const Context& ctx, client::Pelto& pelto,
                                                        std::string_view signature,
                                                        std::string_view payload,
                                                        std::string_view pem) {
  auto proposed = ProposedEntries(signature, payload, pem);
  if (!proposed) return Fail(proposed.error());
  auto query = std::make_shared<models::SearchLogQuery>();
  query->SetEntries(std::move(*proposed));
  auto params = client::entries::NewSearchLogQueryParams();
  params.SetContext(ctx);
  params.SetTimeout(kNoTimeLimit);
  params.WithEntry(std::move(query));
  auto answer = pelto.Entries->SearchLogQuery(&params);
  if (!answer) return Fail(Errorf("searching log query: {}", answer.error()));
  // No match at all is an error, unlike matches that the loop below drops.
  if ((*answer)->Payload.empty()) {
    return Fail(Error::New("signature not found in transparency log"));
  }
  std::vector<models::LogEntryAnon> kept;
  for (const auto& found : (*answer)->Payload) {
    for (const auto& [uuid, entry] : found) {
      // An entry whose body does not hash to its UUID is left out without an error, so the
      // returned list can be shorter than the answer, or empty. Signatures and inclusion proofs
      // are not checked here.
      if (VerifyUUID(uuid, entry)) kept.push_back(entry);
    }
  }
  return kept;
}

Result<std::string> ComputeLeafHash(const models::LogEntryAnon& entry) {
  auto body = DecodedBody(entry);
  if (!body) return Fail(body.error());
  // The hash covers the decoded body, not its base64 text. Both the UUID check and the inclusion
  // proof depend on this same value.
  return merkle::LeafHash(*body);
}

Status VerifyTLogEntryOffline(const Context& ctx, const models::LogEntryAnon& entry,
                              const TrustedTransparencyLogPubKeys* keys,
                              const root::TrustedMaterial* trusted_material) {
  // These checks guard the dereferences in the helpers below, so they have to stay ahead of both
  // calls.
  if (!entry.Verification || !entry.Verification->InclusionProof) {
    return Fail(Error::New("inclusion proof not provided"));
  }
  const auto& proof = *entry.Verification->InclusionProof;
  if (!proof.RootHash || !proof.LogIndex || !proof.TreeSize) {
    return Fail(Error::New("inclusion proof fields not provided"));
  }
  if (trusted_material == nullptr && keys == nullptr) {
    return Fail(Error::New("no trusted pelto public keys provided"));
  }
  if (auto included = VerifyInclusionProof(entry, proof); !included) return included;
  // Trusted material wins when both sources are given, and `keys` is then not consulted. At least
  // one of them is set, as checked above.
  if (trusted_material != nullptr) return VerifyWithTrustedMaterial(entry, *trusted_material);
  return VerifyWithKeys(ctx, entry, *keys);
}

Status VerifySET(const oci::PeltoPayload& payload, std::string_view set,
                 const signature::PublicKey& key) {
  // The log signs its body as the base64 text it hands out; a payload with
  // another body cannot carry a valid SET.
  if (!payload.Body.is_string()) {
    return Fail(NewVerifyError<VerificationFailure>(Error::New("unable to verify SET")));
  }
  verify::SETPayload p{payload.Body.text(), payload.IntegratedTime, payload.LogIndex,
                       payload.LogID};
  auto verified = verify::VerifySET(p, set, key);
  // The failure is recognised by its exact message and wrapped as a VerificationFailure, so
  // callers can tell a bad signature from other errors, which pass through unchanged. If the
  // message in the verify library changes, this comparison has to change with it.
  if (!verified && verified.error().message() == "unable to verify SET") {
    return Fail(NewVerifyError<VerificationFailure>(verified.error()));
  }
  return verified;
}

}  // namespace varnel

/*
 * Runs the entry checks end to end against fake logs. LogOne posts a stored dsse body to a
 * first-generation log, and LogsOf wraps that log's key for the SET check; the tests then change
 * one part at a time and look at the resulting error text, which Message turns into "ok" on
 * success. Many texts are compared exactly, so rewording an error in check.cc means changing it
 * here too. The last test submits a signed request to a tile-based log instead.
 */
#include "trust/pkg/tlog/check.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "testing/fake_pelto_log.h"
#include "testing/fake_tile_log.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "tlog/pkg/generated/models/log_entry.h"
#include "tlog/pkg/tle/tle.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog2/pkg/client/write/write.h"

namespace varnel::tlog {
namespace {

namespace v1 = dev::bramwick::pelto::v1;

const char kDsseBody[] =
    "../../../tlog/pkg/types/dsse/v0.0.1/testdata/canonical_plain_one_key.json";

std::string Message(const Status& st) { return st ? "ok" : st.error().message(); }

// One entry of the loopback log, as a bundle carries it, with the log's key.
struct Logged {
  std::unique_ptr<FakePeltoLog> log;
  v1::TransparencyLogEntry tle;
  signature::PublicKey key;
  std::shared_ptr<signature::Verifier> verifier;
};

Logged LogOne() {
  // Reading a first-generation body needs the entry kinds registered, and the tests that use such
  // a body all come through here first.
  types::kinds::RegisterKinds();
  FakePeltoLogOptions options;
  // The hook returns the posted bytes as they are, so the recorded body is the file's content byte
  // for byte.
  options.canonicalize = [](std::string_view body) -> Result<std::string> {
    return std::string(body);
  };
  Logged out;
  out.log = std::move(*FakePeltoLog::Start(options));
  HttpClient client;
  auto answer = client.Do(Context::Background(), {.method = "POST",
                                                  .url = out.log->url() + "/api/v1/log/entries",
                                                  .headers = {},
                                                  .body = testfiles::ReadFile(kDsseBody)});
  EXPECT_TRUE(answer && answer->status == 201);
  models::LogEntry entries;
  EXPECT_TRUE(entries.UnmarshalJSON(answer->body));
  out.tle = *tle::GenerateTransparencyLogEntry(entries.begin()->second);
  out.key = *UnmarshalPEMToPublicKey(out.log->public_key_pem());
  out.verifier = *signature::LoadVerifierWithOpts(out.key);
  return out;
}

root::TransparencyLogMap LogsOf(const Logged& l) {
  root::TransparencyLog log;
  log.PublicKey = l.key;
  // The period starts one second after the epoch and has no end, so a present-day integrated time
  // falls inside it. With the start left unset, VerifySET would refuse the log.
  log.ValidityPeriodStart = root::TimePoint(std::chrono::seconds(1));
  return {{l.log->log_id(), log}};
}

TEST(CheckTest, LoopbackEntryPassesAndTamperingFails) {
  Logged l = LogOne();
  auto entry = ParseTransparencyLogEntry(&l.tle);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(Message(VerifyInclusion(*entry, *l.verifier)), "ok");
  EXPECT_EQ(Message(VerifySET(*entry, LogsOf(l))), "ok");

  // A changed body is no longer the proven leaf, nor what the SET covers.
  v1::TransparencyLogEntry changed = l.tle;
  std::string body = changed.canonicalized_body();
  // The space goes in before the last byte, where JSON ignores it. The entry therefore still
  // parses, and only the bytes covered by the leaf hash and the SET have changed.
  body.insert(body.size() - 1, " ");
  changed.set_canonicalized_body(body);
  auto tampered = ParseTransparencyLogEntry(&changed);
  ASSERT_TRUE(tampered) << tampered.error().message();
  EXPECT_NE(Message(VerifyInclusion(*tampered, *l.verifier)), "ok");
  EXPECT_EQ(Message(VerifySET(*tampered, LogsOf(l))), "unable to verify SET");

  // A changed proof hash.
  changed = l.tle;
  // Body and checkpoint stay as logged, so the replaced root alone causes the failure.
  changed.mutable_inclusion_proof()->set_root_hash(std::string(32, 'x'));
  auto bad_proof = ParseTransparencyLogEntry(&changed);
  ASSERT_TRUE(bad_proof);
  EXPECT_NE(Message(VerifyInclusion(*bad_proof, *l.verifier)), "ok");
}

// The steps follow the order of the refusals in VerifySET: lookup, missing start, then the two
// ends of the period.
TEST(CheckTest, SETLookupAndValidity) {
  Logged l = LogOne();
  auto entry = *ParseTransparencyLogEntry(&l.tle);
  EXPECT_EQ(Message(VerifySET(entry, {})), "pelto log public key not found for payload");
  auto logs = LogsOf(l);
  auto& log = logs.begin()->second;
  log.ValidityPeriodStart.reset();
  EXPECT_EQ(Message(VerifySET(entry, logs)), "pelto validity period start time not set");
  // For an integrated time T the start is now T+1, so the entry is one second too early.
  log.ValidityPeriodStart = entry.IntegratedTime() + std::chrono::seconds(1);
  EXPECT_EQ(Message(VerifySET(entry, logs)),
            "pelto log public key not valid at payload integrated time");
  // The start now equals T and passes, which leaves the end at T-1 as the cause of the refusal.
  log.ValidityPeriodStart = entry.IntegratedTime();
  log.ValidityPeriodEnd = entry.IntegratedTime() - std::chrono::seconds(1);
  EXPECT_EQ(Message(VerifySET(entry, logs)),
            "pelto log public key not valid at payload integrated time");
  log.ValidityPeriodEnd.reset();
  EXPECT_EQ(Message(VerifySET(entry, logs)), "ok");

  v1::TransparencyLogEntry v2 = l.tle;
  // This body reads as a tile-based entry, so PeltoV1Entry is null. The empty map passed below
  // shows that the generation is refused before any log is looked up.
  v2.set_canonicalized_body(R"({"kind":"hashedpeltod","apiVersion":"0.0.2"})");
  auto second = *ParseTransparencyLogEntry(&v2);
  EXPECT_EQ(Message(VerifySET(second, {})), "can only verify SET for Pelto v1 entry");
}

}  // namespace
}  // namespace varnel::tlog

namespace varnel::tlog {
namespace {

// An entry rebuilt from the REST answer's fields checks like the bundle's.
TEST(CheckTest, NewEntryFromAnswerFields) {
  Logged l = LogOne();
  const auto& p = l.tle.inclusion_proof();
  // The model's LogIndex stays unset, because NewEntry takes the proof's index from its log_index
  // argument.
  models::InclusionProof proof;
  std::vector<std::string> hashes;
  for (const auto& h : p.hashes()) hashes.push_back(HexEncode(h));
  proof.Hashes = hashes;
  proof.RootHash = HexEncode(p.root_hash());
  proof.TreeSize = p.tree_size();
  proof.Checkpoint = p.checkpoint().envelope();
  auto e =
      NewEntry(l.tle.canonicalized_body(), l.tle.integrated_time(), l.tle.log_index(),
               l.tle.log_id().key_id(), l.tle.inclusion_promise().signed_entry_timestamp(), &proof);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->Kind(), "dsse");
  EXPECT_EQ(e->Version(), "0.0.1");
  // Kind and version above came from the body. The rebuilt message has no kind_version, so
  // ParseTransparencyLogEntry would refuse it.
  EXPECT_FALSE(e->TransparencyLogEntry().has_kind_version());
  EXPECT_EQ(Message(VerifyInclusion(*e, *l.verifier)), "ok");
  EXPECT_EQ(Message(VerifySET(*e, LogsOf(l))), "ok");
  proof.Checkpoint.reset();
  // The body is still the valid one, so the missing checkpoint is what gets this refused.
  EXPECT_FALSE(NewEntry(l.tle.canonicalized_body(), 1, 1, "id", "", &proof));
}

}  // namespace
}  // namespace varnel::tlog

namespace varnel::tlog {
namespace {

// An entry of the loopback tile-based log: its checkpoint and inclusion
// proof verify under the log's origin; it has no SET to check.
TEST(CheckTest, SecondGenerationEntry) {
  auto log = FakeTileLog::Start();
  ASSERT_TRUE(log) << log.error().message();
  auto signer = GenerateTestSigner();
  ASSERT_TRUE(signer);
  dev::bramwick::pelto::v2::HashedPeltodRequestV002 req;
  StringReader in("artifact");
  // The digest is filler and not the hash of the signed text; the checks below concern the entry's
  // shape and its place in the log.
  req.set_digest(std::string(32, 'd'));
  req.mutable_signature()->set_content(*signer->signer->SignMessage(&in));
  auto* v = req.mutable_signature()->mutable_verifier();
  v->mutable_public_key()->set_raw_bytes(*MarshalPublicKeyToDER(signer->key.Public()));
  v->set_key_details(dev::bramwick::common::v1::PKIX_ECDSA_P256_SHA_256);
  auto writer = tlog2::write::NewWriter((*log)->url(), {});
  ASSERT_TRUE(writer);
  auto tle = (*writer)->Add(Context::Background(), req);
  ASSERT_TRUE(tle) << tle.error().message();

  auto entry = ParseTransparencyLogEntry(&*tle);
  ASSERT_TRUE(entry) << entry.error().message();
  ASSERT_NE(entry->PeltoV2Entry(), nullptr);
  EXPECT_TRUE(ValidateEntry(*entry));
  EXPECT_EQ(entry->Signature(), req.signature().content());
  // The recorded bytes are a bare public key, so KeyFromDER fails to read them as a certificate
  // and falls through to the key form.
  EXPECT_TRUE(std::holds_alternative<signature::PublicKey>(entry->PublicKey()));

  std::shared_ptr<const signature::Verifier> verifier =
      *signature::LoadVerifierWithOpts(*UnmarshalPEMToPublicKey((*log)->public_key_pem()));
  EXPECT_EQ(Message(VerifyCheckpointAndInclusion(*entry, verifier, (*log)->origin())), "ok");
  // Key and entry are unchanged and only the origin differs. The prefix shows that the note
  // verifier loaded and that the log entry check itself refused.
  EXPECT_TRUE(Message(VerifyCheckpointAndInclusion(*entry, verifier, "other.origin"))
                  .starts_with("verifying log entry: "));
  EXPECT_EQ(Message(VerifySET(*entry, {})), "can only verify SET for Pelto v1 entry");
}

}  // namespace
}  // namespace varnel::tlog

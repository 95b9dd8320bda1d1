/*
 * Checks the thresholds for log entries, signed timestamps and embedded SCTs, largely by comparing
 * whole error messages. The log entry cases change the bundle's protobuf message first and build
 * the bundle from it afterwards, because the checks see only the built bundle. The timestamp and
 * SCT cases use stored test files together with a Material that starts empty and is given an
 * authority or a log as needed. The last test writes a real entry to a loopback tile log and so
 * covers the second-generation path from writing to verification.
 */
#include "trust/pkg/verify/entity_checks.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/hash.h"
#include "testing/fake_pelto_log.h"
#include "testing/fake_tile_log.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "tlog/pkg/generated/models/log_entry.h"
#include "tlog/pkg/tle/tle.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog2/pkg/client/write/write.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/root/timestamping_authority.h"
#include "trust/pkg/verify/test_fixture.h"

namespace varnel::verify {
namespace {

using namespace testfixture;  // NOLINT

// Folds success and failure into one string, so a single EXPECT_EQ can state either outcome: "ok",
// or the exact error text.
std::string Message(const Status& st) { return st ? "ok" : st.error().message(); }
template <typename T>
std::string Message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST(VerifyTlogEntryTest, LoopbackEntry) {
  Fixture f = Make();
  auto b = bundle::NewBundle(f.message);
  ASSERT_TRUE(b) << b.error().message();
  auto times = VerifyTlogEntry(*b, f.tm, 1, true);
  ASSERT_TRUE(times) << times.error().message();
  ASSERT_EQ(times->size(), 1u);
  // The observer time names the log it came from, here by the log's own URL.
  EXPECT_EQ((*times)[0].URI, f.log->url());
  // Without trusting integrated times none is recorded.
  EXPECT_TRUE(VerifyTlogEntry(*b, f.tm, 1, false)->empty());
  // The count does not depend on trusting integrated times: the one entry still counts as 1, which
  // falls short of 2.
  EXPECT_EQ(Message(VerifyTlogEntry(*b, f.tm, 2, false)),
            "not enough verified log entries from transparency log: 1 < 2");
}

TEST(VerifyTlogEntryTest, Failures) {
  // The error field has two special values: "" means that NewBundle itself must refuse the
  // message, and "*" means that VerifyTlogEntry must fail with a message that is not compared.
  // Other values must match exactly.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::string error;
  };
  // Returns a pointer into the fixture's message, so edits made through it reach the bundle built
  // later.
  auto entry = [](Fixture& f) {
    return f.message.mutable_verification_material()->mutable_tlog_entries(0);
  };
  const Case cases[] = {
      {"unknown log", [](Fixture& f) { f.tm.logs->clear(); },
       "not enough verified log entries from transparency log: 0 < 1"},
      {"bad SET is not counted",
       [&](Fixture& f) {
         // A wrong timestamp gives no error of its own; it shows only as a count of 0, just as an
         // unknown log does.
         entry(f)->mutable_inclusion_promise()->set_signed_entry_timestamp("bad");
       },
       "not enough verified log entries from transparency log: 0 < 1"},
      {"tampered proof",
       [&](Fixture& f) {
         // Removing the promise leaves the proof as the entry's evidence. The replacement root
         // hash keeps the 32 bytes of a SHA-256 digest, so it is wrong in value and not in length.
         entry(f)->clear_inclusion_promise();
         entry(f)->mutable_inclusion_proof()->set_root_hash(std::string(32, 'x'));
       },
       "*"},
      {"neither promise nor proof",
       [&](Fixture& f) {
         f.message.set_media_type("application/vnd.dev.bramwick.bundle+json;version=0.1");
         entry(f)->clear_inclusion_proof();
         // Only the timestamp bytes are cleared, so the promise message is still present but
         // carries nothing.
         entry(f)->mutable_inclusion_promise()->clear_signed_entry_timestamp();
       },
       ""},
      {"signature differs",
       [](Fixture& f) { f.message.mutable_message_signature()->set_signature("other"); },
       "transparency log signature does not match"},
      {"certificate differs",
       [](Fixture& f) {
         // The new certificate parses, so the bundle is still built; the mismatch with the logged
         // certificate comes out only in VerifyTlogEntry.
         f.message.mutable_verification_material()->mutable_certificate()->set_raw_bytes(
             Cert("../../testdata/ca/leaf-email.pem").Raw());
       },
       "transparency log certificate does not match"},
      {"duplicate",
       [&](Fixture& f) {
         *f.message.mutable_verification_material()->add_tlog_entries() = *entry(f);
       },
       "duplicate tlog entries found"},
  };
  for (const auto& c : cases) {
    // Each case gets its own fixture, since the changes would otherwise pile up from one case to
    // the next.
    Fixture f = Make();
    c.change(f);
    auto b = bundle::NewBundle(f.message);
    if (c.error.empty()) {
      // A v0.1 bundle with neither fails validation already.
      EXPECT_FALSE(b) << c.name;
      continue;
    }
    // From here on the change must survive NewBundle, so that the error compared below comes from
    // VerifyTlogEntry.
    ASSERT_TRUE(b) << c.name << ": " << b.error().message();
    auto r = VerifyTlogEntry(*b, f.tm, 1, true);
    ASSERT_FALSE(r) << c.name;
    if (c.error != "*") {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
  // 33 entries.
  Fixture f = Make();
  auto* vm = f.message.mutable_verification_material();
  // With i running from 1 to 32, 32 copies join the entry already there, which makes 33, one over
  // kMaxAllowedTlogEntries. The indexes 1001 to 1032 keep the copies distinct from one another.
  for (int i = 1; i < 33; ++i) {
    auto* e = vm->add_tlog_entries();
    *e = vm->tlog_entries(0);
    e->set_log_index(1000 + i);
  }
  auto b = bundle::NewBundle(f.message);
  ASSERT_TRUE(b);
  // The limit is reported although the copies carry altered indexes, so the size error wins over
  // anything wrong with a single entry.
  EXPECT_EQ(Message(VerifyTlogEntry(*b, f.tm, 1, true)), "too many tlog entries: 33 > 32");
}

// An entity that carries only an RFC 3161 answer over tsa/data.txt (made by
// `openssl ts -reply`, see trust/testdata/make.sh).
class TimestampedEntity final : public BaseSignedEntity {
 public:
  explicit TimestampedEntity(int copies) : copies_(copies) {}
  // The timestamp answer was made over data.txt, so those bytes take the place of the signature
  // that a timestamp covers.
  Result<std::shared_ptr<const verify::SignatureContent>> SignatureContent() const override {
    return std::make_shared<const bundle::MessageSignature>(
        "", "", testfiles::ReadFile(std::string(kTsa) + "data.txt"));
  }
  Result<std::vector<std::string>> Timestamps() const override {
    return std::vector<std::string>(copies_, testfiles::ReadFile(std::string(kTsa) + "good.tsr"));
  }

 private:
  int copies_;
};

TEST(SignedTimestampTest, AuthoritiesAndThresholds) {
  Material tm;
  const TimestampedEntity two(2);
  // With no authority in the material neither copy can be verified, so the count is 0.
  auto none = VerifySignedTimestampWithThreshold(two, tm, 1);
  ASSERT_FALSE(none);
  // Only the start is compared, because the text after it comes from the checks of the single
  // timestamps.
  EXPECT_TRUE(none.error().message().starts_with(
      "threshold not met for verified signed timestamps: 0 < 1; error: unable to verify signed "
      "timestamps: "))
      << none.error().message();

  // Both validity bounds are left open, and the last argument is the name that the duplicate error
  // quotes below.
  tm.tsas->push_back(std::make_shared<root::BramwickTimestampingAuthority>(
      Cert(std::string(kTsa) + "root.pem"),
      std::vector<Certificate>{Cert(std::string(kTsa) + "intermediate.pem")},
      Cert(std::string(kTsa) + "leaf.pem"), std::nullopt, std::nullopt, "https://tsa.example.dev"));
  auto r = VerifySignedTimestamp(two, tm);
  ASSERT_TRUE(r);
  // Two copies of one answer split into one verified timestamp and one error, so a single
  // authority cannot meet a threshold of 2 by repetition.
  EXPECT_EQ(r->verified.size(), 1u);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_EQ(r->errors[0].message(),
            "duplicate timestamps from the same authority, ignoring https://tsa.example.dev");
  EXPECT_EQ(Message(VerifySignedTimestampWithThreshold(two, tm, 1)), "ok");
  EXPECT_EQ(Message(VerifySignedTimestampWithThreshold(two, tm, 2)),
            "threshold not met for verified signed timestamps: 1 < 2; error: duplicate "
            "timestamps from the same authority, ignoring https://tsa.example.dev");
  // Going over the limit fails the whole call instead of adding to the errors list.
  EXPECT_EQ(Message(VerifySignedTimestamp(TimestampedEntity(33), tm)),
            "too many signed timestamps: 33 > 32");
}

TEST(SCTTest, NoChains) {
  Material tm;
  // An empty chain list has its own error and is not reported as 0 SCTs against a threshold of 1.
  EXPECT_EQ(Message(VerifySignedCertificateTimestamp({}, 1, tm)), "no chains provided");
  // A certificate without SCTs meets only a zero threshold.
  Certificate leaf = Cert("../../testdata/ca/leaf-email.pem");
  EXPECT_EQ(Message(VerifySignedCertificateTimestamp({{leaf}}, 0, tm)), "ok");
  EXPECT_EQ(Message(VerifySignedCertificateTimestamp({{leaf}}, 1, tm)),
            "only able to verify 0 SCT entries; unable to meet threshold of 1");
}

// The SCT fixtures of ctutil (its testdata/make_scts.py): a leaf embedding
// one SCT of a test CT log, issued directly by a root.
TEST(SCTTest, EmbeddedSCTTable) {
  const std::string dir = "../../../signing/pkg/ctutil/testdata/";
  Certificate leaf = Cert(dir + "sct-embedded.pem");
  Certificate ca = Cert(dir + "sct-root.pem");
  // An embedded SCT signs over a hash of the issuer's key, so the same leaf paired with this root
  // must not verify.
  Certificate other = Cert(dir + "sct-other-root.pem");
  auto key = *UnmarshalPEMToPublicKey(testfiles::ReadFile(dir + "sct-log1-pub.pem"));
  auto der = MarshalPublicKeyToPEM(key);
  ASSERT_TRUE(der);
  // The log id is the SHA-256 of the key's DER form.
  auto spki = DecodePem(*der);
  ASSERT_TRUE(spki);
  // The log map is keyed by the hex form of the id, 64 characters for a SHA-256 digest.
  const std::string log_id = HexEncode(signature::Digest(signature::Hash::kSHA256, spki->bytes));
  // Must equal the time inside the fixture's SCT: the validity cases start the log exactly at it,
  // which passes, and one millisecond later, which does not.
  const root::TimePoint sct_time{std::chrono::milliseconds(1735732800000)};
  struct Case {
    const char* name;
    std::vector<std::vector<Certificate>> chains;
    std::optional<root::TimePoint> start;
    bool known_log;
    int threshold;
    std::string error;
  };
  const Case cases[] = {
      {"verifies", {{leaf, ca}}, std::nullopt, true, 1, "ok"},
      {"two chains count once",
       {{leaf, ca}, {leaf, ca}},
       std::nullopt,
       true,
       2,
       "only able to verify 1 SCT entries; unable to meet threshold of 2"},
      {"wrong issuer",
       {{leaf, other}},
       std::nullopt,
       true,
       1,
       "only able to verify 0 SCT entries; unable to meet threshold of 1"},
      {"second chain good", {{leaf, other}, {leaf, ca}}, std::nullopt, true, 1, "ok"},
      {"leaf alone",
       {{leaf}},
       std::nullopt,
       true,
       1,
       "only able to verify 0 SCT entries; unable to meet threshold of 1"},
      {"unknown log",
       {{leaf, ca}},
       std::nullopt,
       false,
       1,
       "only able to verify 0 SCT entries; unable to meet threshold of 1"},
      {"before log validity",
       {{leaf, ca}},
       sct_time + std::chrono::milliseconds(1),
       true,
       1,
       "only able to verify 0 SCT entries; unable to meet threshold of 1"},
      {"at log validity start", {{leaf, ca}}, sct_time, true, 1, "ok"},
  };
  for (const auto& c : cases) {
    Material tm;
    // For an unknown log the map stays empty, so the SCT's log id finds nothing.
    if (c.known_log) {
      root::TransparencyLog log;
      log.PublicKey = key;
      log.ValidityPeriodStart = c.start;
      (*tm.ct_logs)[log_id] = log;
    }
    EXPECT_EQ(Message(VerifySignedCertificateTimestamp(c.chains, c.threshold, tm)), c.error)
        << c.name;
  }
}

}  // namespace
}  // namespace varnel::verify

namespace varnel::verify {
namespace {

// A key-signed bundle recorded in the loopback tile log: the checkpoint's
// first line is a bare origin, so the entry takes the second-generation
// path, with the origin taken from the host of the log's base URL.
TEST(VerifyTlogEntryTest, SecondGenerationByBaseURLHost) {
  FakeTileLogOptions options;
  // Must equal the host of the log's URL without the port, since that host is what the verifier
  // takes as the origin.
  options.origin = "127.0.0.1";
  auto log = FakeTileLog::Start(options);
  ASSERT_TRUE(log);
  auto signer = GenerateTestSigner();
  ASSERT_TRUE(signer);
  const std::string artifact = "artifact";
  StringReader in(artifact);
  const std::string sig = *signer->signer->SignMessage(&in);
  dev::bramwick::pelto::v2::HashedPeltodRequestV002 req;
  // The same digest and signature go into the bundle below; if they differed, the entry would not
  // match the bundle.
  req.set_digest(signature::Digest(signature::Hash::kSHA256, artifact));
  req.mutable_signature()->set_content(sig);
  auto* v = req.mutable_signature()->mutable_verifier();
  v->mutable_public_key()->set_raw_bytes(*MarshalPublicKeyToDER(signer->key.Public()));
  v->set_key_details(dev::bramwick::common::v1::PKIX_ECDSA_P256_SHA_256);
  auto tle = (*tlog2::write::NewWriter((*log)->url(), {}))->Add(Context::Background(), req);
  ASSERT_TRUE(tle) << tle.error().message();

  bundle::BundleMessage m;
  m.set_media_type("application/vnd.dev.bramwick.bundle.v0.3+json");
  // The bundle names its key only by a hint, so the key itself has to come from tm.key, which is
  // set further down.
  m.mutable_verification_material()->mutable_public_key()->set_hint("k");
  *m.mutable_verification_material()->add_tlog_entries() = *tle;
  auto* ms = m.mutable_message_signature();
  ms->mutable_message_digest()->set_algorithm(dev::bramwick::common::v1::SHA2_256);
  ms->mutable_message_digest()->set_digest(req.digest());
  ms->set_signature(sig);
  auto b = bundle::NewBundle(m);
  ASSERT_TRUE(b) << b.error().message();

  Material tm;
  root::TransparencyLog tl;
  tl.PublicKey = *UnmarshalPEMToPublicKey((*log)->public_key_pem());
  tl.BaseURL = (*log)->url();  // http://127.0.0.1:PORT
  (*tm.logs)[HexEncode(tle->log_id().key_id())] = tl;
  const signature::PublicKey signer_key = signer->key.Public();
  tm.key = root::NewExpiringKey(*signature::LoadVerifierWithOpts(signer_key), std::nullopt,
                                std::nullopt);
  auto times = VerifyTlogEntry(*b, tm, 1, true);
  ASSERT_TRUE(times) << times.error().message();
  EXPECT_TRUE(times->empty());  // no promise, so no integrated time

  (*tm.logs)[HexEncode(tle->log_id().key_id())].BaseURL = "";
  // Without a base URL there is no host to take the origin from. This is a hard error and not an
  // uncounted entry, which would read 0 < 1.
  EXPECT_EQ(Message(VerifyTlogEntry(*b, tm, 1, true)),
            "cannot verify Pelto v2 entry without baseUrl in transparency log's trusted root");
}

}  // namespace
}  // namespace varnel::verify

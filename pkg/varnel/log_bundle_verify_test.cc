/*
 * Runs the checks of log bundles, online log entries and RFC 3161 timestamps against a fake log
 * and an openssl timestamp authority, both on the loopback. The log tests sign a payload, upload
 * it, turn the returned entry into a bundle and hand the stored signature to the check, spoiling
 * one part at a time; StartLog must come before any upload. The timestamp tests take their
 * expected outcome and time from openssl itself, so the code under test is measured against a
 * second implementation. The last tests need no service: they build entry bodies by hand and read
 * the hash, signature and key back per entry kind.
 */
#include "pkg/varnel/log_bundle_verify.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"

#include <fmt/format.h>
#include "pkg/oci/static/static.h"
#include "pkg/varnel/keys/named_hash.h"
#include "pkg/varnel/test_util.h"
#include "pkg/varnel/tlog.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/ecdsa.h"
#include "signing/pkg/signature/hash.h"
#include "testing/fake_pelto_log.h"
#include "testing/loopback_trust.h"
#include "testing/openssl_tsa.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel {
namespace {

using internal::bundleHash;
using internal::bundleKey;
using internal::bundleSig;
using internal::compareSigs;
using internal::signedEntityForTimestamp;
using internal::tlogValidateEntry;

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Expects exactly one certificate in the PEM. A failure is recorded without stopping the test, and
// an empty Certificate comes back when nothing was parsed.
Certificate ParseCert(std::string_view pem) {
  auto certs = UnmarshalCertificatesFromPEM(pem);
  EXPECT_TRUE(certs && certs->size() == 1);
  return certs && !certs->empty() ? certs->front() : Certificate();
}

// Trust material naming only the loopback log, or only the authority (under
// its own certificates unless others are given).
std::shared_ptr<root::TrustedRoot> TrustLog(const FakePeltoLog* log) {
  LoopbackServices services;
  services.log = log;
  return LoopbackTrustedRoot(services);
}
std::shared_ptr<root::TrustedRoot> TrustTsa(const OpensslTsa* tsa, std::string root_pem = {},
                                            std::string leaf_pem = {}) {
  LoopbackServices services;
  services.tsa = tsa;
  services.tsa_root_pem = std::move(root_pem);
  services.tsa_leaf_pem = std::move(leaf_pem);
  return LoopbackTrustedRoot(services);
}

// A signing key of the tests, with its public key as PEM.
struct Key {
  TestSigner signer;
  std::string pem;

  static Key Make(TestKeyType type = TestKeyType::kEcP256) {
    auto s = GenerateTestSigner(type);
    EXPECT_TRUE(s) << s.error().message();
    auto pub = s->signer->PublicKey();
    auto pem = MarshalPublicKeyToPEM(*pub);
    return Key{std::move(*s), *pem};
  }
  // Gives the raw signature bytes: callers encode them in base64 for Stored but pass them as they
  // are to Upload. A signing failure is recorded and yields an empty string.
  std::string Sign(std::string_view data) const {
    StringReader message(data);
    auto sig = signer.signer->SignMessage(&message);
    EXPECT_TRUE(sig) << sig.error().message();
    return sig.value_or("");
  }
  // The signer doubles as the verifier, so whatever checks with it uses the public half of the
  // same key that pem holds.
  std::shared_ptr<const signature::Verifier> Verifier() const { return signer.signer; }
};

// SetUp leaves the log unstarted because some tests need a clock of their own. Until a test has
// called StartLog, pelto_ and log_keys_ are null and the upload helpers cannot be used.
class LogBundleTest : public ::testing::Test {
 protected:
  // Entry bodies are read through the registered kinds. This runs before every test of the
  // fixture, so registering again in the same process has to be harmless.
  void SetUp() override { types::kinds::RegisterKinds(); }

  // Starts a fresh log and replaces the previous one together with its client and keys, so one
  // test can call it repeatedly. The ASSERT inside returns from this function alone, which is why
  // tests wrap the call in ASSERT_NO_FATAL_FAILURE. An empty clock leaves the choice of integrated
  // time to the fake log.
  void StartLog(std::function<int64_t()> clock = {}) {
    FakePeltoLogOptions options;
    options.canonicalize = KindsCanonicalBody;
    options.integrated_time = std::move(clock);
    auto started = StartLoopbackLog(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    log_ = std::move(started->log);
    pelto_ = started->pelto;
    log_keys_ = std::make_shared<TrustedTransparencyLogPubKeys>(std::move(started->keys));
  }

  // The log's entry of `raw_sig` over `payload`, recorded under `pem` (a key
  // or a certificate) with the payload's digest in `hash`.
  models::LogEntryAnon Upload(std::string_view payload, std::string_view raw_sig,
                              std::string_view pem,
                              signature::Hash hash = signature::Hash::kSHA256) {
    auto h = CryptoNamedHash::New(hash);
    EXPECT_TRUE(h);
    // The upload receives the hash object and not the payload, so the payload has to be written
    // into it first.
    EXPECT_TRUE(h->Write(payload));
    auto entry = TLogUploadWithCustomHash(Context::Background(), *pelto_, raw_sig, *h, pem);
    EXPECT_TRUE(entry) << entry.error().message();
    // After a failed upload the test goes on with an empty entry; the failure is already recorded
    // above.
    return entry.value_or(models::LogEntryAnon{});
  }

  // Builds the signature as a registry layer would hold it. b64sig is base64 text, and a nullopt
  // bundle gives a signature without one.
  static oci::SignaturePtr Stored(std::string payload, std::string b64sig,
                                  std::optional<oci::PeltoBundle> bundle,
                                  std::string cert_pem = {}) {
    std::vector<oci::static_::Option> opts{oci::static_::WithBundle(std::move(bundle))};
    // With no certificate the key must come from CheckOpts; with one, the certificate takes part
    // in the key comparison. The chain argument stays empty as these tests check no chain.
    if (!cert_pem.empty()) opts.push_back(oci::static_::WithCertChain(cert_pem, ""));
    auto sig = oci::static_::NewSignature(std::move(payload), std::move(b64sig), opts);
    EXPECT_TRUE(sig) << sig.error().message();
    return *sig;
  }

  // A DSSE envelope over an in-toto statement, signed by `key`.
  static std::string Envelope(const Key& key) {
    // The signature covers the DSSE pre-authentication encoding of the type and the raw statement,
    // while the envelope carries the statement in base64. Signing the base64 text instead would
    // give an envelope that does not verify.
    const std::string statement = TestStatement();
    const std::string type = "application/vnd.in-toto+json";
    dsse::Envelope env{
        type, Base64Encode(statement), {{"", Base64Encode(key.Sign(dsse::PAE(type, statement)))}}};
    return dsse::MarshalEnvelope(env);
  }

  // An attestation whose envelope the log holds under both envelope kinds,
  // dsse first: an online search of it returns two entries.
  oci::SignaturePtr AttestedUnderBothKinds(const Key& key) {
    // The upload order matters to callers: a test clock hands out its times in call order, so the
    // dsse entry gets the first time and the intoto entry the second.
    const std::string envelope = Envelope(key);
    EXPECT_TRUE(TLogUploadDSSEEnvelope(Context::Background(), *pelto_, envelope, key.pem));
    EXPECT_TRUE(TLogUploadInTotoAttestation(Context::Background(), *pelto_, envelope, key.pem));
    auto att = oci::static_::NewAttestation(envelope);
    EXPECT_TRUE(att) << att.error().message();
    return *att;
  }

  // Leaves TrustedMaterial unset, so the signed entry timestamp is checked against PeltoPubKeys,
  // here the keys of the running log.
  CheckOpts KeyOpts(const Key& key) const {
    CheckOpts co;
    co.SigVerifier = key.Verifier();
    co.PeltoPubKeys = log_keys_;
    return co;
  }

  // The client and the keys below belong to this log, so StartLog sets all three together; mixing
  // them across logs would make valid bundles fail.
  std::unique_ptr<FakePeltoLog> log_;
  std::shared_ptr<client::Pelto> pelto_;
  std::shared_ptr<const TrustedTransparencyLogPubKeys> log_keys_;
  const std::string payload_ = R"({"critical":{"image":"sha256:abc"}})";
};

// Builds a few genuine bundles, derives damaged copies from one of them, and runs them all through
// VerifyBundle with the exact error each must give.
TEST_F(LogBundleTest, BundleChecks) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  const Key key = Key::Make();
  const std::string sig = key.Sign(payload_);
  const auto bundle = oci::EntryToBundle(Upload(payload_, sig, key.pem));
  ASSERT_TRUE(bundle);

  // The same key, certified.
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  CertificateTemplate tmpl;
  tmpl.common_name = "signer";
  tmpl.public_key_pem = key.pem;
  auto cert = pki->IssueLeaf(tmpl);
  ASSERT_TRUE(cert);
  // This body records the certificate in place of the bare key. A signature stored with a
  // certificate is verified under that certificate, so the PEM in its bundle has to be the
  // certificate too.
  const auto cert_bundle = oci::EntryToBundle(Upload(payload_, sig, cert->cert_pem));

  // The same key over other data, and a body hashed with SHA-512.
  const std::string other_payload = R"({"critical":{"image":"sha256:def"}})";
  // A genuine bundle with a valid promise from the log; it is wrong only for the signature it will
  // be attached to.
  const auto other_bundle =
      oci::EntryToBundle(Upload(other_payload, key.Sign(other_payload), key.pem));
  // The same private key signing with SHA-512. The upload below names SHA-512 as well, because the
  // entry kinds check the signature over the digest the body records.
  auto sha512_signer = signature::LoadECDSASigner(key.signer.key, signature::Hash::kSHA512);
  ASSERT_TRUE(sha512_signer);
  StringReader message(payload_);
  const std::string sig512 = *(*sha512_signer)->SignMessage(&message);
  const auto sha512_bundle =
      oci::EntryToBundle(Upload(payload_, sig512, key.pem, signature::Hash::kSHA512));

  // The signed entry timestamp covers the integrated time, so moving it by one second is enough to
  // break the log's signature while the body still matches.
  auto forged = *bundle;
  forged.Payload.IntegratedTime += 1;
  // The body is normally base64 text; a JSON object in its place must be refused before anything
  // tries to decode it.
  auto not_text = *bundle;
  not_text.Payload.Body = *ParseJson("{}");
  auto foreign_log = *bundle;
  // It has the form of a log ID, but the key set holds no key under it, so the lookup fails before
  // any signature is checked.
  foreign_log.Payload.LogID = std::string(64, '0');

  // A key unrelated to signer and log. It plays two parts below: the sole log key of a foreign key
  // set, and the verifier of somebody else's signature.
  const Key other = Key::Make();
  auto other_keys = std::make_shared<TrustedTransparencyLogPubKeys>();
  ASSERT_TRUE(other_keys->AddTransparencyLogPubKey(other.pem, tuf::StatusKind::kActive));

  struct Case {
    std::string name;
    oci::SignaturePtr sig;
    CheckOpts co;
    std::string error;  // empty: verifies
    // Compared in both directions: rows that leave it false also require that the error is not a
    // VerificationFailure, so callers can tell evidence that fails to hold from bad input or
    // settings.
    bool verification_failure = false;
  };
  // No SigVerifier, so the key can come from the signature's certificate alone.
  CheckOpts by_cert;
  by_cert.PeltoPubKeys = log_keys_;
  // The signer's key is known but no log key is, which leaves nothing to check the log's promise
  // with.
  CheckOpts no_keys;
  no_keys.SigVerifier = key.Verifier();
  // The signer's key is right and the log's is wrong, the reverse of other_verifier.
  CheckOpts wrong_log = KeyOpts(key);
  wrong_log.PeltoPubKeys = other_keys;
  CheckOpts other_verifier = KeyOpts(other);

  // The expected texts also fix the order of the checks. The bundle of another signature differs
  // in its payload digest as well, yet the signature mismatch is what gets reported, so signatures
  // are compared before digests. The bundle of another payload keeps the signature equal to get
  // past that step and reach the digest comparison.
  const std::vector<Case> cases = {
      {"key", Stored(payload_, Base64Encode(sig), bundle), KeyOpts(key), ""},
      {"certificate", Stored(payload_, Base64Encode(sig), cert_bundle, cert->cert_pem), by_cert,
       ""},
      {"certificate and its key", Stored(payload_, Base64Encode(sig), cert_bundle, cert->cert_pem),
       KeyOpts(key), ""},
      {"certificate and another key",
       Stored(payload_, Base64Encode(sig), cert_bundle, cert->cert_pem), other_verifier,
       "both public key and certificate were provided but did not match"},
      {"no keys", Stored(payload_, Base64Encode(sig), bundle), no_keys,
       "no trusted pelto public keys provided"},
      {"body not text", Stored(payload_, Base64Encode(sig), not_text), KeyOpts(key),
       "bundle payload body is not a string"},
      {"sha512 body", Stored(payload_, Base64Encode(sig512), sha512_bundle), KeyOpts(key),
       "unexpected algorithm: \"sha512\""},
      {"bundle of another signature", Stored(payload_, Base64Encode(sig), other_bundle),
       KeyOpts(key), "signature in bundle does not match signature being verified", true},
      {"bundle of another payload", Stored(other_payload, Base64Encode(sig), bundle), KeyOpts(key),
       "matching bundle to payload: bundle=\"" +
           HexEncode(signature::Digest(signature::Hash::kSHA256, payload_)) + "\", payload=\"" +
           HexEncode(signature::Digest(signature::Hash::kSHA256, other_payload)) + "\""},
      {"another key", Stored(payload_, Base64Encode(sig), bundle), other_verifier,
       "comparing public key PEMs, expected " + other.pem + ", got " + key.pem},
      {"forged SET", Stored(payload_, Base64Encode(sig), forged), KeyOpts(key),
       "unable to verify SET", true},
      {"untrusted log", Stored(payload_, Base64Encode(sig), bundle), wrong_log,
       "verifying bundle: pelto log public key not found for payload", true},
      {"unknown log ID", Stored(payload_, Base64Encode(sig), foreign_log), KeyOpts(key),
       "verifying bundle: pelto log public key not found for payload", true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = VerifyBundle(*c.sig, c.co);
    if (c.error.empty()) {
      ASSERT_TRUE(verified) << verified.error().message();
      // The value matters as well as the absence of an error: false would mean that no bundle was
      // seen.
      EXPECT_TRUE(*verified);
      continue;
    }
    ASSERT_FALSE(verified);
    // The whole message is compared, so a row that fails at an earlier or later check than
    // intended does not pass by accident.
    EXPECT_EQ(verified.error().message(), c.error);
    EXPECT_EQ(verified.error().As<VerificationFailure>() != nullptr, c.verification_failure);
  }

  // Without a bundle there is nothing to check, and no keys are needed.
  auto none = VerifyBundle(*Stored(payload_, Base64Encode(sig), std::nullopt), no_keys);
  // The same options failed above for lack of log keys. Succeeding here shows that the missing
  // bundle is noticed before the keys are asked for.
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);
}

// Shows how the key set itself affects the result while the stored signature and its bundle stay
// the same and valid throughout.
TEST_F(LogBundleTest, KeySetStatusAndKeyTypes) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  const Key key = Key::Make();
  const std::string sig = key.Sign(payload_);
  auto stored =
      Stored(payload_, Base64Encode(sig), oci::EntryToBundle(Upload(payload_, sig, key.pem)));

  // A key that is no longer active still verifies, with one line saying so.
  auto expired = std::make_shared<TrustedTransparencyLogPubKeys>();
  // The log's real key, marked expired. Status alone does not refuse it, since entries made while
  // the key was in use must remain verifiable.
  ASSERT_TRUE(expired->AddTransparencyLogPubKey(log_->public_key_pem(), tuf::StatusKind::kExpired));
  CheckOpts co = KeyOpts(key);
  co.PeltoPubKeys = expired;
  ::testing::internal::CaptureStderr();
  auto verified = VerifyBundle(*stored, co);
  // The capture spans just the one call, and the comparison is exact: a second line or other
  // output would fail it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "**Info** Successfully verified Pelto entry using an expired verification key\n");
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(*verified);

  // One RSA key in the set fails the check, though the bundle's log ID
  // selects the log's ECDSA key.
  auto mixed = std::make_shared<TrustedTransparencyLogPubKeys>(*log_keys_);
  const Key rsa = Key::Make(TestKeyType::kRsa2048);
  // The set is a copy of the log's keys, so log_keys_ stays as it was; the added key is the one
  // thing that changes.
  ASSERT_TRUE(mixed->AddTransparencyLogPubKey(rsa.pem, tuf::StatusKind::kActive));
  auto rsa_id = GetTransparencyLogID(*rsa.signer.signer->PublicKey());
  ASSERT_TRUE(rsa_id);
  co.PeltoPubKeys = mixed;
  auto refused = VerifyBundle(*stored, co);
  ASSERT_FALSE(refused);
  // The message names the ID of the RSA key, not the log ID in the bundle, which shows that the
  // set is checked as a whole before a key is picked from it.
  EXPECT_EQ(refused.error().message(),
            "pelto Public key for LogID " + *rsa_id + " is not type ecdsa.PublicKey");
}

// Takes the other road of VerifyBundle: PeltoPubKeys stays unset, and the log's key is found in
// the trust material.
TEST_F(LogBundleTest, BundleThroughTrustedMaterial) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  const Key key = Key::Make();
  const std::string sig = key.Sign(payload_);
  auto bundle = oci::EntryToBundle(Upload(payload_, sig, key.pem));
  auto stored = Stored(payload_, Base64Encode(sig), bundle);

  CheckOpts co;
  co.SigVerifier = key.Verifier();
  co.TrustedMaterial = TrustLog(log_.get());
  auto verified = VerifyBundle(*stored, co);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(*verified);

  // Trust material of another log does not vouch for this one.
  auto other = FakePeltoLog::Start();
  ASSERT_TRUE(other);
  co.TrustedMaterial = TrustLog(other->get());
  auto refused = VerifyBundle(*stored, co);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("verifying bundle with trusted root: "))
      << refused.error().message();

  // A log ID that is not hex.
  bundle->Payload.LogID = "not hex";
  // The right trust material is put back so that the ID is the only thing wrong. On this road the
  // ID is decoded from hex first, and the error comes from there, not from a failed lookup.
  co.TrustedMaterial = TrustLog(log_.get());
  // A new signature is built because stored holds the bundle as it was before the ID was changed.
  refused = VerifyBundle(*Stored(payload_, Base64Encode(sig), bundle), co);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("decoding log ID: "))
      << refused.error().message();
}

// An attestation's payload is its whole envelope and its signature sits inside, so the signature
// comparison has to step aside while digest, key and log promise are still checked.
TEST_F(LogBundleTest, AttestationBundleOfAnInTotoEntry) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  const Key key = Key::Make();
  const std::string envelope = Envelope(key);
  auto entry = TLogUploadInTotoAttestation(Context::Background(), *pelto_, envelope, key.pem);
  ASSERT_TRUE(entry) << entry.error().message();
  auto body = ParseJson(*Base64Decode(entry->Body->text()));
  // Pins the kind and version, because the rest of the test depends on this being the entry form
  // that gives no signature.
  ASSERT_EQ(body->FindExact("kind")->text(), "intoto");
  ASSERT_EQ(body->FindExact("apiVersion")->text(), "0.0.1");

  auto att = oci::static_::NewAttestation(envelope,
                                          {oci::static_::WithBundle(oci::EntryToBundle(*entry))});
  ASSERT_TRUE(att);
  // The layer carries no signature: the body's (which this kind cannot
  // give) is not asked for.
  EXPECT_TRUE(compareSigs(entry->Body->text(), **att));
  auto sig_of_body = bundleSig(entry->Body->text());
  ASSERT_FALSE(sig_of_body);
  EXPECT_EQ(sig_of_body.error().message(), "unsupported type");

  // The full check still has to match a digest: the body's envelope hash against the payload,
  // which is the same envelope text that was uploaded.
  auto verified = VerifyBundle(**att, KeyOpts(key));
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(*verified);
}

TEST_F(LogBundleTest, IntegratedTimeOfTheBundle) {
  // A fixed clock gives the bundle a known time, far enough from the present that falling back to
  // the current time could not pass for it.
  ASSERT_NO_FATAL_FAILURE(StartLog([] { return int64_t{1700000000}; }));
  const Key key = Key::Make();
  const std::string sig = key.Sign(payload_);
  auto bundle = oci::EntryToBundle(Upload(payload_, sig, key.pem));
  auto t = internal::getBundleIntegratedTime(*Stored(payload_, Base64Encode(sig), bundle));
  ASSERT_TRUE(t);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), 1700000000);

  // Read before the call, so the time returned for a signature without a bundle cannot lie before
  // it. The bound is one-sided to keep the test independent of how long the call takes.
  const auto before = std::chrono::system_clock::now();
  auto now = internal::getBundleIntegratedTime(*Stored(payload_, Base64Encode(sig), std::nullopt));
  ASSERT_TRUE(now);
  EXPECT_GE(*now, before);
}

// The online search: an attestation is looked up under both envelope kinds,
// so the log returns two entries (dsse first, then intoto).
TEST_F(LogBundleTest, OnlineSearchTakesTheEarliestValidEntry) {
  struct Case {
    std::string name;
    std::vector<int64_t> times;  // of the dsse entry, then the intoto entry
    std::string chosen_kind;
  };
  const std::vector<Case> cases = {
      {"later first", {100, 90}, "intoto"},
      {"earlier first", {90, 100}, "dsse"},
      {"equal times", {100, 100}, "dsse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t next = 0;
    // The clock holds references to next and c, so no upload may reach this log once the loop step
    // is over. Each step starts a new log, which keeps entries of earlier cases out of the search.
    ASSERT_NO_FATAL_FAILURE(StartLog([&] { return c.times[next++]; }));
    const Key key = Key::Make();
    auto att = AttestedUnderBothKinds(key);
    auto chosen =
        tlogValidateEntry(Context::Background(), *pelto_, log_keys_.get(), nullptr, *att, key.pem);
    ASSERT_TRUE(chosen) << chosen.error().message();
    // In the first case the dsse entry gets 100 and the intoto entry 90, so 90 and intoto are
    // expected. With 100 twice the time says nothing, and the kind check below decides: the first
    // returned entry, dsse, wins.
    EXPECT_EQ(*chosen->IntegratedTime, std::min(c.times[0], c.times[1]));
    auto body = ParseJson(*Base64Decode(chosen->Body->text()));
    EXPECT_EQ(body->FindExact("kind")->text(), c.chosen_kind);
  }
}

// Covers both ways a search comes to nothing: entries are found but none holds, or none is found
// at all.
TEST_F(LogBundleTest, OnlineSearchFailures) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  const Key key = Key::Make();
  auto att = AttestedUnderBothKinds(key);

  // No entry holds under keys of another log: every entry's reason, joined.
  const Key other = Key::Make();
  TrustedTransparencyLogPubKeys other_keys;
  ASSERT_TRUE(other_keys.AddTransparencyLogPubKey(other.pem, tuf::StatusKind::kActive));
  auto none =
      tlogValidateEntry(Context::Background(), *pelto_, &other_keys, nullptr, *att, key.pem);
  ASSERT_FALSE(none);
  // Gets the reason for one entry by checking it directly, searching with an empty signature and
  // the envelope as payload. Both entries fail for the same reason, so the joined message below
  // must hold this text twice, with a comma between.
  auto single = VerifyTLogEntryOffline(
      Context::Background(),
      *FindTlogEntry(Context::Background(), *pelto_, "", *att->Payload(), key.pem)->begin(),
      &other_keys, nullptr);
  ASSERT_FALSE(single);
  EXPECT_EQ(none.error().message(), "no valid tlog entries found " + single.error().message() +
                                        ", " + single.error().message());

  // The trust material road checks the same entries.
  auto trusted = tlogValidateEntry(Context::Background(), *pelto_, nullptr,
                                   TrustLog(log_.get()).get(), *att, key.pem);
  EXPECT_TRUE(trusted) << trusted.error().message();

  // A signature the log has never seen.
  const std::string sig = key.Sign(payload_);
  auto unknown = tlogValidateEntry(Context::Background(), *pelto_, log_keys_.get(), nullptr,
                                   *Stored(payload_, Base64Encode(sig), std::nullopt), key.pem);
  // The log is not empty here, so the search must fail for this signature and not because there is
  // nothing to search. The message is left open.
  ASSERT_FALSE(unknown);
}

// Timestamps made by `openssl ts -reply` behind the loopback authority.
class TimestampTest : public ::testing::Test {
 protected:
  // The authority must be running before its certificates can be read. They are parsed once here
  // for the CheckOpts of the tests.
  void SetUp() override {
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    tsa_ = std::move(*tsa);
    root_ = ParseCert(tsa_->root_pem());
    leaf_ = ParseCert(tsa_->leaf_pem());
  }

  // The authority's answer to a query over `data`, as openssl makes one.
  std::string Timestamp(std::string_view data) {
    // Oracle writes to the same data file, and each call overwrites the last; that works because
    // openssl has finished reading before the next call begins.
    testfiles::WriteFile(dir_.File("data"), data);
    // With -cert the query asks the authority to put its signing certificate in the reply. A check
    // that is given roots alone has nowhere else to find the leaf.
    auto query = RunTool("openssl", {"ts", "-query", "-data", dir_.File("data"), "-sha256", "-cert",
                                     "-out", dir_.File("query.tsq")});
    EXPECT_TRUE(query.ok) << query.err;
    httplib::Client client("http://" + tsa_->server().host_port());
    auto answer = client.Post("/api/v1/timestamp", testfiles::ReadFile(dir_.File("query.tsq")),
                              "application/timestamp-query");
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? answer->body : std::string();
  }

  // What openssl says of the reply: whether it verifies for `data` under the
  // authority's root, and the time it states (Unix seconds).
  std::pair<bool, int64_t> Oracle(std::string_view reply, std::string_view data) {
    testfiles::WriteFile(dir_.File("reply.tsr"), reply);
    testfiles::WriteFile(dir_.File("data"), data);
    testfiles::WriteFile(dir_.File("root.pem"), tsa_->root_pem());
    testfiles::WriteFile(dir_.File("leaf.pem"), tsa_->leaf_pem());
    // Uses the authority's own root and leaf, so a refusal here means the reply does not fit the
    // data.
    auto verify = RunTool(
        "openssl", {"ts", "-verify", "-data", dir_.File("data"), "-in", dir_.File("reply.tsr"),
                    "-CAfile", dir_.File("root.pem"), "-untrusted", dir_.File("leaf.pem")});
    // Printing the reply does not depend on verification, so it must succeed for a timestamp over
    // other bytes too.
    auto text = RunTool("openssl", {"ts", "-reply", "-in", dir_.File("reply.tsr"), "-text"});
    EXPECT_TRUE(text.ok) << text.err;
    // Zero stands for a time that was not found or not parsed; a caller that relies on the time
    // has to rule it out first.
    int64_t seconds = 0;
    const std::string label = "Time stamp: ";
    if (auto at = text.out.find(label); at != std::string::npos) {
      // Takes the text between the label and the end of the line. With the label, 12 characters
      // long, at 50 and the newline at 86, the length is 86 - 50 - 12 = 24, just "Dec 18 04:40:12
      // 2026 GMT".
      std::string line =
          text.out.substr(at + label.size(), text.out.find('\n', at) - at - label.size());
      // "Dec 18 04:40:12 2026 GMT", maybe with fractions of a second.
      if (auto dot = line.find('.'); dot != std::string::npos) {
        // Cuts from the dot up to the next space, turning "04:40:12.345 2026 GMT" into "04:40:12
        // 2026 GMT", because %S reads whole seconds and would leave the fraction in the way of the
        // year.
        line.erase(dot, line.find(' ', dot) - dot);
      }
      std::tm tm{};
      // The format ends at the year and leaves GMT unread. timegm takes the fields as UTC, so the
      // time zone of the test machine has no effect.
      if (strptime(line.c_str(), "%b %d %H:%M:%S %Y", &tm) != nullptr) seconds = timegm(&tm);
    }
    // Asks for both a good exit status and the printed verdict.
    return {verify.ok && Contains(verify.out, "Verification: OK"), seconds};
  }

  // An empty b64sig makes an attestation, whose timestamp must cover the payload; otherwise the
  // timestamp must cover the decoded signature bytes.
  static oci::SignaturePtr WithTimestamp(std::string payload, std::string b64sig,
                                         std::string reply) {
    std::vector<oci::static_::Option> opts{
        oci::static_::WithRFC3161Timestamp(oci::TimestampToRFC3161Timestamp(std::move(reply)))};
    auto sig = b64sig.empty()
                   ? oci::static_::NewAttestation(std::move(payload), opts)
                   : oci::static_::NewSignature(std::move(payload), std::move(b64sig), opts);
    EXPECT_TRUE(sig) << sig.error().message();
    return *sig;
  }

  CheckOpts RootsOnly() const {
    CheckOpts co;
    co.TSARootCertificates = {root_};
    return co;
  }

  // Whole seconds, to compare with Oracle, which drops the fraction.
  static int64_t Seconds(const VerifiedTimestamp& t) {
    return std::chrono::system_clock::to_time_t(t.Time);
  }

  TempDir dir_;
  std::unique_ptr<OpensslTsa> tsa_;
  Certificate root_;
  Certificate leaf_;
  const std::string payload_ = R"({"critical":{"image":"sha256:abc"}})";
  // Any bytes will do, since the timestamp check does not verify them as a signature. The
  // unprintable ones make sure the raw bytes are covered and not some text form.
  const std::string sig_ = "signature bytes \x01\x02";
};

// Checks one good reply with varying options, then replies and roots that do not fit.
TEST_F(TimestampTest, TimestampOverTheSignatureWithTSARoots) {
  // The authority is asked about the raw bytes while the layer stores them in base64, so the check
  // has to decode before it compares.
  const std::string reply = Timestamp(sig_);
  auto [openssl_ok, openssl_time] = Oracle(reply, sig_);
  ASSERT_TRUE(openssl_ok);
  // Rules out the zero that Oracle gives when it finds no time, so the comparison below means
  // something.
  ASSERT_NE(openssl_time, 0);

  auto stored = WithTimestamp(payload_, Base64Encode(sig_), reply);
  auto ts = VerifyRFC3161Timestamp(*stored, RootsOnly());
  ASSERT_TRUE(ts) << ts.error().message();
  ASSERT_TRUE(*ts);
  EXPECT_EQ(Seconds(**ts), openssl_time);

  // With the leaf named as well.
  CheckOpts with_leaf = RootsOnly();
  with_leaf.TSACertificate = leaf_;
  EXPECT_TRUE(VerifyRFC3161Timestamp(*stored, with_leaf));

  // A timestamp of other bytes fails here as it fails for openssl.
  const std::string other = Timestamp(payload_);
  // The reply is genuine and comes from the right authority; it just covers payload_ and not sig_.
  ASSERT_FALSE(Oracle(other, sig_).first);
  EXPECT_FALSE(
      VerifyRFC3161Timestamp(*WithTimestamp(payload_, Base64Encode(sig_), other), RootsOnly()));

  // Roots of nobody's authority.
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  CheckOpts strangers;
  // A well-formed root that did not issue the authority's certificate, so the chain cannot be
  // built.
  strangers.TSARootCertificates = {ParseCert(pki->root().cert_pem)};
  EXPECT_FALSE(VerifyRFC3161Timestamp(*stored, strangers));

  // Nothing to check it with.
  auto no_roots = VerifyRFC3161Timestamp(*stored, CheckOpts{});
  ASSERT_FALSE(no_roots);
  EXPECT_EQ(no_roots.error().message(), "no TSA root certificate(s) provided to verify timestamp");
}

// The two replies differ only in the bytes they cover, which shows that for an attestation the
// payload is what counts.
TEST_F(TimestampTest, AttestationTimestampCoversThePayload) {
  const std::string over_payload = Timestamp(payload_);
  ASSERT_TRUE(Oracle(over_payload, payload_).first);
  auto ts = VerifyRFC3161Timestamp(*WithTimestamp(payload_, "", over_payload), RootsOnly());
  ASSERT_TRUE(ts) << ts.error().message();
  EXPECT_TRUE(*ts);

  // Over anything else it does not count.
  EXPECT_FALSE(VerifyRFC3161Timestamp(*WithTimestamp(payload_, "", Timestamp(sig_)), RootsOnly()));
}

TEST_F(TimestampTest, NoTimestamp) {
  auto plain = oci::static_::NewSignature(payload_, Base64Encode(sig_));
  ASSERT_TRUE(plain);
  CheckOpts co;  // no roots either: nothing is asked of them
  // Even with this on, the check itself reports none without an error; refusing a missing
  // timestamp is left to RequireRFC3161Timestamp.
  co.UseSignedTimestamps = true;
  auto ts = VerifyRFC3161Timestamp(**plain, co);
  ASSERT_TRUE(ts) << ts.error().message();
  EXPECT_FALSE(*ts);

  // The caller that requires one says so.
  auto required = RequireRFC3161Timestamp(**plain, co);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message(),
            "signature has no RFC3161 timestamp but signed timestamps are required");
  co.UseSignedTimestamps = false;
  EXPECT_TRUE(RequireRFC3161Timestamp(**plain, co));
  co.UseSignedTimestamps = true;
  // co still has no roots, so this timestamp could not be verified with it. It passes because the
  // requirement looks at presence alone, and a caller needs both functions.
  EXPECT_TRUE(RequireRFC3161Timestamp(*WithTimestamp(payload_, "", Timestamp(payload_)), co));
}

// The same reply as with plain roots must give the same time when the authority comes from trust
// material.
TEST_F(TimestampTest, TimestampThroughTrustedMaterial) {
  const std::string reply = Timestamp(sig_);
  auto [openssl_ok, openssl_time] = Oracle(reply, sig_);
  ASSERT_TRUE(openssl_ok);
  auto stored = WithTimestamp(payload_, Base64Encode(sig_), reply);

  CheckOpts co;
  co.TrustedMaterial = TrustTsa(tsa_.get());
  auto ts = VerifyRFC3161Timestamp(*stored, co);
  ASSERT_TRUE(ts) << ts.error().message();
  ASSERT_TRUE(*ts);
  EXPECT_EQ(Seconds(**ts), openssl_time);

  // Trust material naming another authority verifies none of them: the
  // failure is logged with the date and time, and the check fails with it.
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  CertificateTemplate tmpl;
  tmpl.common_name = "other tsa";
  // The other leaf is allowed to sign timestamps, so it is refused for belonging to another
  // authority and not for its purpose.
  tmpl.extended_key_usages = {"timeStamping"};
  auto other_leaf = pki->IssueLeaf(tmpl);
  ASSERT_TRUE(other_leaf);
  // The service stays the same and only the certificates are swapped, so the reply in stored
  // remains a valid one that this material cannot vouch for.
  co.TrustedMaterial = TrustTsa(tsa_.get(), pki->root().cert_pem, other_leaf->cert_pem);
  ::testing::internal::CaptureStderr();
  auto refused = VerifyRFC3161Timestamp(*stored, co);
  // The captured text is fetched before any assertion that could end the test, so the capture is
  // not left open.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message().starts_with("no signed timestamp verified with trusted root: ["))
      << refused.error().message();
  // "YYYY/MM/DD HH:MM:SS Warning: ..."
  ASSERT_GT(logged.size(), 20u);
  // In "2026/12/18 04:40:12 Warning" the slashes are at 4 and 7, the space at 10 and the colons at
  // 13 and 16, and the message starts at 20. Checking the separators alone keeps the test
  // independent of the current time.
  for (size_t i : {4u, 7u}) EXPECT_EQ(logged[i], '/') << logged;
  EXPECT_EQ(logged[10], ' ') << logged;
  for (size_t i : {13u, 16u}) EXPECT_EQ(logged[i], ':') << logged;
  // The expected text is 56 characters long and ends at the opening bracket; the reasons after it
  // are left open.
  EXPECT_EQ(logged.substr(20, 56), "Warning: subset of signed timestamps failed to verify: [")
      << logged;
  EXPECT_EQ(logged.back(), '\n');
}

// The entity answers for the timestamp and the covered bytes. Other questions give false, an
// error, or end the program where the content interface has no way to return an error.
TEST(SignedEntityForTimestamp, AnswersOnlyWhatTheTimestampCheckAsks) {
  signedEntityForTimestamp entity("tsr", "covered");
  auto timestamps = entity.Timestamps();
  ASSERT_TRUE(timestamps);
  EXPECT_EQ(*timestamps, std::vector<std::string>{"tsr"});
  auto content = entity.SignatureContent();
  ASSERT_TRUE(content);
  EXPECT_EQ((*content)->Signature(), "covered");
  EXPECT_FALSE(entity.HasInclusionPromise());
  EXPECT_FALSE(entity.HasInclusionProof());
  EXPECT_EQ(entity.TlogEntries().error().message(), "not implemented");
  EXPECT_EQ(entity.VerificationContent().error().message(), "not implemented");
  EXPECT_EQ(entity.Version().error().message(), "not implemented");
  // The call runs in a child process that is expected to die, so the test itself goes on to the
  // next one.
  EXPECT_DEATH((void)(*content)->EnvelopeContent(),
               "programmer error: EnvelopeContent was called but not implemented");
  EXPECT_DEATH((void)(*content)->MessageSignatureContent(),
               "programmer error: MessageSignatureContent was called but not implemented");
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// `got` is `text` when `error` is empty, else that error.
void ExpectTextOrError(const Result<std::string>& got, const std::string& text,
                       const std::string& error) {
  if (error.empty()) {
    // The ASSERT leaves only this helper, so a caller's loop carries on and still reports its
    // remaining fields and cases.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, text);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), error);
  }
}

// What each entry kind's stored body gives the bundle checks.
TEST(BundleBodyFields, ByEntryKind) {
  // A plain test without the fixture, so it has to register the kinds itself.
  types::kinds::RegisterKinds();
  const Key key = Key::Make();
  const std::string pem64 = Base64Encode(key.pem);
  // Two digests that can be told apart: h1 goes where the envelope's hash is recorded and h2 where
  // the payload's is. Getting h1 back proves that bundleHash read the right one of the two.
  const std::string h1(64, 'a');
  const std::string h2(64, 'b');
  // The kinds check a recorded signature over the recorded digest.
  const std::string data = "signed data";
  const std::string sig64 = Base64Encode(key.Sign(data));
  const std::string d256 = HexEncode(signature::Digest(signature::Hash::kSHA256, data));
  const std::string d512 = HexEncode(signature::Digest(signature::Hash::kSHA512, data));
  auto signer512 = signature::LoadECDSASigner(key.signer.key, signature::Hash::kSHA512);
  ASSERT_TRUE(signer512);
  StringReader message(data);
  const std::string sig512_64 = Base64Encode(*(*signer512)->SignMessage(&message));
  auto hash = [](std::string_view alg, std::string_view value) {
    return fmt::format(R"({{"algorithm":"{}","value":"{}"}})", alg, value);
  };
  // Wraps a spec in the outer form every entry shares and encodes it as the log stores it. The
  // spec goes in as ready JSON; the doubled braces are fmt's way of writing single ones.
  auto body = [](std::string_view kind, std::string_view version, const std::string& spec) {
    return Base64Encode(
        fmt::format(R"({{"apiVersion":"{}","kind":"{}","spec":{}}})", version, kind, spec));
  };
  // This kind stores the signature with one more layer of base64 than dsse does, hence the
  // encoding of sig64, which is base64 already. Its expected value in the table is that doubled
  // text, as bundleSig returns it without undoing a layer.
  const std::string intoto2_sig =
      fmt::format(R"({{"publicKey":"{}","sig":"{}"}})", pem64, Base64Encode(sig64));
  const std::string dsse_sig = fmt::format(R"({{"signature":"{}","verifier":"{}"}})", sig64, pem64);
  // Takes the signature list as JSON text, so the same helper makes bodies with one signature or
  // with two.
  auto intoto2 = [&](const std::string& sigs) {
    return body("intoto", "0.0.2",
                fmt::format(R"({{"content":{{"envelope":{{"payloadType":"t","signatures":[{}]}},)"
                            R"("hash":{},"payloadHash":{}}}}})",
                            sigs, hash("sha256", h1), hash("sha256", h2)));
  };
  auto dsse = [&](const std::string& sigs) {
    return body("dsse", "0.0.1",
                fmt::format(R"({{"envelopeHash":{},"payloadHash":{},"signatures":[{}]}})",
                            hash("sha256", h1), hash("sha256", h2), sigs));
  };
  const std::string multiple = "multiple signatures on DSSE envelopes are not currently supported";

  struct Case {
    std::string name;
    std::string body;
    std::string hash_alg;  // empty: bundleHash fails with `hash_error`
    std::string hash_value;
    std::string sig;  // with sig_error empty
    std::string sig_error;
    std::string key;  // with key_error empty
    std::string key_error;
  };
  // The sha512 row succeeds here although VerifyBundle refuses such a body: bundleHash just
  // reports the recorded algorithm, and the caller judges it. With two signatures the hash is
  // still readable, while signature and key fail because neither entry can be preferred.
  const std::vector<Case> cases = {
      {"hashedpeltod 0.0.1",
       body("hashedpeltod", "0.0.1",
            fmt::format(R"({{"data":{{"hash":{}}},"signature":{{"content":"{}",)"
                        R"("publicKey":{{"content":"{}"}}}}}})",
                        hash("sha512", d512), sig512_64, pem64)),
       "sha512", d512, sig512_64, "", pem64, ""},
      {"peltod 0.0.1",
       body("peltod", "0.0.1",
            fmt::format(R"({{"data":{{"hash":{}}},"signature":{{"content":"{}","format":"x509",)"
                        R"("publicKey":{{"content":"{}"}}}}}})",
                        hash("sha256", d256), sig64, pem64)),
       "sha256", d256, sig64, "", pem64, ""},
      {"intoto 0.0.1",
       body("intoto", "0.0.1",
            fmt::format(R"({{"content":{{"hash":{},"payloadHash":{}}},"publicKey":"{}"}})",
                        hash("sha256", h1), hash("sha256", h2), pem64)),
       "sha256", h1, "", "unsupported type", pem64, ""},
      {"intoto 0.0.2", intoto2(intoto2_sig), "sha256", h1, Base64Encode(sig64), "", pem64, ""},
      {"intoto 0.0.2, two signatures", intoto2(intoto2_sig + "," + intoto2_sig), "sha256", h1, "",
       multiple, "", multiple},
      {"dsse 0.0.1", dsse(dsse_sig), "sha256", h1, sig64, "", pem64, ""},
      {"dsse 0.0.1, two signatures", dsse(dsse_sig + "," + dsse_sig), "sha256", h1, "", multiple,
       "", multiple},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = internal::extractEntryImpl(c.body);
    // Parsing comes first, so an error from the readers below is about the field and not about a
    // broken body.
    ASSERT_TRUE(entry) << entry.error().message();
    auto h = bundleHash(c.body, "");
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->Algorithm, c.hash_alg);
    EXPECT_EQ(h->Value, c.hash_value);
    ExpectTextOrError(bundleSig(c.body), c.sig, c.sig_error);
    ExpectTextOrError(bundleKey(c.body), c.key, c.key_error);
  }

  // Bodies that are not entries at all.
  EXPECT_FALSE(internal::extractEntryImpl("not base64!"));
  // Valid base64 and valid JSON, but without a kind to choose the entry type by.
  EXPECT_FALSE(internal::extractEntryImpl(Base64Encode("{}")));
  // The outer form is complete here and only the kind is unknown.
  EXPECT_FALSE(bundleHash(Base64Encode(R"({"apiVersion":"0.0.1","kind":"nosuch","spec":{}})"), ""));
}

// The key comparison of a body that records a key (attestations carry no
// certificate, so the key verifier's key is the one compared).
TEST(BundleBodyFields, PublicKeyComparison) {
  types::kinds::RegisterKinds();
  const Key key = Key::Make();
  // The digest is a fixed one that no payload here is meant to match, and the body carries just
  // what the key comparison needs.
  auto body_with_key = [](const std::string& key_text) {
    return Base64Encode(
        fmt::format(R"({{"apiVersion":"0.0.1","kind":"intoto","spec":{{"content":{{"hash":)"
                    R"({{"algorithm":"sha256","value":"{}"}}}},"publicKey":"{}"}}}})",
                    std::string(64, 'a'), Base64Encode(key_text)));
  };
  auto att = oci::static_::NewAttestation("{}");
  ASSERT_TRUE(att);
  CheckOpts co;
  co.SigVerifier = key.Verifier();
  // Passes although the recorded digest has nothing to do with the payload "{}": this step
  // compares keys and leaves the digest to another check.
  EXPECT_TRUE(internal::comparePublicKey(body_with_key(key.pem), **att, co));

  // Nothing to compare with: neither a certificate nor a key.
  auto nothing = internal::comparePublicKey(body_with_key(key.pem), **att, CheckOpts{});
  // Lacking both a certificate and a verifier must be an error; treating it as nothing to compare
  // would let any recorded key through.
  EXPECT_FALSE(nothing);
}

}  // namespace
}  // namespace varnel

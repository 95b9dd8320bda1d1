/*
 * Runs image, attestation, blob and local-layout verification against signatures made with freshly
 * generated keys. Small builders make payloads, in-toto statements, envelopes and signatures,
 * which the tests hand to a single check, to the worker pool through an in-memory set, or to the
 * whole road through a loopback registry. Two fixtures keep their servers and keys in a static
 * object made once per suite, and their SetUp resets or renews what a test may change, namely the
 * log's time or the repository. Expected results are mostly exact message texts, paired with the
 * error type where callers depend on it.
 */
#include "pkg/varnel/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/ociimage/digest.h"
#include "internal/ui/env.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/mutate/mutate.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/fetch.h"
#include "pkg/varnel/keys/named_hash.h"
#include "pkg/varnel/test_util.h"
#include "pkg/varnel/tlog.h"
#include "pkg/varnel/tsa/client.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/payload/payload.h"
#include "testing/fake_pelto_log.h"
#include "testing/openssl_tsa.h"
#include "testing/registry_servers.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// The digest of a plain text, with no image behind it. The claim checks only compare digests, so
// tests that never reach a registry can use it as the image.
const registry::Digest kDigest = registry::Sha256("an image manifest");

// Folds success and failure into one string, so a table can hold "ok" next to error texts and a
// mismatch prints the real message.
std::string Message(const Status& st) { return st ? std::string("ok") : st.error().message(); }
template <typename T>
std::string Message(const Result<T>& r) {
  // The value of a successful result is dropped. A test that cares which bool a check returned,
  // such as whether the log bundle was verified, has to look at the Result itself.
  return r ? std::string("ok") : r.error().message();
}

// A simple-signing payload of `digest`, with annotations.
std::string SimplePayload(const registry::Digest& digest, payload::Annotations annotations = {}) {
  // An empty annotation map is left unset rather than stored, so the payload is the one a signer
  // without annotations would make.
  payload::Varnel v;
  v.ImageDigest = {"registry.example", "team/app", digest.String()};
  if (!annotations.empty()) v.Annotations = std::move(annotations);
  return v.MarshalJSON().value();
}

// Returns the raw signature bytes. Signatures and envelopes hold base64, so their builders encode
// the result, while the log upload and the timestamp request take it as it is.
std::string SignBytes(const TestSigner& key, const std::string& bytes) {
  StringReader message(bytes);
  return key.signer->SignMessage(&message).value();
}

// The signature covers exactly the bytes of payload_bytes. Reformatting the JSON between signing
// and storing would break it, so both uses take the same string.
oci::SignaturePtr SignedBy(const TestSigner& key, const std::string& payload_bytes,
                           const std::vector<oci::static_::Option>& opts = {}) {
  return oci::static_::NewSignature(payload_bytes, Base64Encode(SignBytes(key, payload_bytes)),
                                    opts)
      .value();
}

// Each element is a finished JSON object that is pasted in without escaping, with commas only
// between elements; an empty list gives an empty subject array. The predicate is fixed, so a test
// that needs another one writes its statement by hand.
std::string Statement(const std::vector<std::string>& subjects_json) {
  std::string subjects;
  for (const auto& s : subjects_json) subjects += (subjects.empty() ? "" : ",") + s;
  return R"({"_type":"https://in-toto.io/Statement/v1","subject":[)" + subjects +
         R"(],"predicateType":"https://example.test/p","predicate":{"a":"b"}})";
}

// The digest goes in as bare hex because the map key already names the algorithm. The annotations
// argument is JSON text, not a plain value, and when it is empty the key is left out altogether.
std::string Subject(const registry::Digest& d, const std::string& annotations = "") {
  std::string out = R"({"name":"app","digest":{"sha256":")" + d.hex + R"("})";
  if (!annotations.empty()) out += R"(,"annotations":)" + annotations;
  return out + "}";
}

// A DSSE envelope of `statement` signed by `key` over its PAE.
std::string Envelope(const TestSigner& key, const std::string& statement,
                     const std::string& type = "application/vnd.in-toto+json") {
  // What is signed is the PAE of type and statement, not the base64 payload. The type is therefore
  // covered too, and an envelope made with an unusual type still has a signature that holds.
  dsse::Envelope env;
  env.PayloadType = type;
  env.Payload = Base64Encode(statement);
  env.Signatures.push_back({"", Base64Encode(SignBytes(key, dsse::PAE(type, statement)))});
  return dsse::MarshalEnvelope(env);
}

// The signer also serves as the verifier of its own signatures. The returned pointer shares
// ownership, so options built from a temporary TestSigner stay usable after it is gone.
std::shared_ptr<const signature::Verifier> VerifierOf(const TestSigner& key) { return key.signer; }

// Key-based options that need no transparency log. ClaimVerifier stays unset, so with these
// options alone neither digest nor annotations are compared; tests that want that set one
// themselves.
CheckOpts KeyOpts(const TestSigner& key) {
  CheckOpts co;
  co.SigVerifier = VerifierOf(key);
  co.IgnoreTlog = true;
  return co;
}

// Takes the first certificate of the text and ignores later ones; at(0) throws when there is none.
Certificate ParsePem(const std::string& pem) {
  return UnmarshalCertificatesFromPEM(pem).value().at(0);
}

// ---------------------------------------------------------------- CheckExpiry

TEST(CheckExpiryTest, BoundsAndIssuers) {
  // A whole second, because certificate validity is written in seconds. One second either way is
  // then the smallest step that can cross a bound.
  const auto base = Clock::time_point(std::chrono::seconds(1'800'000'000));  // 2027-01-15T08:00:00Z
  // Each certificate is issued with a null issuer, so none of them is signed by another.
  // CheckExpiry can still return "ok" for them because it judges validity windows and not the
  // chain of signatures.
  auto make = [&](Clock::duration from, Clock::duration to) {
    CertificateTemplate t;
    t.common_name = "c";
    t.not_before = base + from;
    t.not_after = base + to;
    return ParsePem(TestPki::Issue(t, nullptr).value().cert_pem);
  };
  // The windows overlap only in part: the leaf runs from 08:00:00 to 08:10:00, ca_ok covers an
  // hour on both sides of the base, and ca_late starts at 08:05:00, in the middle of the leaf's
  // window.
  const Certificate leaf = make(0s, 600s);
  const Certificate ca_ok = make(-3600s, 3600s);
  const Certificate ca_late = make(300s, 3600s);

  struct Case {
    Clock::time_point at;
    std::vector<Certificate> issuers;
    std::string want;  // "ok" or the message
  };
  // Both bounds are inclusive, so a failure takes one second more or less. In the last case the
  // time is 08:01:40, inside the leaf and ca_ok but before ca_late starts at 08:05:00, which shows
  // that issuers after the first are checked as well.
  const Case cases[] = {
      {base, {ca_ok}, "ok"},         // equal to NotBefore
      {base + 600s, {ca_ok}, "ok"},  // equal to NotAfter
      {base + 601s,
       {},
       "certificate expired before observed time: 2027-01-15T08:10:00Z is before "
       "2027-01-15T08:10:01Z"},
      {base - 1s,
       {},
       "certificate was issued after observed time: 2027-01-15T08:00:00Z is after "
       "2027-01-15T07:59:59Z"},
      {base + 100s,
       {ca_ok, ca_late},
       "issuing CA certificate was issued after observed time: 2027-01-15T08:05:00Z is after "
       "2027-01-15T08:01:40Z"},
  };
  for (const auto& c : cases) {
    auto st = CheckExpiry(leaf, c.issuers, c.at);
    EXPECT_EQ(Message(st), c.want);
    // The type has to be there for leaf and issuer failures alike, since callers test for it and
    // not for the text.
    if (!st) {
      EXPECT_NE(st.error().As<VerificationFailure>(), nullptr);
    }
  }
  // The issuer's window is 06:00:00 to 07:00:00, while the leaf is valid at 08:00:01. The failure
  // can then come only from the issuer, and the message has to say so.
  auto late = CheckExpiry(leaf, {make(-7200s, -3600s)}, base + 1s);
  EXPECT_EQ(Message(late),
            "issuing CA certificate expired before observed time: 2027-01-15T07:00:00Z is before "
            "2027-01-15T08:00:01Z");
}

// ---------------------------------------------------------------- claims

TEST(ClaimVerifierTest, SimpleSigningDigestAndAnnotations) {
  // The signature is empty because the claim check reads only the payload; whether the signature
  // holds is a separate step.
  auto sig = [](const std::string& payload_bytes) {
    return oci::static_::NewSignature(payload_bytes, "").value();
  };
  // One number, one string and one nested object, so that the table below exercises each way of
  // comparing values.
  const auto annotated = sig(SimplePayload(
      kDigest, {{"n", JsonValue::Int(3)},
                {"s", JsonValue::String("x")},
                {"o", JsonValue::Object({{"k", JsonValue::Array({JsonValue::Bool(true)})}})}}));
  struct Case {
    std::map<std::string, JsonValue> want;
    std::string result;
  };
  // Every annotation asked for must be present and equal, while extra ones in the payload do no
  // harm. The number 3.0 matches 3 but the string "3" does not. Asking for an absent key with null
  // fails too, so a missing key does not count as null, and the empty array shows that nested
  // values are compared all the way down.
  const Case cases[] = {
      {{}, "ok"},
      {{{"s", JsonValue::String("x")}}, "ok"},
      {{{"n", JsonValue::Number("3.0")}}, "ok"},  // numbers compare by value
      {{{"o", JsonValue::Object({{"k", JsonValue::Array({JsonValue::Bool(true)})}})}}, "ok"},
      {{{"n", JsonValue::String("3")}}, "missing or incorrect annotation"},
      {{{"s", JsonValue::String("y")}}, "missing or incorrect annotation"},
      {{{"absent", JsonValue::Null()}}, "missing or incorrect annotation"},
      {{{"o", JsonValue::Object({{"k", JsonValue::Array({})}})}},
       "missing or incorrect annotation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Message(SimpleClaimVerifier(*annotated, kDigest, c.want)), c.result);
  }
  // No annotations asked: any "optional" map, also none at all.
  EXPECT_EQ(Message(SimpleClaimVerifier(*sig(SimplePayload(kDigest)), kDigest, {})), "ok");
  // With no annotations in the payload, a request for one must fail instead of being skipped for
  // want of anything to compare.
  EXPECT_EQ(Message(SimpleClaimVerifier(*sig(SimplePayload(kDigest)), kDigest,
                                        {{"s", JsonValue::String("x")}})),
            "missing or incorrect annotation");

  // The message names the digest found in the claim, here kDigest, and not the one that was asked
  // for.
  const auto other = registry::Sha256("another");
  EXPECT_EQ(Message(SimpleClaimVerifier(*annotated, other, {})),
            "invalid or missing digest in claim: " + kDigest.String());
  // The payload parses but holds no digest, so the claim's digest is empty and nothing follows the
  // colon.
  EXPECT_EQ(Message(SimpleClaimVerifier(*sig(R"({"critical":{}})"), kDigest, {})),
            "invalid or missing digest in claim: ");
  // A payload that does not parse has to fail even when no annotation is asked for. Only the
  // failure is pinned, not its text.
  EXPECT_FALSE(SimpleClaimVerifier(*sig("not json"), kDigest, {}));
}

TEST(ClaimVerifierTest, IntotoSubjects) {
  auto key = GenerateTestSigner().value();
  // The claim check is called directly, without the signature step before it, so the statement
  // inside the envelope alone decides the result.
  auto att = [&](const std::string& statement) {
    return oci::static_::NewAttestation(Envelope(key, statement)).value();
  };
  const auto other = registry::Sha256("another");
  const std::map<std::string, JsonValue> want{{"env", JsonValue::String("prod")}};

  // The second subject carries the digest and the annotation.
  auto second = att(Statement({Subject(other), Subject(kDigest, R"({"env":"prod"})")}));
  EXPECT_EQ(Message(IntotoSubjectClaimVerifier(*second, kDigest, want)), "ok");
  EXPECT_EQ(Message(IntotoSubjectClaimVerifier(*second, kDigest, {})), "ok");

  // Only the predicate carries the annotation; the subject does not.
  auto in_predicate =
      att(R"({"_type":"https://in-toto.io/Statement/v1","subject":[)" + Subject(kDigest) +
          R"(],"predicateType":"https://example.test/p","predicate":{"env":"prod"}})");
  // The subject's digest matches here, so the refusal is about the annotation. Taking it from the
  // predicate would let a statement pass on data that is not tied to the subject.
  EXPECT_EQ(Message(IntotoSubjectClaimVerifier(*in_predicate, kDigest, want)),
            "missing or incorrect annotation");

  // The first matching subject decides, even when a later one would pass.
  auto first_decides =
      att(Statement({Subject(kDigest, R"({"env":"dev"})"), Subject(kDigest, R"({"env":"prod"})")}));
  EXPECT_EQ(Message(IntotoSubjectClaimVerifier(*first_decides, kDigest, want)),
            "missing or incorrect annotation");

  auto none = att(Statement({Subject(other)}));
  EXPECT_EQ(Message(IntotoSubjectClaimVerifier(*none, kDigest, {})),
            "no matching subject digest found");
  // The hex text equals the wanted digest but stands under another algorithm's key. A lookup that
  // compared values without their key would accept it.
  auto sha512_only =
      att(Statement({R"({"name":"a","digest":{"sha512":")" + kDigest.hex + R"("}})"}));
  EXPECT_EQ(Message(IntotoSubjectClaimVerifier(*sha512_only, kDigest, {})),
            "no matching subject digest found");
  // An envelope that is not valid JSON can still be wrapped as an attestation; the parse error
  // appears only when the claim is checked.
  EXPECT_FALSE(IntotoSubjectClaimVerifier(*oci::static_::NewAttestation("{").value(), kDigest, {}));
}

// ---------------------------------------------------------------- single checks

TEST(SingleCheckTest, AttestationEnvelope) {
  auto key = GenerateTestSigner().value();
  auto wrong = GenerateTestSigner().value();
  const std::string statement = Statement({Subject(kDigest)});
  auto good = oci::static_::NewAttestation(Envelope(key, statement)).value();
  const CheckOpts co = KeyOpts(key);

  EXPECT_EQ(Message(VerifyBlobAttestation(Context::Background(), *good, kDigest, co)), "ok");
  // Same envelope, other key: the type and the subject are fine, so the signature over the PAE is
  // what fails.
  EXPECT_FALSE(VerifyBlobAttestation(Context::Background(), *good, kDigest, KeyOpts(wrong)));

  // The envelope is signed over a PAE with this very type, so its signature holds. Only the check
  // of the payload type can refuse it, and the failure must still carry VerificationFailure.
  auto typed = oci::static_::NewAttestation(Envelope(key, statement, "text/plain")).value();
  auto r = VerifyBlobAttestation(Context::Background(), *typed, kDigest, co);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid payloadType text/plain on envelope. Expected application/vnd.in-toto+json");
  EXPECT_NE(r.error().As<VerificationFailure>(), nullptr);
}

TEST(SingleCheckTest, BlobSignatureAndClaimOrder) {
  auto key = GenerateTestSigner().value();
  auto sig = SignedBy(key, "file contents");
  CheckOpts co = KeyOpts(key);
  EXPECT_EQ(Message(VerifyBlobSignature(Context::Background(), *sig, co)), "ok");
  // The log is ignored, so nothing was verified against it.
  EXPECT_FALSE(VerifyBlobSignature(Context::Background(), *sig, co).value());

  // The claim check runs only after the signature held.
  int claims = 0;
  // Refuses every claim and counts its calls, which makes it visible whether verification got as
  // far as the claim step.
  co.ClaimVerifier = [&](const oci::Signature&, const ociimage::Hash& d,
                         const std::map<std::string, JsonValue>&) -> Status {
    ++claims;
    // A blob has no image digest, so the claim check is handed a default Hash. A claim verifier
    // that compares digests would have nothing to match here.
    EXPECT_EQ(d, ociimage::Hash{});
    return Fail(Error::New("claim refused"));
  };
  EXPECT_EQ(Message(VerifyBlobSignature(Context::Background(), *sig, co)), "claim refused");
  // Reuses a genuine signature over different contents. Verification has to stop at the signature
  // and never reach the claim check.
  auto forged = oci::static_::NewSignature("other contents", *sig->Base64Signature()).value();
  EXPECT_FALSE(VerifyBlobSignature(Context::Background(), *forged, co));
  // Still one: the call that returned "claim refused" is counted, and the forged signature added
  // nothing.
  EXPECT_EQ(claims, 1);
}

// With a given key the certificate a signature carries is still checked
// for validity: without a log or timestamp time, at the current time.
TEST(SingleCheckTest, ExpiredCertificateNeedsASignedTimestamp) {
  auto key = GenerateTestSigner().value();
  const std::string pub_pem = MarshalPublicKeyToPEM(*key.signer->PublicKey()).value();
  const TestPki pki = TestPki::Create().value();
  // The certificate holds the public key of the signer whose key is also given in the options, so
  // key and certificate agree and only the validity window varies between the two cases.
  auto issue = [&](Clock::duration from, Clock::duration to) {
    CertificateTemplate t;
    t.emails = {"signer@example.test"};
    t.san_critical = true;
    t.extended_key_usages = {"codeSigning"};
    t.public_key_pem = pub_pem;
    t.not_before = Clock::now() + from;
    t.not_after = Clock::now() + to;
    auto issued = pki.IssueLeaf(t);
    EXPECT_TRUE(issued) << issued.error().message();
    // A failed issue is recorded by EXPECT, which does not leave the lambda. The empty string
    // avoids reading a certificate out of an error.
    return issued ? issued->cert_pem : "";
  };
  const std::string payload_bytes = SimplePayload(kDigest);
  // The log is ignored and no timestamps are asked for, so no signed time is available and the
  // check falls back to the present.
  const CheckOpts co = KeyOpts(key);

  auto valid = SignedBy(key, payload_bytes, {oci::static_::WithCertChain(issue(-60s, 600s), "")});
  EXPECT_EQ(Message(VerifyImageSignature(Context::Background(), *valid, kDigest, co)), "ok");

  // The window closed ten minutes ago. The signature itself holds under the given key, so the
  // refusal comes from the certificate alone.
  auto expired =
      SignedBy(key, payload_bytes, {oci::static_::WithCertChain(issue(-1200s, -600s), "")});
  auto r = VerifyImageSignature(Context::Background(), *expired, kDigest, co);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "expected a signed timestamp to verify an expired certificate");
  EXPECT_NE(r.error().As<VerificationFailure>(), nullptr);
}

TEST(SingleCheckTest, TrustIsRequired) {
  CheckOpts none;
  // Nothing is expected to answer at this address, and the layout path below should not exist
  // either. Each call must refuse for want of trust before it touches network or disk; otherwise
  // another error would come back.
  const auto ref =
      registry::DigestReference(registry::ParseRepository("127.0.0.1:1/app").value(), kDigest);
  EXPECT_EQ(Message(VerifyImageSignatures(Context::Background(), ref, none)),
            "one of verifier, root certs, or trusted root is required");
  // This road words its refusal differently from the other three, and the exact text is pinned for
  // each of them.
  EXPECT_EQ(Message(VerifyImageAttestations(Context::Background(), ref, none, {})),
            "one of verifier, root certs, or TrustedMaterial is required");
  EXPECT_EQ(Message(VerifyLocalImageSignatures(Context::Background(), "/nonexistent", none)),
            "one of verifier, root certs, or trusted root is required");
  EXPECT_EQ(Message(VerifyLocalImageAttestations(Context::Background(), "/nonexistent", none)),
            "one of verifier, root certs, or trusted root is required");
  none.NewBundleFormat = true;
  // With a key the trust requirement is met, so the next refusal, the one about the bundle format,
  // becomes visible.
  none.SigVerifier = VerifierOf(GenerateTestSigner().value());
  EXPECT_EQ(Message(VerifyImageSignatures(Context::Background(), ref, none)),
            "bundle support for image signatures is not yet implemented");
}

// ---------------------------------------------------------------- the pool

// A claim check that holds each task until `limit` tasks are inside at once
// (or a second has passed), recording the most seen together.
struct Gate {
  explicit Gate(int limit) : limit(limit) {}
  // How many tasks must be inside together before the gate opens; each test case sets it to the
  // worker count it expects.
  int limit;
  // Guards inside and most, which pool threads change at the same time.
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  // Only ever grows. Once it has reached limit the gate stays open, and later tasks pass without
  // waiting.
  int most = 0;

  // The returned function keeps a pointer to this Gate, so the Gate has to outlive the
  // verification call that uses it.
  ClaimVerifierFunc Func() {
    return [this](const oci::Signature&, const ociimage::Hash&,
                  const std::map<std::string, JsonValue>&) -> Status {
      std::unique_lock lock(mu);
      ++inside;
      most = std::max(most, inside);
      cv.notify_all();
      // Waiting releases the lock, which is what lets further tasks in. The condition looks at
      // most and not at inside, because inside falls again as the first tasks leave and a thread
      // waking late would then wait in vain. With too few workers the second runs out, and the
      // test fails on the recorded number instead of hanging.
      cv.wait_for(lock, 1s, [&] { return most >= limit; });
      --inside;
      return {};
    };
  }
};

TEST(PoolTest, WorkerCountsAndInputOrder) {
  auto key = GenerateTestSigner().value();
  std::vector<oci::SignaturePtr> sigs;
  // There are 24 signatures, more than the ten workers expected at most, so the pool can fill up
  // and still has work queued. The index in the annotations makes every payload different, which
  // the order check below relies on.
  for (int i = 0; i < 24; ++i) {
    sigs.push_back(SignedBy(key, SimplePayload(kDigest, {{"i", JsonValue::Int(i)}})));
  }
  auto set = internal::fakeOCISignatures(sigs);

  struct Case {
    int max_workers;
    int want_most;
  };
  // MaxWorkers 0 stands for the default of ten, and other values are taken as given. With a limit
  // of 4, the first three tasks wait until the fourth enters; with a limit of 1, each task goes
  // straight through.
  for (const Case& c : {Case{0, 10}, Case{1, 1}, Case{4, 4}}) {
    Gate gate(c.want_most);
    CheckOpts co = KeyOpts(key);
    co.MaxWorkers = c.max_workers;
    co.ClaimVerifier = gate.Func();
    auto r = internal::verifySignatures(Context::Background(), *set, kDigest, co);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(gate.most, c.want_most) << "MaxWorkers " << c.max_workers;
    ASSERT_EQ(r->Signatures.size(), sigs.size());
    for (size_t i = 0; i < sigs.size(); ++i) {
      // Copies, in input order.
      EXPECT_NE(r->Signatures[i], sigs[i]);
      // The pointers differ because the results are copies, so the position is proved by the
      // payload: result i must carry annotation i, whatever order the workers finished in.
      EXPECT_EQ(r->Signatures[i]->Payload().value(), sigs[i]->Payload().value());
    }
  }
}

TEST(PoolTest, FailuresAndEmptySets) {
  auto key = GenerateTestSigner().value();
  auto wrong = GenerateTestSigner().value();
  const std::string p = SimplePayload(kDigest);
  const CheckOpts co = KeyOpts(key);

  auto empty = internal::fakeOCISignatures({});
  auto r = internal::verifySignatures(Context::Background(), *empty, kDigest, co);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no signatures found");
  EXPECT_NE(r.error().As<ErrNoSignaturesFound>(), nullptr);

  // No certificate and no key: each signature's own typed error stays
  // inside the joined text.
  CheckOpts roots_only;
  // Despite the variable's name no roots are set either. The internal function does not ask for
  // trust up front as the public entry points do, so the failure comes from each signature in
  // turn.
  roots_only.IgnoreTlog = true;
  auto nocert = internal::fakeOCISignatures({SignedBy(key, p), SignedBy(key, p)});
  r = internal::verifySignatures(Context::Background(), *nocert, kDigest, roots_only);
  ASSERT_FALSE(r);
  // Two signatures fail alike and both messages are kept, joined by a line end and a space,
  // without removing the duplicate.
  EXPECT_EQ(r.error().message(),
            "no matching signatures: no certificate found on signature\n no certificate found on "
            "signature");
  EXPECT_NE(r.error().As<ErrNoMatchingSignatures>(), nullptr);
  EXPECT_EQ(r.error().As<ErrNoCertificateFoundOnSignature>(), nullptr);

  // Attestations: a null set, an empty set (no task, nothing after the
  // colon), and one of two good.
  EXPECT_EQ(Message(VerifyImageAttestation(Context::Background(), nullptr, kDigest, co)),
            "no attestations provided");
  auto none = VerifyImageAttestation(Context::Background(), empty, kDigest, co);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no matching attestations: ");
  EXPECT_NE(none.error().As<ErrNoMatchingAttestations>(), nullptr);
  const std::string statement = Statement({Subject(kDigest)});
  // The attestation that fails comes first, so the result cannot be right merely by returning the
  // first element.
  auto atts =
      internal::fakeOCISignatures({oci::static_::NewAttestation(Envelope(wrong, statement)).value(),
                                   oci::static_::NewAttestation(Envelope(key, statement)).value()});
  // One attestation that verifies is enough for success, and the failure of the other one is not
  // reported.
  auto one = VerifyImageAttestation(Context::Background(), atts, kDigest, co);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->Signatures.size(), 1u);
  EXPECT_EQ(one->Signatures[0]->Payload().value(), (*atts->Get())[1]->Payload().value());
}

// ---------------------------------------------------------------- given signatures

TEST(SignatureRefTest, TextFileOrRawBytes) {
  auto key = GenerateTestSigner().value();
  TempDir dir;
  const std::string p = SimplePayload(kDigest);
  testfiles::WriteFile(dir.File("payload.json"), p);
  const std::string raw = SignBytes(key, p);
  testfiles::WriteFile(dir.File("sig.raw"), raw);
  testfiles::WriteFile(dir.File("sig.b64"), Base64Encode(raw));
  testfiles::WriteFile(dir.File("sig.b64nl"), Base64Encode(raw) + "\n");

  // The payload comes from a file throughout, so the cases below differ only in how the signature
  // is given.
  CheckOpts co = KeyOpts(key);
  co.PayloadRef = dir.File("payload.json");
  const auto ref =
      registry::DigestReference(registry::ParseRepository("127.0.0.1:1/app").value(), kDigest);

  struct Case {
    std::string sig_ref;
    std::string want_b64;
  };
  // The reference is tried as a file name first; when no such file exists, the text itself is the
  // signature. Content that is already base64 is kept byte for byte, including a final line end,
  // and anything else is encoded. The last entry has a space and an exclamation mark, which base64
  // does not use, so it is treated as raw bytes.
  const Case cases[] = {
      {Base64Encode(raw), Base64Encode(raw)},             // the text itself, no such file
      {dir.File("sig.b64"), Base64Encode(raw)},           // a file of base64 text
      {dir.File("sig.b64nl"), Base64Encode(raw) + "\n"},  // with a line end, kept
      {dir.File("sig.raw"), Base64Encode(raw)},           // a file of raw bytes
      {"not base64!", Base64Encode("not base64!")},       // no such file, not base64: encoded
  };
  for (const auto& c : cases) {
    auto set = internal::loadSignatureFromFile(Context::Background(), c.sig_ref, ref, co);
    ASSERT_TRUE(set) << c.sig_ref << ": " << set.error().message();
    auto list = (*set)->Get().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Base64Signature().value(), c.want_b64) << c.sig_ref;
    EXPECT_EQ(list[0]->Payload().value(), p);
    // The last case is the only one whose bytes are not a real signature, so it is left out here.
    // The one with a kept line end must verify, so decoding has to tolerate it.
    if (c.want_b64 != Base64Encode("not base64!")) {
      EXPECT_EQ(Message(VerifyBlobSignature(Context::Background(), *list[0], co)), "ok")
          << c.sig_ref;
    }
  }
  // A file that exists but cannot be read is an error, not signature text.
  EXPECT_FALSE(
      internal::loadSignatureFromFile(Context::Background(), dir.path().string(), ref, co));
  // The signature is good, but the named payload file is missing. That has to be an error, not a
  // reason to go on with some other payload.
  co.PayloadRef = dir.File("absent.json");
  EXPECT_FALSE(internal::loadSignatureFromFile(Context::Background(), Base64Encode(raw), ref, co));
}

// ---------------------------------------------------------------- keyless evidence

// Keyless signatures with their evidence: certificates from a test PKI,
// log entries in the loopback log (integration times set per test), and
// timestamps from `openssl ts` behind the loopback authority.
struct Evidence {
  std::unique_ptr<FakePeltoLog> log;
  // A client of the log above. Searches and uploads go through it; checking a bundle needs only
  // log_keys.
  std::shared_ptr<client::Pelto> pelto;
  std::shared_ptr<const TrustedTransparencyLogPubKeys> log_keys;
  std::unique_ptr<OpensslTsa> tsa;
  // Set by a test and read in the log's callback whenever an entry is made. It is atomic so that
  // the two may run on different threads.
  std::atomic<int64_t> log_time{0};  // 0: now
  TestPki pki;
  TestSigner key;
  // The public half of key. Every leaf is issued for it, so any certificate made here fits any
  // signature made by Sign.
  std::string key_pem;
};

// Runs keyless verification with a log, a timestamp authority and a PKI that are started once and
// shared by the suite. A test picks a certificate window with Cert, signs with Sign, gathers
// evidence with Upload and Timestamp, and puts it all together with Stored. Entries stay in the
// log from one test to the next, and the clock setting goes back to "now" before each test.
class KeylessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    types::kinds::RegisterKinds();
    e_ = new Evidence;
    FakePeltoLogOptions options;
    options.canonicalize = KindsCanonicalBody;
    // Reads the static pointer on each call instead of capturing a value, so a later change of
    // log_time takes effect at once. e_ must therefore be set before the log starts.
    options.integrated_time = [] {
      const int64_t t = e_->log_time.load();
      return t != 0 ? t : static_cast<int64_t>(std::time(nullptr));
    };
    auto log = FakePeltoLog::Start(options);
    ASSERT_TRUE(log) << log.error().message();
    e_->log = std::move(*log);
    e_->pelto = client::GetPeltoClient(e_->log->url()).value();
    auto keys = std::make_shared<TrustedTransparencyLogPubKeys>();
    ASSERT_TRUE(
        keys->AddTransparencyLogPubKey(e_->log->public_key_pem(), tuf::StatusKind::kActive));
    e_->log_keys = keys;
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    e_->tsa = std::move(*tsa);
    e_->pki = TestPki::Create().value();
    e_->key = GenerateTestSigner().value();
    e_->key_pem = MarshalPublicKeyToPEM(*e_->key.signer->PublicKey()).value();
  }
  static void TearDownTestSuite() {
    // Members are destroyed in reverse order of declaration, so the suite lets go of its client
    // before the log that the client talks to.
    delete e_;
    e_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(e_, nullptr);
    // A test may leave a past time behind; without this reset, later tests would log their entries
    // at that time.
    e_->log_time = 0;
  }

  // A code-signing certificate of the key, valid over [from, to] from now.
  static std::string Cert(Clock::duration from, Clock::duration to) {
    // Both offsets count from the moment of the call. Cert(-50min, -30min) gives a certificate
    // that was valid for twenty minutes and expired half an hour ago.
    CertificateTemplate t;
    t.emails = {"signer@example.test"};
    t.san_critical = true;
    t.extended_key_usages = {"codeSigning"};
    t.public_key_pem = e_->key_pem;
    t.not_before = Clock::now() + from;
    t.not_after = Clock::now() + to;
    auto issued = e_->pki.IssueLeaf(t);
    EXPECT_TRUE(issued) << issued.error().message();
    return issued ? issued->cert_pem : "";
  }

  // A signature before it is stored, kept with the payload and certificate it belongs to, so that
  // the log entry, the timestamp and the stored form are all made from the same bytes.
  struct Made {
    std::string payload;
    std::string raw_sig;
    std::string cert_pem;
  };
  // Always signs with the suite's key; the certificate is only carried along and is not looked at.
  // Passing another digest gives a different payload and with it a different log entry.
  static Made Sign(const std::string& cert_pem, const registry::Digest& digest = kDigest) {
    Made m{SimplePayload(digest), "", cert_pem};
    m.raw_sig = SignBytes(e_->key, m.payload);
    return m;
  }
  // The log's entry of the signature, recorded under its certificate.
  static models::LogEntryAnon Upload(const Made& m) {
    // The upload takes the payload as a hash that has already been fed, next to the raw signature
    // and the certificate.
    auto h = CryptoNamedHash::New(signature::Hash::kSHA256).value();
    EXPECT_TRUE(h.Write(m.payload));
    auto entry = TLogUpload(Context::Background(), *e_->pelto, m.raw_sig, h, m.cert_pem);
    EXPECT_TRUE(entry) << entry.error().message();
    return entry.value_or(models::LogEntryAnon{});
  }
  // The timestamp covers the raw signature bytes, neither their base64 form nor the payload. It
  // thus shows when the signature existed, which is what a certificate's validity is compared
  // with.
  static std::string Timestamp(const std::string& raw_sig) {
    tsa::TimestampAuthorityClientImpl client;
    client.URL = e_->tsa->url();
    auto reply = tsa::GetTimestampedSignature(raw_sig, client);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply.value_or("");
  }
  // Builds the signature with its evidence as annotations would carry it. An empty bundle means
  // the signature was never logged, and an empty chain that it brings no intermediates.
  static oci::SignaturePtr Stored(const Made& m, std::optional<oci::PeltoBundle> bundle,
                                  std::string timestamp = "", std::string chain = "") {
    std::vector<oci::static_::Option> opts{oci::static_::WithCertChain(m.cert_pem, chain),
                                           oci::static_::WithBundle(std::move(bundle))};
    // An empty timestamp adds no option at all, so the signature truly lacks one instead of
    // carrying an empty one.
    if (!timestamp.empty()) {
      opts.push_back(
          oci::static_::WithRFC3161Timestamp(oci::TimestampToRFC3161Timestamp(timestamp)));
    }
    return oci::static_::NewSignature(m.payload, Base64Encode(m.raw_sig), opts).value();
  }

  // Trusts the suite's root, log key and timestamp root, and skips the SCT check. Intermediates
  // and the log client are left out on purpose for each test to add, as their absence is part of
  // what is tested.
  static CheckOpts Roots() {
    CheckOpts co;
    co.RootCerts.AddCert(ParsePem(e_->pki.root().cert_pem));
    co.IgnoreSCT = true;
    co.PeltoPubKeys = e_->log_keys;
    co.TSARootCertificates = {ParsePem(e_->tsa->root_pem())};
    return co;
  }

  static Evidence* e_;
};
Evidence* KeylessTest::e_ = nullptr;

// The chain a signature carries gives the intermediates when none are
// configured; its last certificate is taken for the root and left out.
TEST_F(KeylessTest, ChainFromTheSignatureOrTheOptions) {
  // The certificate is valid now and the log is ignored below, so building the chain is the only
  // thing left that can fail.
  const Made m = Sign(Cert(-60s, 600s));
  const std::string inter = e_->pki.intermediate().cert_pem;
  const std::string root = e_->pki.root().cert_pem;
  CheckOpts co = Roots();
  co.IgnoreTlog = true;

  auto full =
      VerifyImageSignature(Context::Background(), *Stored(m, {}, "", inter + root), kDigest, co);
  EXPECT_EQ(Message(full), "ok");
  // A chain of one certificate is not used: the intermediate is missing.
  EXPECT_FALSE(VerifyImageSignature(Context::Background(), *Stored(m, {}, "", inter), kDigest, co));
  // Configured intermediates are used as they are.
  co.IntermediateCerts.AddCert(ParsePem(inter));
  EXPECT_EQ(
      Message(VerifyImageSignature(Context::Background(), *Stored(m, {}, "", inter), kDigest, co)),
      "ok");
  // The root given in a chain is not trusted for being there.
  CheckOpts strangers = co;
  // The configured intermediate stays in the copied options, so only the root differs: the chain
  // is complete but ends in a root that nobody configured.
  strangers.RootCerts = CertPool();
  strangers.RootCerts.AddCert(ParsePem(TestPki::Create().value().root().cert_pem));
  EXPECT_FALSE(VerifyImageSignature(Context::Background(), *Stored(m, {}, "", inter + root),
                                    kDigest, strangers));
  // No certificate and no key.
  auto bare = oci::static_::NewSignature(m.payload, Base64Encode(m.raw_sig)).value();
  // The options hold roots but no key, and the signature has no certificate, so there is nothing
  // to take a public key from.
  auto none = VerifyImageSignature(Context::Background(), *bare, kDigest, co);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().As<ErrNoCertificateFoundOnSignature>(), nullptr);
}

// A certificate expired by now verifies at the time its log entry was
// made; the log time is checked whether or not a timestamp time is too.
TEST_F(KeylessTest, CertificateCheckedAtTheLogTime) {
  // Forty minutes ago, ten minutes inside either end of the certificate window of 50 to 30 minutes
  // ago, so rounding to seconds cannot matter.
  const auto past =
      std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - 40min).time_since_epoch())
          .count();
  // Inside the test PKI's intermediate, which was issued an hour ago.
  const Made expired = Sign(Cert(-50min, -30min));
  // Must be set before the upload, because the log asks for the time when it makes the entry;
  // changing it later does not move an existing entry.
  e_->log_time = past;
  auto bundle = oci::EntryToBundle(Upload(expired));
  CheckOpts co = Roots();
  co.IntermediateCerts.AddCert(ParsePem(e_->pki.intermediate().cert_pem));

  auto r = VerifyImageSignature(Context::Background(), *Stored(expired, bundle), kDigest, co);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);  // the log bundle was checked

  // The same certificate logged now: expired at the log time.
  const auto other_digest = registry::Sha256("late");
  // Another digest gives another payload and signature, so this entry is separate from the one
  // already logged in the past.
  const Made late = Sign(expired.cert_pem, other_digest);
  e_->log_time = 0;
  auto late_bundle = oci::EntryToBundle(Upload(late));
  auto at_now =
      VerifyImageSignature(Context::Background(), *Stored(late, late_bundle), other_digest, co);
  ASSERT_FALSE(at_now);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix. The rest of the message holds times that change from run to run.
  EXPECT_EQ(at_now.error().message().rfind(
                "checking expiry on certificate with bundle: certificate expired before observed "
                "time: ",
                0),
            0u)
      << at_now.error().message();

  // A timestamp made now fails the expired certificate with its own
  // message, though the log time would pass.
  co.UseSignedTimestamps = true;
  // The bundle still proves a time forty minutes ago, when the certificate was valid, but the
  // timestamp proves only the present. Both times must lie in the window, so one good time does
  // not outweigh the other.
  auto stamped = VerifyImageSignature(
      Context::Background(), *Stored(expired, bundle, Timestamp(expired.raw_sig)), kDigest, co);
  ASSERT_FALSE(stamped);
  EXPECT_EQ(stamped.error().message().rfind(
                "checking expiry on certificate with timestamp: certificate expired before "
                "observed time: ",
                0),
            0u)
      << stamped.error().message();

  // Without the log and without a timestamp: the current time decides.
  CheckOpts ignore = Roots();
  // The bundle is still attached and would prove a good time, but with the log ignored its time
  // must not be used either.
  ignore.IntermediateCerts = co.IntermediateCerts;
  ignore.IgnoreTlog = true;
  auto now = VerifyImageSignature(Context::Background(), *Stored(expired, bundle), kDigest, ignore);
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error().message(), "expected a signed timestamp to verify an expired certificate");
  EXPECT_NE(now.error().As<VerificationFailure>(), nullptr);
}

TEST_F(KeylessTest, SignedTimestamps) {
  const Made m = Sign(Cert(-60s, 600s));
  CheckOpts co = Roots();
  co.IntermediateCerts.AddCert(ParsePem(e_->pki.intermediate().cert_pem));
  // With the log out of the way, the timestamp is the only signed time these checks can rest on.
  co.IgnoreTlog = true;
  co.UseSignedTimestamps = true;

  auto stamped = Stored(m, {}, Timestamp(m.raw_sig));
  EXPECT_EQ(Message(VerifyImageSignature(Context::Background(), *stamped, kDigest, co)), "ok");

  // Required but missing: refused rather than passed unchecked.
  EXPECT_EQ(Message(VerifyImageSignature(Context::Background(), *Stored(m, {}), kDigest, co)),
            "signature has no RFC3161 timestamp but signed timestamps are required");

  // A timestamp over other bytes.
  auto other = Stored(m, {}, Timestamp("other bytes"));
  // The timestamp comes from the trusted authority but covers other bytes. It must fail as
  // evidence for this signature, and not count as if it were missing.
  auto r = VerifyImageSignature(Context::Background(), *other, kDigest, co);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("unable to verify RFC3161 timestamp bundle: ", 0), 0u)
      << r.error().message();

  // Not asked for: a signature without one verifies.
  co.UseSignedTimestamps = false;
  EXPECT_EQ(Message(VerifyImageSignature(Context::Background(), *Stored(m, {}), kDigest, co)),
            "ok");
}

TEST_F(KeylessTest, LogRoads) {
  const Made m = Sign(Cert(-60s, 600s));
  CheckOpts co = Roots();
  co.IntermediateCerts.AddCert(ParsePem(e_->pki.intermediate().cert_pem));
  // Carries no bundle, so proof that it was logged would have to come from the log itself. The
  // options below open that way step by step.
  auto unlogged = Stored(m, {});

  co.Offline = true;
  EXPECT_EQ(Message(VerifyImageSignature(Context::Background(), *unlogged, kDigest, co)),
            "offline verification failed");
  co.Offline = false;
  EXPECT_EQ(Message(VerifyImageSignature(Context::Background(), *unlogged, kDigest, co)),
            "pelto client not provided for online verification");

  // Online: the entry is found by searching the log.
  co.PeltoClient = e_->pelto;
  // Nothing has been uploaded for this signature yet, so the search comes back empty and
  // verification fails. The check has to stay before the upload that follows.
  EXPECT_FALSE(VerifyImageSignature(Context::Background(), *unlogged, kDigest, co));
  Upload(m);
  auto found = VerifyImageSignature(Context::Background(), *unlogged, kDigest, co);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(*found);

  // A bundle that does not hold fails the signature; the search is not tried.
  auto foreign_bundle = oci::EntryToBundle(Upload(Sign(m.cert_pem, registry::Sha256("b"))));
  // The bundle is a real entry of the same log, key and certificate, but for another payload. The
  // signature's own entry is in the log by now and a client is set, so a search would succeed; the
  // failure shows that the bundle alone decides.
  auto r = VerifyImageSignature(Context::Background(), *Stored(m, foreign_bundle), kDigest, co);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("error verifying bundle: ", 0), 0u) << r.error().message();
}

// ---------------------------------------------------------------- registry

struct Registry {
  // The loopback registry, its client and two keys, shared by the suite. Most images are signed
  // with key; wrong stands for a signer the verifier does not expect.
  std::unique_ptr<LoopbackRegistry> registry;
  std::shared_ptr<registry::Client> client;
  TestSigner key;
  TestSigner wrong;
};

// Runs the public entry points against images in a loopback registry that the suite shares. Seed
// pushes an image, Store adds signatures or attestations to it, and Opts gives options that reach
// the same registry. Each test works in a repository of its own, so tags such as "v1" can be used
// again without one test seeing another's signatures.
class ImageVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new Registry;
    auto reg = LoopbackRegistry::Start();
    ASSERT_TRUE(reg) << reg.error().message();
    s_->registry = std::move(*reg);
    s_->client = registry::Client::New({}).value();
    s_->key = GenerateTestSigner().value();
    s_->wrong = GenerateTestSigner().value();
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(s_, nullptr);
    ASSERT_NE(s_->registry, nullptr);
    registry::NameOptions plain_http;
    plain_http.insecure = true;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Repository names may not hold capitals, so the test's name is lowered and other characters
    // become dashes. The lambda takes unsigned char because isalnum is undefined for negative
    // values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return std::isalnum(ch) ? std::tolower(ch) : '-'; });
    // The random suffix keeps the name apart from other runs of the same test.
    repo_ = registry::ParseRepository(s_->registry->host_port() + "/verify/" + name + "-" +
                                          std::to_string(std::random_device{}()),
                                      plain_http)
                .value();
    // The same options serve the test's own reads and writes and, through Opts, the code being
    // tested, so both sides use one client and plain HTTP.
    opts_ = {oci::remote::WithRemoteOptions({s_->client, Context::Background()}),
             oci::remote::WithNameOptions(plain_http)};
  }

  // An image pushed at `tag`; its digest reference.
  registry::Reference Seed(const std::string& tag) {
    // The content includes the tag, so images seeded under different tags have different digests.
    auto pushed = PushTestImage(*s_->client, repo_, tag, "app " + tag);
    EXPECT_TRUE(pushed) << pushed.error().message();
    return pushed.value_or(registry::Reference{});
  }

  // Stores signatures (or attestations) of the image at its tag.
  void Store(const registry::Reference& image, const std::vector<oci::SignaturePtr>& sigs,
             bool attestations = false) {
    // Starts from the entity as the registry holds it now. Each attach returns a new entity that
    // the next one builds on, so the signatures keep the given order. An empty list writes the
    // entity unchanged, which is how a set without entries gets stored.
    std::shared_ptr<const oci::SignedEntity> se = oci::remote::SignedEntity(image, opts_).value();
    for (const auto& sig : sigs) {
      se = attestations ? oci::mutate::AttachAttestationToEntity(se, sig, {})
                        : oci::mutate::AttachSignatureToEntity(se, sig, {});
    }
    auto st = attestations ? oci::remote::WriteAttestations(repo_, *se, opts_)
                           : oci::remote::WriteSignatures(repo_, *se, opts_);
    ASSERT_TRUE(st) << st.error().message();
  }

  // Adds registry access and the simple-signing claim check to the key options. Tests of
  // attestations have to replace ClaimVerifier, because an in-toto statement is not a
  // simple-signing payload.
  CheckOpts Opts(const TestSigner& key) const {
    CheckOpts co = KeyOpts(key);
    co.RegistryClientOpts = opts_;
    co.ClaimVerifier = SimpleClaimVerifier;
    return co;
  }

  static Registry* s_;
  // Where Seed and Store write. The referrers test points it at another registry, and both helpers
  // follow.
  registry::Repository repo_;
  std::vector<oci::remote::Option> opts_;
};
Registry* ImageVerifyTest::s_ = nullptr;

TEST_F(ImageVerifyTest, SignaturesOfAnImage) {
  auto image = Seed("v1");
  const std::string p = SimplePayload(*image.digest);
  // Signed with the right key but claiming another digest, while foreign has the right digest and
  // the wrong key. Each of the two bad signatures fails for one reason only.
  auto bad_claim = SignedBy(s_->key, SimplePayload(registry::Sha256("elsewhere")));
  auto good = SignedBy(s_->key, p);
  auto foreign = SignedBy(s_->wrong, p);
  Store(image, {bad_claim, good, foreign});
  const auto by_tag = registry::TagReference(repo_, "v1");

  // Only the second verifies: it alone comes back.
  auto r = VerifyImageSignatures(Context::Background(), by_tag, Opts(s_->key));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Signatures.size(), 1u);
  EXPECT_EQ(r->Signatures[0]->Base64Signature().value(), good->Base64Signature().value());
  // The options ignore the log, so no bundle was checked and the flag must not claim otherwise.
  EXPECT_FALSE(r->BundleVerified);

  // None verifies with another key: every message is in the joined text.
  auto none =
      VerifyImageSignatures(Context::Background(), by_tag, Opts(GenerateTestSigner().value()));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().As<ErrNoMatchingSignatures>(), nullptr);
  const std::string text = none.error().message();
  ASSERT_EQ(text.rfind("no matching signatures: ", 0), 0u) << text;
  std::vector<std::string> parts;
  // Splits the joined text: 24 is the length of the prefix tested above, and each separator is two
  // characters, hence next + 2. When no separator is left, the rest becomes the last part and the
  // loop ends. Three failing signatures must give three parts.
  for (size_t at = 24, next; at != std::string::npos;
       at = next == std::string::npos ? next : next + 2) {
    next = text.find("\n ", at);
    parts.push_back(text.substr(at, next == std::string::npos ? next : next - at));
  }
  EXPECT_EQ(parts.size(), 3u) << text;

  // The wrong key's signature verifies with its own key.
  auto theirs = VerifyImageSignatures(Context::Background(), image, Opts(s_->wrong));
  ASSERT_TRUE(theirs) << theirs.error().message();
  ASSERT_EQ(theirs->Signatures.size(), 1u);
  EXPECT_EQ(theirs->Signatures[0]->Base64Signature().value(), foreign->Base64Signature().value());
}

TEST_F(ImageVerifyTest, MissingImageAndMissingSignatures) {
  auto image = Seed("v1");
  auto absent = VerifyImageSignatures(Context::Background(), registry::TagReference(repo_, "nope"),
                                      Opts(s_->key));
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().As<ErrImageTagNotFound>(), nullptr);
  EXPECT_EQ(absent.error().message().rfind("image tag not found: ", 0), 0u)
      << absent.error().message();

  // The image exists and only its signatures are missing, so this must not be reported as a tag
  // that was not found.
  auto unsigned_image = VerifyImageSignatures(Context::Background(), image, Opts(s_->key));
  ASSERT_FALSE(unsigned_image);
  EXPECT_NE(unsigned_image.error().As<ErrNoSignaturesFound>(), nullptr);
  EXPECT_EQ(unsigned_image.error().message(), "no signatures found");
}

TEST_F(ImageVerifyTest, AttestationsOfAnImage) {
  auto image = Seed("v1");
  // An attestation tag that holds no attestation.
  Store(image, {}, true);
  CheckOpts co = Opts(s_->key);
  // The options from Opts check simple-signing payloads; attestations are matched by the subjects
  // of their statement instead.
  co.ClaimVerifier = IntotoSubjectClaimVerifier;
  auto none = VerifyImageAttestations(Context::Background(), image, co, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no matching attestations: ");
  EXPECT_NE(none.error().As<ErrNoMatchingAttestations>(), nullptr);

  // The image is the second subject, so the claim check has to look past one that does not match.
  const std::string statement = Statement({Subject(registry::Sha256("x")), Subject(*image.digest)});
  auto good = oci::static_::NewAttestation(Envelope(s_->key, statement)).value();
  auto foreign = oci::static_::NewAttestation(Envelope(s_->wrong, statement)).value();
  Store(image, {foreign, good}, true);
  auto r =
      VerifyImageAttestations(Context::Background(), registry::TagReference(repo_, "v1"), co, {});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Signatures.size(), 1u);
  EXPECT_EQ(r->Signatures[0]->Payload().value(), good->Payload().value());

  // A 404 on this road stays the registry's error.
  auto absent =
      VerifyImageAttestations(Context::Background(), registry::TagReference(repo_, "nope"), co, {});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().As<ErrImageTagNotFound>(), nullptr);
}

TEST_F(ImageVerifyTest, LayoutsSavedFromTheRegistry) {
  auto image = Seed("v1");
  const std::string p = SimplePayload(*image.digest);
  // The signature that fails is stored first, so the single result below must have been chosen by
  // verification and not by position.
  Store(image, {SignedBy(s_->wrong, p), SignedBy(s_->key, p)});
  const std::string statement = Statement({Subject(*image.digest)});
  Store(image, {oci::static_::NewAttestation(Envelope(s_->key, statement)).value()}, true);

  TempDir dir;
  auto si = oci::remote::SignedImage(image, opts_).value();
  // The saved layout must carry the signatures and the attestations along with the image, since
  // both are read back from it below without the registry.
  ASSERT_TRUE(oci::layout::WriteSignedImage(dir.File("l"), *si));

  CheckOpts co = Opts(s_->key);
  auto sigs = VerifyLocalImageSignatures(Context::Background(), dir.File("l"), co);
  ASSERT_TRUE(sigs) << sigs.error().message();
  ASSERT_EQ(sigs->Signatures.size(), 1u);
  co.ClaimVerifier = IntotoSubjectClaimVerifier;
  auto atts = VerifyLocalImageAttestations(Context::Background(), dir.File("l"), co);
  ASSERT_TRUE(atts) << atts.error().message();
  EXPECT_EQ(atts->Signatures.size(), 1u);

  // A layout of an unsigned image has no signature set.
  auto bare = Seed("v2");
  ASSERT_TRUE(oci::layout::WriteSignedImage(dir.File("bare"),
                                            *oci::remote::SignedImage(bare, opts_).value()));
  // The options still hold the attestation claim check, which does not matter here: the call stops
  // at the missing set before any signature is looked at.
  EXPECT_EQ(Message(VerifyLocalImageSignatures(Context::Background(), dir.File("bare"), co)),
            "no signatures associated with the image saved in " + dir.File("bare"));
  EXPECT_EQ(Message(VerifyLocalImageAttestations(Context::Background(), dir.File("bare"), co)),
            "no attestations provided");
}

TEST_F(ImageVerifyTest, GivenSignatureInsteadOfStoredOnes) {
  auto image = Seed("v1");
  TempDir dir;
  const std::string p = SimplePayload(*image.digest);
  testfiles::WriteFile(dir.File("payload.json"), p);
  CheckOpts co = Opts(s_->key);
  // Given as base64 text and not as a file name, so the reference itself is the signature.
  co.SignatureRef = Base64Encode(SignBytes(s_->key, p));
  co.PayloadRef = dir.File("payload.json");
  // Nothing is stored for the image; the given signature is used.
  auto r = VerifyImageSignatures(Context::Background(), image, co);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Signatures.size(), 1u);

  // Without a payload the implied one is built for the resolved digest.
  const std::string implied = ObsoletePayload(Context::Background(), image).value();
  // Clearing the payload reference is what brings in the implied payload. The signature has to be
  // made anew, because it must cover those exact bytes.
  co.PayloadRef.clear();
  co.SignatureRef = Base64Encode(SignBytes(s_->key, implied));
  std::ostringstream warnings;
  auto ctx = ui::WithEnv(Context::Background(), {&warnings, nullptr});
  // Verifies by tag although the payload was built from the digest reference. It holds only if the
  // tag is resolved before the implied payload is made.
  auto by_tag = VerifyImageSignatures(ctx, registry::TagReference(repo_, "v1"), co);
  ASSERT_TRUE(by_tag) << by_tag.error().message();
  EXPECT_EQ(by_tag->Signatures[0]->Payload().value(), implied);
  EXPECT_NE(warnings.str().find("WARNING: using obsolete implied signature payload data"),
            std::string::npos)
      << warnings.str();
}

TEST_F(ImageVerifyTest, KeylessSignatureOfAnImage) {
  auto image = Seed("v1");
  const TestPki pki = TestPki::Create().value();
  CertificateTemplate t;
  t.emails = {"signer@example.test"};
  t.san_critical = true;
  t.extended_key_usages = {"codeSigning"};
  t.public_key_pem = MarshalPublicKeyToPEM(*s_->key.signer->PublicKey()).value();
  const std::string cert = pki.IssueLeaf(t).value().cert_pem;
  // The order matters: the intermediate comes first and the root last, because the last
  // certificate of a chain is taken for the root and dropped.
  const std::string chain = pki.intermediate().cert_pem + pki.root().cert_pem;
  const std::string p = SimplePayload(*image.digest);
  // Both signatures use the same key and payload; only the first carries a certificate. Without a
  // configured key the second cannot be verified, so exactly one is expected back.
  Store(image,
        {SignedBy(s_->key, p, {oci::static_::WithCertChain(cert, chain)}), SignedBy(s_->key, p)});

  // Built from scratch and not with Opts, which would set a key. With a key both signatures would
  // hold and the certificate would no longer decide.
  CheckOpts co;
  co.RegistryClientOpts = opts_;
  co.ClaimVerifier = SimpleClaimVerifier;
  co.RootCerts.AddCert(ParsePem(pki.root().cert_pem));
  co.IgnoreSCT = true;
  co.IgnoreTlog = true;
  // The address is the one in the certificate. Further down it is swapped for another while
  // everything else stays, so the identity alone turns success into failure.
  co.Identities = {{"", "signer@example.test", "", ""}};
  auto r = VerifyImageSignatures(Context::Background(), image, co);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Signatures.size(), 1u);
  EXPECT_TRUE(r->Signatures[0]->Cert().value().has_value());

  co.Identities = {{"", "someone@else.test", "", ""}};
  auto other = VerifyImageSignatures(Context::Background(), image, co);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().As<ErrNoMatchingSignatures>(), nullptr);
  // The joined text still has to mention the signature without a certificate, next to the one
  // refused for its identity.
  EXPECT_NE(other.error().message().find("no certificate found on signature"), std::string::npos)
      << other.error().message();
}

// The referrers road: signatures stored as OCI 1.1 referrers of the image
// in a registry that speaks the referrers API.
TEST_F(ImageVerifyTest, ReferrersRoadUsesTheLastAndFallsBack) {
  ReferrersStandIn standin;
  ASSERT_TRUE(standin.Start());
  registry::NameOptions plain_http;
  plain_http.insecure = true;
  repo_ = registry::ParseRepository(standin.host_port() + "/verify/referrers", plain_http).value();

  const auto image = Seed("v1");
  const std::string p = SimplePayload(*image.digest);
  // The two signatures are written by separate calls, which leaves two referrers with one
  // signature each instead of one set holding both.
  for (const TestSigner* key : {&s_->key, &s_->wrong}) {
    auto se = oci::mutate::AttachSignatureToEntity(oci::remote::SignedEntity(image, opts_).value(),
                                                   SignedBy(*key, p), {});
    ::testing::internal::CaptureStderr();  // the upload notice
    // The notice goes to standard error and is captured to keep the test output readable. The
    // capture is ended before the assertion, which could otherwise leave the test with it still
    // running.
    auto st = oci::remote::WriteSignaturesExperimentalOCI(image, *se, opts_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
  }
  const std::string type = oci::remote::ArtifactType("sig");
  auto listed = oci::remote::Referrers(image, type, opts_).value().Manifests;
  ASSERT_EQ(listed.size(), 2u);
  // Which key signed the set listed last.
  auto last_set = oci::remote::Signatures(registry::DigestReference(repo_, listed[1].Digest), opts_)
                      .value()
                      ->Get()
                      .value();
  ASSERT_EQ(last_set.size(), 1u);
  // The order in which a registry lists referrers is not assumed. The last set is checked with one
  // of the two keys, and the outcome tells which key the rest of the test should expect to succeed
  // or fail.
  const bool wrong_is_last =
      VerifyBlobSignature(Context::Background(), *last_set[0], KeyOpts(s_->wrong)).has_value();
  const TestSigner& last_key = wrong_is_last ? s_->wrong : s_->key;
  const TestSigner& first_key = wrong_is_last ? s_->key : s_->wrong;

  // Only the set listed last is read on this road, so verification has to succeed with the key
  // that signed it, and the warning has to tell the user that there were two.
  CheckOpts co = Opts(last_key);
  co.ExperimentalOCI11 = true;
  std::ostringstream warnings;
  auto ctx = ui::WithEnv(Context::Background(), {&warnings, nullptr});
  auto r = VerifyImageSignatures(ctx, image, co);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Signatures.size(), 1u);
  EXPECT_EQ(warnings.str(),
            "WARNING: there were a total of 2 references with artifactType " + type + "\n\n");

  // The first referrer's key: the referrers road fails quietly and the
  // signature tag, which holds nothing, is read instead.
  co = Opts(first_key);
  // The copy from Opts replaced all options, so the road has to be switched on again.
  co.ExperimentalOCI11 = true;
  auto fallback = VerifyImageSignatures(Context::Background(), image, co);
  ASSERT_FALSE(fallback);
  EXPECT_NE(fallback.error().As<ErrNoSignaturesFound>(), nullptr) << fallback.error().message();

  // A given signature on this road needs its payload.
  co.SignatureRef = "c2ln";
  // Calls the internal function directly, because the public one falls back quietly when this road
  // fails and would hide the message. The signature text plays no part, as the call stops at the
  // missing payload.
  EXPECT_EQ(
      Message(internal::verifyImageSignaturesExperimentalOCI(Context::Background(), image, co)),
      "payload is required with a manually-provided signature");
}

}  // namespace
}  // namespace varnel

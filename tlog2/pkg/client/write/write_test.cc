/*
 * Runs the write client against an in-process fake log and checks its answers with the real log
 * verifier. SetUp starts the log, derives a note verifier from its public key and makes a signer;
 * the tests then build requests with HashedRequest and send them through a client from Writer.
 * Faults switched on in the log show which errors Add reports and which are left to
 * VerifyLogEntry.
 */
#include "tlog2/pkg/client/write/write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "testing/fake_tile_log.h"
#include "testing/test_pki.h"
#include "tlog2/pkg/generated/protobuf/entry.pb.h"
#include "tlog2/pkg/verify/verify.h"
#include "trust/protos/protojson.h"

namespace varnel::tlog2::write {
namespace {

namespace v1 = dev::bramwick::pelto::v1;
namespace v2 = dev::bramwick::pelto::v2;

// GoogleTest builds a new fixture for each test, so log indexes start again at 0 and faults set in
// one test do not reach the next.
class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeTileLogOptions options;
    options.base_path = "/prefix";
    auto log = FakeTileLog::Start(options);
    ASSERT_TRUE(log) << log.error().message();
    log_ = std::move(*log);
    auto key = UnmarshalPEMToPublicKey(log_->public_key_pem());
    ASSERT_TRUE(key);
    auto verifier = signature::LoadVerifierWithOpts(*key);
    ASSERT_TRUE(verifier);
    // The verifier takes the log's own origin as its name, because a checkpoint signature is
    // matched by name and key hash before it is checked.
    auto note_verifier = verify::NewNoteVerifier(log_->origin(), *verifier);
    ASSERT_TRUE(note_verifier);
    note_verifier_ = *note_verifier;

    auto signer = GenerateTestSigner();
    ASSERT_TRUE(signer);
    signer_key_ = signer->key;
    signer_ = signer->signer;
  }

  // A signed digest of an artifact, as a signer would submit it.
  v2::HashedPeltodRequestV002 HashedRequest(const std::string& artifact) {
    v2::HashedPeltodRequestV002 req;
    StringReader in(artifact);
    // The digest is a fixed 32 bytes, not computed from the artifact, so a test can look for the
    // same value in the returned entry. The signature is made over the artifact's text.
    req.set_digest(std::string(32, 'd'));
    req.mutable_signature()->set_content(*signer_->SignMessage(&in));
    auto* verifier = req.mutable_signature()->mutable_verifier();
    verifier->mutable_public_key()->set_raw_bytes(*MarshalPublicKeyToDER(signer_key_.Public()));
    verifier->set_key_details(dev::bramwick::common::v1::PKIX_ECDSA_P256_SHA_256);
    return req;
  }

  // An empty url means the fake log's own, which already ends in the "/prefix" base path. The user
  // agent set here is the one CreateThenVerify looks for in the recorded request.
  std::unique_ptr<Client> Writer(std::string url = "") {
    auto writer =
        NewWriter(url.empty() ? log_->url() : url, {client::WithUserAgent("varnel-test/1")});
    EXPECT_TRUE(writer);
    return std::move(*writer);
  }

  std::unique_ptr<FakeTileLog> log_;
  std::shared_ptr<const note::Verifier> note_verifier_;
  signature::PrivateKey signer_key_;
  std::shared_ptr<signature::SignerVerifier> signer_;
};

TEST_F(WriteTest, CreateThenVerify) {
  auto writer = Writer();
  // The log starts empty, so the loop counter is also the expected index: 0, 1, 2. The DSSE entry
  // further down is the fourth, hence the size of 4.
  for (int i = 0; i < 3; ++i) {
    auto entry = writer->Add(Context::Background(), HashedRequest("artifact " + std::to_string(i)));
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->log_index(), i);
    EXPECT_TRUE(verify::VerifyLogEntry(*entry, *note_verifier_));
    auto body = ParseProtoJson<v2::Entry>(entry->canonicalized_body());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->kind(), "hashedpeltod");
    EXPECT_EQ(body->spec().hashed_peltod_v002().data().digest(), std::string(32, 'd'));
  }

  // The signature and key are dummy bytes and the entry must still verify: the check covers the
  // log's commitment to the entry, not the submitter's signature.
  v2::DSSERequestV002 dsse;
  dsse.mutable_envelope()->set_payload("{}");
  dsse.mutable_envelope()->set_payloadtype("application/vnd.in-toto+json");
  dsse.mutable_envelope()->add_signatures()->set_sig("sig");
  dsse.add_verifiers()->mutable_public_key()->set_raw_bytes("key");
  auto entry = writer->Add(Context::Background(), dsse);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->kind_version().kind(), "dsse");
  EXPECT_TRUE(verify::VerifyLogEntry(*entry, *note_verifier_));
  EXPECT_EQ(log_->size(), 4u);

  // What went over the wire: a POST under the base path, JSON, our agent.
  const auto requests = log_->server().requests();
  ASSERT_FALSE(requests.empty());
  // The DSSE request was sent last, so these checks describe that one.
  const auto& last = requests.back();
  EXPECT_EQ(last.path, "/prefix/api/v2/log/entries");
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(last.headers.find("User-Agent")->second, "varnel-test/1");
}

// Here both the base and the appended path bring a slash to the seam, and the joined URL must
// still reach the endpoint.
TEST_F(WriteTest, BasePathWithTrailingSlash) {
  auto entry = Writer(log_->url() + "/")->Add(Context::Background(), HashedRequest("a"));
  ASSERT_TRUE(entry) << entry.error().message();
}

// Faults surface at two levels. A wrong status or an unknown JSON member makes Add itself fail,
// while a well-formed entry with a bad or missing proof passes Add and is refused by
// VerifyLogEntry. A caller that skips the second step would accept such an entry.
TEST_F(WriteTest, FaultsAreRefused) {
  const struct {
    const char* name;
    FakeTileLogFaults faults;
    const char* add_error;     // prefix; nullptr: Add succeeds
    const char* verify_error;  // prefix when Add succeeds
  } cases[] = {
      {"200 instead of 201", {.status = 200}, "unexpected response: 200 {", nullptr},
      {"500", {.status = 500}, "unexpected response: 500 ", nullptr},
      {"unknown member", {.unknown_member = true}, "unmarshaling response body: ", nullptr},
      {"checkpoint by another key",
       {.sign_with_other_key = true},
       nullptr,
       "unverified checkpoint signature: "},
      {"no proof", {.omit_proof = true}, nullptr, "unverified checkpoint signature: "},
  };
  auto writer = Writer();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // One log and one writer serve all the cases, so the fault has to be set before the request it
    // should affect.
    log_->SetFaults(tc.faults);
    auto entry = writer->Add(Context::Background(), HashedRequest(tc.name));
    // Error texts are compared by prefix because what follows comes from the reply body or a lower
    // layer. In "unexpected response: 200 {" the brace is the start of the JSON body, which shows
    // that the body is quoted.
    if (tc.add_error != nullptr) {
      ASSERT_FALSE(entry);
      EXPECT_TRUE(entry.error().message().starts_with(tc.add_error)) << entry.error().message();
      continue;
    }
    ASSERT_TRUE(entry) << entry.error().message();
    auto st = verify::VerifyLogEntry(*entry, *note_verifier_);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(tc.verify_error)) << st.error().message();
  }
}

TEST_F(WriteTest, CallersDeadline) {
  // The log waits 5 s and the context ends after 200 ms. The 4 s bound below lies under the log's
  // delay, so meeting it proves that the call did not wait for the answer, with ample room for a
  // slow machine.
  log_->SetFaults({.delay = std::chrono::seconds(5)});
  const auto start = std::chrono::steady_clock::now();
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto entry = Writer()->Add(ctx, HashedRequest("slow"));
  ASSERT_FALSE(entry);
  // Is must find the deadline error through the "getting response: " wrapping, so callers can tell
  // a timeout from other transport failures.
  EXPECT_TRUE(entry.error().Is(ErrDeadlineExceeded())) << entry.error().message();
  EXPECT_TRUE(entry.error().message().starts_with("getting response: "));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(WriteTest, BadArguments) {
  // An Entry is a valid protobuf message but not one of the two request types, so it is refused by
  // type and named in the error.
  auto entry = Writer()->Add(Context::Background(), v2::Entry());
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(),
            "creating request: unsupported entry type: dev.bramwick.pelto.v2.Entry");
  // The port is not a number, so the URL fails to parse and no client is made.
  auto writer = NewWriter("http://host:port/");
  ASSERT_FALSE(writer);
  EXPECT_TRUE(writer.error().message().starts_with("parsing url http://host:port/: "));
  // Nothing listens there: a transport failure, not a crash.
  auto refused = Writer("http://127.0.0.1:1")->Add(Context::Background(), HashedRequest("x"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("getting response: "));
}

}  // namespace
}  // namespace varnel::tlog2::write

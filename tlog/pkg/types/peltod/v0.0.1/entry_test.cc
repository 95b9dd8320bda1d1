/*
 * Runs the peltod 0.0.1 entry through the kind registry with fixture files, in the order a client
 * and the log would. An entry is built from artifact, signature and key, read back, canonicalized
 * and compared with stored bodies and index keys; the body is then read again as a logged entry.
 * Further tests fetch the artifact over HTTP, change one input at a time to reach each creation
 * error, feed handmade JSON to the structural checks, and call methods on an empty entry. The
 * registry must be filled first, which the fixture class does before each test.
 */
#include "tlog/pkg/types/peltod/v0.0.1/entry.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "testing/test_server.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/typestest.h"

namespace varnel::types::peltod::v001 {
namespace {

using typestest::Fixture;

// The digest of artifact.txt in lower-case hex. It is tied to the fixture's exact bytes: changing
// the artifact means changing this, the signatures and the golden bodies together.
const char kArtifactSha256[] = "9b352e45d97c1b3ed3f28208466460a42e66f74aeb356939a7cc8d9214522224";

class PeltodTest : public ::testing::Test {
 protected:
  // The registry is process-wide and outlives a single test. RegisterKind overwrites a kind of the
  // same name, so running this again before each test leaves one factory per kind.
  void SetUp() override { kinds::RegisterKinds(); }

  // Supplies all three inputs as bytes and sets no path. Tests start from this complete set and
  // alter one member, so that the error they see comes from that member alone.
  static ArtifactProperties Props(const std::string& format, const std::string& sig,
                                  const std::string& key) {
    ArtifactProperties p;
    p.PKIFormat = format;
    p.ArtifactBytes = Fixture("artifact.txt");
    p.SignatureBytes = Fixture(sig);
    p.PublicKeyBytes = {Fixture(key)};
    return p;
  }
};

TEST_F(PeltodTest, EachFormatRoundTripsToGoldenBodyAndKeys) {
  struct Case {
    const char* format;
    const char* sig;
    const char* key;
    // Index keys expected between the key digest and the artifact digest; only the pgp key
    // contributes one here.
    std::vector<std::string> subjects;
  };
  const std::vector<Case> cases{
      {"pgp", "artifact.txt.asc", "pgp.pub.asc", {"pgp@example.com"}},
      {"minisign", "artifact.txt.minisig", "minisign.pub", {}},
      {"ssh", "artifact.txt.sshsig", "ssh.pub", {}},
      {"x509", "artifact.txt.x509sig", "x509.pub.pem", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto made =
        NewProposedEntry(Context::Background(), "peltod", "", Props(c.format, c.sig, c.key));
    // A failed ASSERT returns from the test body, so the formats after the failing one are not
    // run. It also has to precede the dereference of the result.
    ASSERT_TRUE(made) << made.error().message();
    // The proposed entry carries the artifact and its computed digest.
    const std::string proposed = *(*made)->MarshalJSON();
    EXPECT_NE(proposed.find(Base64Encode(Fixture("artifact.txt"))), std::string::npos);
    // The caller gave no digest, so finding it here shows that it was computed while the entry was
    // created.
    EXPECT_NE(proposed.find(kArtifactSha256), std::string::npos);

    auto entry = typestest::ReadBack(**made);
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_TRUE((*entry)->Insertable());
    auto body = (*entry)->Canonicalize(Context::Background());
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, typestest::Golden(std::string("canonical_") + c.format + ".json", *body));
    // The golden comparison would also pass with a wrongly recorded golden file; this check keeps
    // the artifact out of the body whatever that file says.
    EXPECT_EQ(body->find(Base64Encode(Fixture("artifact.txt"))), std::string::npos);

    auto keys = (*entry)->IndexKeys();
    ASSERT_TRUE(keys) << keys.error().message();
    auto verifiers = (*entry)->Verifiers();
    ASSERT_TRUE(verifiers);
    // The vectors are compared whole, so order counts: digest of the canonical public key, then
    // subjects, then the artifact hash with its algorithm prefix. For ssh that makes two keys, for
    // pgp three.
    std::vector<std::string> want{pki::Sha256Hex(*verifiers->at(0)->CanonicalValue())};
    want.insert(want.end(), c.subjects.begin(), c.subjects.end());
    want.push_back(std::string("sha256:") + kArtifactSha256);
    EXPECT_EQ(*keys, want);

    // Read back from the log: digest only. Not insertable, and the
    // signature can no longer be checked.
    auto logged = typestest::ReadCanonical(*body);
    ASSERT_TRUE(logged) << logged.error().message();
    EXPECT_EQ((*logged)->Insertable().error().message(), "missing data content");
    // The search keys depend only on the public key and the digest, both of which survive in the
    // canonical body, so they must equal those of the full entry.
    EXPECT_EQ(*(*logged)->IndexKeys(), want);
    EXPECT_EQ(*(*logged)->ArtifactHash(), std::string("sha256:") + kArtifactSha256);
    auto again = (*logged)->Canonicalize(Context::Background());
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message().starts_with("SHA mismatch: ")) << again.error().message();
    // The mismatch has to be marked as a fault of the submitted content, not only carry the right
    // text.
    EXPECT_TRUE(IsInputValidationError(again.error()));
  }
}

TEST_F(PeltodTest, ArtifactFetchedFromALoopbackServer) {
  TestServer server;
  const std::string artifact = Fixture("artifact.txt");
  server.routes().Get("/artifact.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(artifact, "text/plain");
  });
  ASSERT_TRUE(server.Start());

  auto p = Props("ssh", "artifact.txt.sshsig", "ssh.pub");
  // Drops the bytes that Props filled in, leaving the URL as the one source of the artifact.
  p.ArtifactBytes.reset();
  p.ArtifactPath = ParseArtifactURL(server.url() + "/artifact.txt");
  auto made = NewProposedEntry(Context::Background(), "peltod", "0.0.1", p);
  ASSERT_TRUE(made) << made.error().message();
  auto entry = typestest::ReadBack(**made);
  ASSERT_TRUE(entry) << entry.error().message();
  // The same golden body as in the round trip: where the artifact came from must leave no trace in
  // the canonical form.
  EXPECT_EQ(*(*entry)->Canonicalize(Context::Background()), Fixture("canonical_ssh.json"));

  // No route is registered for this path, while signature and key stay valid, so the fetch is the
  // only step that can fail. The expected text stops after the URL and leaves the cause open.
  p.ArtifactPath = ParseArtifactURL(server.url() + "/missing");
  auto missing = NewProposedEntry(Context::Background(), "peltod", "", p);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(
      "error reading artifact file: error received while fetching artifact '" + server.url() +
      "/missing': "))
      << missing.error().message();
}

TEST_F(PeltodTest, CreationErrors) {
  struct Case {
    const char* name;
    ArtifactProperties props;
    // A prefix of the message; what follows, such as a system error text, is not compared.
    std::string want;
  };
  std::vector<Case> cases;
  {
    auto p = Props("pkcs7", "artifact.txt.x509sig", "x509.pub.pem");
    cases.push_back({"pkcs7", p, "unexpected format of public key: pkcs7"});
  }
  {
    auto p = Props("x509", "artifact.txt.x509sig", "x509.pub.pem");
    // Bytes that are present but empty count as no artifact for this kind, whereas
    // ReadEnvelopeArtifact accepts them as an empty envelope.
    p.ArtifactBytes = "";
    cases.push_back({"no artifact", p, "path to artifact file must be specified"});
  }
  {
    auto p = Props("x509", "artifact.txt.x509sig", "x509.pub.pem");
    p.ArtifactBytes.reset();
    p.ArtifactPath = ParseArtifactURL("testdata/none.txt");
    cases.push_back({"artifact file missing", p, "error opening artifact file: "});
  }
  {
    auto p = Props("x509", "artifact.txt.x509sig", "x509.pub.pem");
    p.SignatureBytes = "";
    cases.push_back({"no signature", p, "a detached signature must be provided"});
  }
  {
    auto p = Props("x509", "artifact.txt.x509sig", "x509.pub.pem");
    // Props already put one key in the list, so this makes two. The expected message is about the
    // count, not about the content of the second key.
    p.PublicKeyBytes.push_back("k");
    cases.push_back({"two keys", p, "only one public key must be provided"});
  }
  {
    auto p = Props("minisign", "artifact.txt.minisig", "minisign.pub");
    // Signature and key are well formed but belong to other bytes. The error shows that creation
    // verifies the signature, although Unmarshal alone checks only the structure.
    p.ArtifactBytes = "another artifact";
    cases.push_back({"signature does not verify", p, "error retrieving external entities: "});
  }
  {
    auto p = Props("pgp", "artifact.txt.minisig", "pgp.pub.asc");
    cases.push_back({"wrong signature format", p, "error retrieving external entities: "});
  }
  for (const auto& c : cases) {
    auto got = NewProposedEntry(Context::Background(), "peltod", "", c.props);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.want))
        << c.name << ": " << got.error().message();
  }

  // Signature and key from files, the artifact from the file system.
  ArtifactProperties p;
  p.PKIFormat = "minisign";
  p.ArtifactPath = ParseArtifactURL("testdata/artifact.txt");
  p.SignaturePath = ParseArtifactURL("testdata/artifact.txt.minisig");
  p.PublicKeyPaths = {ParseArtifactURL("testdata/minisign.pub")};
  auto made = NewProposedEntry(Context::Background(), "peltod", "", p);
  ASSERT_TRUE(made) << made.error().message();
}

TEST_F(PeltodTest, StructuralChecksOnRead) {
  const std::string key = Base64Encode(Fixture("ssh.pub"));
  const std::string sig = Base64Encode(Fixture("artifact.txt.sshsig"));
  // Splices the given text in unquoted as the data member, so it must itself be a JSON object.
  // Signature and key are valid throughout, which leaves data as the only thing that varies.
  auto entry = [&](const std::string& data) {
    return R"({"apiVersion":"0.0.1","kind":"peltod","spec":{"data":)" + data +
           R"(,"signature":{"content":")" + sig + R"(","format":"ssh","publicKey":{"content":")" +
           key + R"("}}}})";
  };
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  };
  std::string upper = kArtifactSha256;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A SHA-256 digest is 64 hex digits, so 63 and 65 test both sides of the length, and 64 times
  // 'z' has the right length but the wrong characters.
  const std::vector<Case> cases{
      {"63 digits", R"({"hash":{"algorithm":"sha256","value":")" + std::string(63, 'a') + R"("}})",
       "invalid value for hash"},
      {"65 digits", R"({"hash":{"algorithm":"sha256","value":")" + std::string(65, 'a') + R"("}})",
       "invalid value for hash"},
      {"not hex", R"({"hash":{"algorithm":"sha256","value":")" + std::string(64, 'z') + R"("}})",
       "invalid value for hash"},
      {"no content, no hash", "{}", "'content' must be specified for data"},
      {"upper-case digest reads", R"({"hash":{"algorithm":"sha256","value":")" + upper + R"("}})",
       ""},
  };
  for (const auto& c : cases) {
    auto got = typestest::ReadCanonical(entry(c.data));
    // An empty expectation means that the entry must be accepted.
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // An upper-case digest passes the structure but not the full check.
  auto up = typestest::ReadCanonical(
      entry(R"({"content":")" + Base64Encode(Fixture("artifact.txt")) +
            R"(","hash":{"algorithm":"sha256","value":")" + upper + R"("}})"));
  ASSERT_TRUE(up) << up.error().message();
  // The digests are compared as text with case: the computed lower-case one stands on the left,
  // the recorded upper-case one on the right.
  EXPECT_EQ((*up)->Canonicalize(Context::Background()).error().message(),
            std::string("SHA mismatch: ") + kArtifactSha256 + " != " + upper);
}

TEST_F(PeltodTest, EmptyEntriesFailCleanly) {
  // Made directly, without the factory or Unmarshal, so no member has been filled or validated.
  V001Entry e;
  EXPECT_EQ(e.Insertable().error().message(), "missing signature property");
  EXPECT_EQ(e.ArtifactHash().error().message(), "peltod v0.0.1 entry not initialized");
  EXPECT_EQ(e.Verifiers().error().message(), "peltod v0.0.1 entry not initialized");
  // IndexKeys and Canonicalize stop at the signature format, while ArtifactHash and Verifiers
  // above report an uninitialized entry, so the expected texts differ by method.
  EXPECT_EQ(e.IndexKeys().error().message(), "missing signature format");
  EXPECT_EQ(e.Canonicalize(Context::Background()).error().message(), "missing signature format");
  // With a signature and a key present, Verifiers gets past its initialization check and fails on
  // the format instead.
  e.PeltodObj.Signature.emplace().PublicKey.emplace().Content = "x";
  e.PeltodObj.Signature->Format = "pkcs7";
  EXPECT_EQ(e.Verifiers().error().message(), "unexpected format of public key: pkcs7");
}

}  // namespace
}  // namespace varnel::types::peltod::v001

// `varnel download` as users run it: the real executable against a loopback
// docker-registry holding images that skopeo copied in, with signatures and
// attestations that our own `sign` and `attest` stored there.
#include "cmd/varnel/cli/download/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/json/json.h"
#include "internal/encoding/encoding.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DownloadTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    ToolResult r = Varnel({"generate-key-pair", "--output-key-prefix", dir_.File("k")});
    ASSERT_TRUE(r.ok) << r.err;
    key_ = dir_.File("k.key");
    pub_ = dir_.File("k.pub");
  }

  static ToolResult Varnel(std::vector<std::string> args) { return RunTool(VARNEL_BINARY, args); }

  std::string Seed(const std::string& name) {
    const std::string repo = seeding::Repository("download/" + name);
    auto digested = seeding::SeedImage(seeding::Ref(repo + ":v1"), "download " + name);
    EXPECT_TRUE(digested) << digested.error().message();
    return repo + ":v1";
  }

  ScopedEnv password_{"VARNEL_PASSWORD", ""};
  TempDir dir_;
  std::string key_, pub_;
};

// The signature our `sign` stored comes back as one JSON line per signature
// whose signature openssl verifies over the printed payload with the public
// key; an unsigned image fails with the fetch error naming the reference.
TEST_F(DownloadTest, SignatureOfStoredSignatures) {
  const std::string image = Seed("signed");
  ToolResult r = Varnel({"download", "signature", "--allow-http-registry", image});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("no signatures associated"));
  EXPECT_EQ(r.out, "");

  r = Varnel({"sign", "--allow-http-registry", "--key", key_, "--new-bundle-format=false",
              "--use-signing-config=false", "--tlog-upload=false", "--yes", image});
  ASSERT_TRUE(r.ok) << r.err;

  r = Varnel({"download", "signature", "--allow-http-registry", image});
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  auto doc = ParseJson(lines[0]);
  ASSERT_TRUE(doc) << lines[0];
  ASSERT_NE(doc->FindExact("Base64Signature"), nullptr) << lines[0];
  ASSERT_NE(doc->FindExact("Payload"), nullptr) << lines[0];
  auto payload = Base64Decode(doc->FindExact("Payload")->text());
  auto sig = Base64Decode(doc->FindExact("Base64Signature")->text());
  ASSERT_TRUE(payload && sig);
  EXPECT_THAT(*payload, HasSubstr("docker-manifest-digest"));
  const std::string payload_file = dir_.Write("payload", *payload);
  const std::string sig_file = dir_.Write("sig", *sig);
  ToolResult v = RunTool("openssl", {"dgst", "-sha256", "-verify", pub_, "-signature", sig_file,
                                     payload_file});
  EXPECT_TRUE(v.ok) << v.out << v.err;
}

// Attestations come back as their DSSE envelopes, one per line; asking for a
// predicate type that none has fails with the fetch error.
TEST_F(DownloadTest, AttestationOfStoredAttestations) {
  const std::string image = Seed("attested");
  const std::string predicate = dir_.Write("predicate.json", R"({"builder":{"id":"ci"}})");
  ToolResult r =
      Varnel({"attest", "--allow-http-registry", "--yes", "--key", key_, "--predicate", predicate,
              "--type", "custom", "--new-bundle-format=false", "--use-signing-config=false",
              "--tlog-upload=false", image});
  ASSERT_TRUE(r.ok) << r.err;

  r = Varnel({"download", "attestation", "--allow-http-registry", image});
  ASSERT_TRUE(r.ok) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  auto doc = ParseJson(lines[0]);
  ASSERT_TRUE(doc) << lines[0];
  ASSERT_NE(doc->FindExact("payloadType"), nullptr) << lines[0];
  EXPECT_EQ(doc->FindExact("payloadType")->text(), "application/vnd.in-toto+json");
  auto statement = Base64Decode(doc->FindExact("payload")->text());
  ASSERT_TRUE(statement);
  EXPECT_THAT(*statement, HasSubstr("attestation/custom/v1"));
  EXPECT_THAT(*statement, HasSubstr("builder"));

  // A digest that is not in the registry still has its attestation tag.
  const std::string repo = image.substr(0, image.rfind(':'));
  const registry::Reference absent = seeding::Ref(repo + "@sha256:" + std::string(64, 'a'));
  auto planted = seeding::Push(seeding::ArtifactTag(absent.repository, absent, "att"),
                               *seeding::SignatureSet({lines[0]}));
  ASSERT_TRUE(planted) << planted.error().message();
  ToolResult by_digest = Varnel({"download", "attestation", "--allow-http-registry",
                                 absent.String()});
  ASSERT_TRUE(by_digest.ok) << by_digest.err;
  EXPECT_EQ(by_digest.out, lines[0] + "\n");

  r = Varnel({"download", "attestation", "--allow-http-registry", "--predicate-type",
              "slsaprovenance", image});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("no attestations with predicate type"));
  EXPECT_EQ(r.out, "");
}

// The SBOM is written as stored, without a line end added; an index without
// an index-level SBOM names its platforms and fails.
TEST_F(DownloadTest, SBOM) {
  const std::string repo = seeding::Repository("download/sbom");
  auto digested = seeding::SeedImage(seeding::Ref(repo + ":v1"), "download sbom");
  ASSERT_TRUE(digested) << digested.error().message();
  const std::string sbom = R"({"spdxVersion":"SPDX-2.3"})";
  auto pushed = seeding::Push(seeding::ArtifactTag(seeding::Ref(repo).repository, *digested, "sbom"),
                              *seeding::SBOMImage(sbom));
  ASSERT_TRUE(pushed) << pushed.error().message();
  ToolResult r = Varnel({"download", "sbom", "--allow-http-registry", repo + ":v1"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, sbom);
  EXPECT_THAT(r.err, HasSubstr("Found SBOM of media type: "));

  r = Varnel({"download", "sbom", "--allow-http-registry", Seed("no-sbom")});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("no sbom attached to reference"));

  const std::string index = seeding::Repository("download/index");
  auto idx = seeding::SeedIndex(seeding::Ref(index + ":v1"), "download index");
  ASSERT_TRUE(idx) << idx.error().message();
  r = Varnel({"download", "sbom", "--allow-http-registry", index + ":v1"});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("linux/amd64, linux/arm64"));
  EXPECT_THAT(r.err, HasSubstr("no SBOM found attached to image index"));
  EXPECT_EQ(r.out, "");

  // With --platform, the SBOM of that platform's image.
  ToolResult raw =
      RunTool("skopeo", {"inspect", "--raw", "--tls-verify=false", "docker://" + index + ":v1"});
  ASSERT_TRUE(raw.ok) << raw.err;
  auto doc = ParseJson(raw.out);
  ASSERT_TRUE(doc) << raw.out;
  std::string amd64;
  for (const auto& m : doc->FindExact("manifests")->items()) {
    if (m.FindExact("platform")->FindExact("architecture")->text() == "amd64") {
      amd64 = m.FindExact("digest")->text();
    }
  }
  ASSERT_FALSE(amd64.empty()) << raw.out;
  const registry::Reference child = seeding::Ref(index + "@" + amd64);
  const std::string amd64_sbom = "amd64 sbom\n";
  auto planted = seeding::Push(seeding::ArtifactTag(child.repository, child, "sbom"),
                               *seeding::SBOMImage(amd64_sbom));
  ASSERT_TRUE(planted) << planted.error().message();
  r = Varnel({"download", "sbom", "--allow-http-registry", "--platform", "linux/amd64",
              index + ":v1"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, amd64_sbom);
}

}  // namespace
}  // namespace varnel

// `varnel upload` and `varnel triangulate` as users run them: the real
// executable against a loopback docker-registry, what it stored read back
// with skopeo.
#include "cmd/varnel/cli/upload/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/json/json.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

ToolResult Varnel(std::vector<std::string> args) { return RunTool(VARNEL_BINARY, args); }

// The raw manifest skopeo reads at `ref`.
Result<JsonValue> RawManifest(const std::string& ref) {
  ToolResult r = RunTool("skopeo", {"inspect", "--raw", "--tls-verify=false", "docker://" + ref});
  if (!r.ok) return Fail(Error::New(r.err));
  return ParseJson(r.out);
}

std::string Sha256(const std::string& path) {
  ToolResult r = RunTool("sha256sum", {path});
  EXPECT_TRUE(r.ok) << r.err;
  return "sha256:" + r.out.substr(0, 64);
}

class UploadTest : public seeding::RegistryTest {
 protected:
  TempDir dir_;
};

// One file: "Uploaded image to:" on standard error and only the digest
// reference on standard output; the one layer skopeo finds there is the
// file, with the sniffed or the given media type.
TEST_F(UploadTest, BlobOfOneFile) {
  const std::string repo = seeding::Repository("upload/blob");
  const std::string file = dir_.Write("notes.txt", "{\"not\": \"json as far as sniffing goes\"}");
  struct Case {
    std::vector<std::string> flags;
    std::string media_type;
  };
  const Case cases[] = {
      {{}, "text/plain"},
      {{"--ct", "application/x-custom"}, "application/x-custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_type);
    std::vector<std::string> args = {"upload", "blob", "--allow-http-registry", "-f", file};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(repo + ":v1");
    ToolResult r = Varnel(args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Uploaded image to:\n"));
    EXPECT_THAT(r.out, MatchesRegex(repo + "@sha256:[0-9a-f]{64}\n"));
    auto manifest = RawManifest(r.out.substr(0, r.out.size() - 1));
    ASSERT_TRUE(manifest) << manifest.error().message();
    const JsonValue* layers = manifest->FindExact("layers");
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->items().size(), 1u);
    EXPECT_EQ(layers->items()[0].FindExact("digest")->text(), Sha256(file));
    EXPECT_EQ(layers->items()[0].FindExact("mediaType")->text(), c.media_type);
  }
}

// Files for two platforms become an index of both at the reference; only
// the index line is reported, on standard error.
TEST_F(UploadTest, BlobOfTwoPlatforms) {
  const std::string repo = seeding::Repository("upload/multi");
  const std::string amd = dir_.Write("amd", "amd64 build");
  const std::string arm = dir_.Write("arm", "arm64 build");
  ToolResult r = Varnel({"upload", "blob", "--allow-http-registry", "-f", amd + ":linux/amd64",
                         "-f", arm + ":linux/arm64", repo + ":v1"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Uploading multi-platform index to " + repo + "@sha256:"));
  auto index = RawManifest(repo + ":v1");
  ASSERT_TRUE(index) << index.error().message();
  const JsonValue* manifests = index->FindExact("manifests");
  ASSERT_NE(manifests, nullptr);
  ASSERT_EQ(manifests->items().size(), 2u);
  EXPECT_EQ(manifests->items()[0].FindExact("platform")->FindExact("architecture")->text(),
            "amd64");
  EXPECT_EQ(manifests->items()[1].FindExact("platform")->FindExact("architecture")->text(),
            "arm64");
}

// The wasm module is one layer of the WebAssembly media type with the
// WebAssembly config; a missing module fails before any registry access.
TEST_F(UploadTest, Wasm) {
  const std::string repo = seeding::Repository("upload/wasm");
  const std::string wasm = dir_.Write("mod.wasm", std::string("\0asm\1\0\0\0", 8));
  ToolResult r = Varnel({"upload", "wasm", "--allow-http-registry", "-f", wasm, repo + ":v1"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Uploading wasm file from [" + wasm + "] to [" + repo + ":v1]."));
  auto manifest = RawManifest(repo + ":v1");
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->FindExact("config")->FindExact("mediaType")->text(), "application/vnd.wasm.config.v1+json");
  const JsonValue* layers = manifest->FindExact("layers");
  ASSERT_EQ(layers->items().size(), 1u);
  EXPECT_EQ(layers->items()[0].FindExact("mediaType")->text(), "application/vnd.wasm.content.layer.v1+wasm");
  EXPECT_EQ(layers->items()[0].FindExact("digest")->text(), Sha256(wasm));

  r = Varnel({"upload", "wasm", "-f", dir_.File("absent.wasm"), "127.0.0.1:1/never:v1"});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, Not(HasSubstr("Uploading wasm file")));
}

// The printed tags are those our sign stores, as skopeo lists them; the
// digest form names the digest skopeo reports; the target repository
// moves them; an unknown type fails with nothing printed.
TEST_F(UploadTest, Triangulate) {
  ScopedEnv password("VARNEL_PASSWORD", "");
  const std::string repo = seeding::Repository("upload/tri");
  auto digested = seeding::SeedImage(seeding::Ref(repo + ":v1"), "triangulate");
  ASSERT_TRUE(digested) << digested.error().message();
  const std::string digest = digested->digest->String();
  const std::string hex = digested->digest->hex;

  ToolResult k = Varnel({"generate-key-pair", "--output-key-prefix", dir_.File("k")});
  ASSERT_TRUE(k.ok) << k.err;
  ToolResult s = Varnel({"sign", "--allow-http-registry", "--key", dir_.File("k.key"),
                         "--new-bundle-format=false", "--use-signing-config=false",
                         "--tlog-upload=false", "--yes", repo + ":v1"});
  ASSERT_TRUE(s.ok) << s.err;
  ToolResult tags = RunTool("skopeo", {"list-tags", "--tls-verify=false", "docker://" + repo});
  ASSERT_TRUE(tags.ok) << tags.err;

  ToolResult r = Varnel({"triangulate", "--allow-http-registry", repo + ":v1"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, repo + ":sha256-" + hex + ".sig\n");
  EXPECT_THAT(tags.out, HasSubstr("\"sha256-" + hex + ".sig\""));

  struct Case {
    std::string type;
    std::string want;
  };
  const Case cases[] = {
      {"attestation", repo + ":sha256-" + hex + ".att\n"},
      {"sbom", repo + ":sha256-" + hex + ".sbom\n"},
      {"digest", repo + "@" + digest + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    r = Varnel({"triangulate", "--allow-http-registry", "--type", c.type, repo + ":v1"});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, c.want);
    if (c.type == "sbom") {
      EXPECT_FALSE(r.err.empty());
    }
  }

  r = Varnel({"triangulate", "--allow-http-registry", "--type", "foo", repo + ":v1"});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("unknown attachment type foo"));
  EXPECT_EQ(r.out, "");

  const std::string elsewhere = seeding::Repository("upload/elsewhere");
  ScopedEnv target("VARNEL_REPOSITORY", elsewhere);
  r = Varnel({"triangulate", "--allow-http-registry", repo + "@" + digest});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, elsewhere + ":sha256-" + hex + ".sig\n");
}

}  // namespace
}  // namespace varnel

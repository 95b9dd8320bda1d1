/*
 * Tests flag parsing and media type sniffing directly, and uploads end to end against a registry
 * started on the loopback interface for each test. The upload tests write files to a temporary
 * directory, capture standard error around the call, and then read the registry back both with
 * curl and with the registry client. Reading through curl checks the stored bytes without going
 * through the code that pushed them. Standard error has to be captured before the upload starts,
 * since the printed blob addresses are taken from it.
 */
#include "pkg/varnel/remote/upload.h"

#include <gtest/gtest.h>

#include "internal/json/json.h"
#include "internal/ociimage/manifest.h"
#include "testing/registry_servers.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::remote {
namespace {

TEST(FileFromFlagTest, Table) {
  struct Case {
    std::string flag;
    std::string path;
    // An unset value means that no platform is expected, while an empty string means a platform
    // whose field is empty. "f" and "f:linux" differ in this way for the architecture.
    std::optional<std::string> os, arch;
    std::string text;
  } cases[] = {
      {"a.txt", "a.txt", std::nullopt, std::nullopt, "a.txt"},
      {"a.txt:linux/amd64", "a.txt", "linux", "amd64", "a.txt:linux/amd64"},
      // The variant and anything after a second ":" are dropped.
      {"file.bin:linux/arm/v7", "file.bin", "linux", "arm", "file.bin:linux/arm"},
      {"f:linux/arm64:extra", "f", "linux", "arm64", "f:linux/arm64"},
      {"f:linux", "f", "linux", "", "f:linux"},
      {"C:\\x.txt", "C", "\\x.txt", "", "C:\\x.txt"},
      {"f:", "f", "", "", "f:"},
  };
  for (const Case& c : cases) {
    FilePtr f = FileFromFlag(c.flag);
    EXPECT_EQ(f->Path(), c.path) << c.flag;
    // This has to be a fatal check, because the lines below dereference the platform whenever the
    // case expects one.
    ASSERT_EQ(f->Platform().has_value(), c.os.has_value()) << c.flag;
    if (c.os) {
      EXPECT_EQ(f->Platform()->OS, *c.os) << c.flag;
      EXPECT_EQ(f->Platform()->Architecture, *c.arch) << c.flag;
    }
    EXPECT_EQ(f->String(), c.text) << c.flag;
  }
  // The list keeps the order of the flags, which later decides the order of the index entries.
  auto list = FilesFromFlagList({"b", "a:linux/amd64"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Path(), "b");
  EXPECT_EQ(list[1]->String(), "a:linux/amd64");
}

TEST(DefaultMediaTypeGetterTest, DropsParameters) {
  EXPECT_EQ(DefaultMediaTypeGetter("hello\n"), "text/plain");
  EXPECT_EQ(DefaultMediaTypeGetter("<html><body>"), "text/html");
  // The explicit length keeps the trailing zero byte, which would otherwise end the string after
  // three bytes.
  EXPECT_EQ(DefaultMediaTypeGetter(std::string("\x1F\x8B\x08\0", 4)), "application/x-gzip");
  EXPECT_EQ(DefaultMediaTypeGetter(std::string("\0\1", 2)), "application/octet-stream");
}

class UploadFilesTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use the registry and
  // the client without checking them for null.
  void SetUp() override {
    auto r = LoopbackRegistry::Start();
    ASSERT_TRUE(r) << r.error().message();
    registry_ = std::move(*r);
    auto c = registry::Client::New();
    ASSERT_TRUE(c);
    client_ = *c;
  }

  registry::Reference Ref(const std::string& text) const {
    registry::NameOptions plain_http;
    // The loopback registry is addressed over http, as the URL built in Curl also shows.
    plain_http.insecure = true;
    return registry::ParseReference(registry_->host_port() + "/" + text, plain_http).value();
  }

  oci::remote::RemoteOptions Options() const { return {client_, Context::Background()}; }

  // What curl fetches from the registry, as an outside client sees it.
  std::string Curl(const std::string& path, const std::string& accept = "") const {
    // With -f an HTTP error status makes curl fail, so a missing blob shows up as a failed
    // expectation and not as an error page in the output. -sS hides the progress meter but keeps
    // error messages, and --noproxy "*" keeps a proxy set in the environment out of the loopback
    // traffic.
    std::vector<std::string> args = {"-fsS", "--noproxy", "*"};
    if (!accept.empty()) args.insert(args.end(), {"-H", "Accept: " + accept});
    args.push_back("http://" + registry_->host_port() + path);
    ToolResult r = RunTool("curl", args);
    EXPECT_TRUE(r.ok) << path << ": " << r.err;
    return r.out;
  }

  // The blob address printed for `path`, from the captured progress lines.
  static std::string PrintedAddress(const std::string& err, const std::string& path) {
    // The address runs from the end of this head to the next ']'. An empty answer means the line
    // was not printed, which callers check for.
    std::string head = "File [" + path + "] is available directly at [";
    size_t at = err.find(head);
    if (at == std::string::npos) return "";
    at += head.size();
    return err.substr(at, err.find(']', at) - at);
  }

  TempDir dir_;
  std::unique_ptr<LoopbackRegistry> registry_;
  std::shared_ptr<const registry::Client> client_;
};

TEST_F(UploadFilesTest, OneFileIsOneImageAtTheTag) {
  dir_.Write("a.txt", "hello upload\n");
  registry::Reference ref = Ref("files/one:v1");
  ::testing::internal::CaptureStderr();
  auto got = UploadFiles(ref, {FileFromFlag(dir_.File("a.txt") + ":linux/amd64")},
                         std::map<std::string, std::string>{{"org.example.note", "x"}},
                         DefaultMediaTypeGetter, Options());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->repository, ref.repository);
  ASSERT_TRUE(got->digest);
  // The answer names the image by digest alone, although the upload went to a tag.
  EXPECT_TRUE(got->tag.empty());

  EXPECT_NE(err.find("Uploading file from [" + dir_.File("a.txt") + "] to [" + ref.String() +
                     "] with media type [text/plain]\n"),
            std::string::npos)
      << err;
  // The printed address serves the file's bytes.
  std::string address = PrintedAddress(err, dir_.File("a.txt"));
  ASSERT_TRUE(address.starts_with(registry_->host_port() + "/v2/files/one/blobs/sha256:"))
      << address;
  // Cutting off the host and port leaves the path that Curl expects, starting at "/v2/".
  EXPECT_EQ(Curl(address.substr(registry_->host_port().size())), "hello upload\n");

  // The tag holds the image itself (a single file's platform is ignored),
  // with the annotations on its manifest and one layer of the sniffed type.
  auto manifest = ociimage::ParseManifest(
      Curl("/v2/files/one/manifests/v1", std::string(registry::kOciManifest)));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->Layers.size(), 1u);
  EXPECT_EQ(manifest->Layers[0].MediaType, "text/plain");
  EXPECT_EQ(manifest->Annotations.at("org.example.note"), "x");
  auto head = client_->Head(Context::Background(), ref);
  ASSERT_TRUE(head);
  // The digest that the registry reports for the tag has to be the one UploadFiles answered.
  EXPECT_EQ(head->digest, *got->digest);
}

TEST_F(UploadFilesTest, SeveralFilesEndOnAnIndexOfThoseWithPlatforms) {
  dir_.Write("amd64.bin", std::string("\x7F" "ELF\x02amd", 8));
  // The literal is split because 'E' and 'a' are hex digits and would be read as part of the
  // escape before them. The length counts 1 + 3 + 1 + 3 = 8 bytes.
  dir_.Write("arm64.bin", std::string("\x7F" "ELF\x02" "arm", 8));
  dir_.Write("notes.txt", "no platform\n");
  registry::Reference ref = Ref("files/multi:latest");
  ::testing::internal::CaptureStderr();
  auto got = UploadFiles(ref,
                         FilesFromFlagList({dir_.File("amd64.bin") + ":linux/amd64",
                                            dir_.File("notes.txt"),
                                            dir_.File("arm64.bin") + ":linux/arm64"}),
                         std::map<std::string, std::string>{{"org.example.set", "2"}},
                         DefaultMediaTypeGetter, Options());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().message();
  for (const char* name : {"amd64.bin", "notes.txt", "arm64.bin"}) {
    EXPECT_FALSE(PrintedAddress(err, dir_.File(name)).empty()) << name << "\n" << err;
  }

  std::string raw = Curl("/v2/files/multi/manifests/latest", std::string(registry::kOciIndex));
  // Hashing the fetched bytes shows two things at once: the tag ends on the index and not on the
  // last image, and the answered digest is that of the index.
  EXPECT_EQ(registry::Sha256(raw), *got->digest);
  auto index = ociimage::ParseIndexManifest(raw);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->MediaType, registry::kOciIndex);
  EXPECT_EQ(index->Annotations.at("org.example.set"), "2");
  // Three files were pushed, but only the two with a platform are listed.
  ASSERT_EQ(index->Manifests.size(), 2u);
  EXPECT_EQ(index->Manifests[0].Platform->String(), "linux/amd64");
  EXPECT_EQ(index->Manifests[1].Platform->String(), "linux/arm64");
  // Each child is pushed and holds its file, with the sniffed type.
  auto child = ociimage::ParseManifest(
      Curl("/v2/files/multi/manifests/" + index->Manifests[1].Digest.String(),
           std::string(registry::kOciManifest)));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Layers[0].MediaType, "application/octet-stream");
  EXPECT_EQ(Curl("/v2/files/multi/blobs/" + child->Layers[0].Digest.String()),
            std::string("\x7F" "ELF\x02" "arm", 8));
}

TEST_F(UploadFilesTest, NoFilesPushNothing) {
  registry::Reference ref = Ref("files/none:v1");
  auto got = UploadFiles(ref, {}, std::nullopt, DefaultMediaTypeGetter, Options());
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->digest);
  // A default digest has an empty algorithm and an empty hex part, which leaves just the
  // separator.
  EXPECT_EQ(got->digest->String(), ":");
  EXPECT_FALSE(client_->Head(Context::Background(), ref));
}

TEST_F(UploadFilesTest, UnreadableFileStopsTheUpload) {
  dir_.Write("ok.txt", "first\n");
  registry::Reference ref = Ref("files/broken:v1");
  ::testing::internal::CaptureStderr();
  // The readable file comes first, so its push is complete before reading the second one fails.
  auto got = UploadFiles(ref, FilesFromFlagList({dir_.File("ok.txt"), dir_.File("missing.txt")}),
                         std::nullopt, DefaultMediaTypeGetter, Options());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("missing.txt"), std::string::npos)
      << got.error().message();
  // The file pushed before the failure stays.
  EXPECT_TRUE(client_->Head(Context::Background(), ref));
}

}  // namespace
}  // namespace varnel::remote

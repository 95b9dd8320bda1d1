#include "pkg/blob/blob.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/httpclient/httpclient.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_server.h"

namespace varnel {
namespace {

using testfiles::WriteFile;

namespace fs = std::filesystem;

// Digests of "hello\n", from `printf 'hello\n' | openssl dgst -sha256` and
// `... -sha512`.
constexpr char kHello[] = "hello\n";
constexpr char kHelloSha256[] = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
constexpr char kHelloSha512[] =
    "e7c22b994c59d9cf2b48e549b1e24666636045930d3da7c1acb299d1c3b7f931"
    "f94aae41edda2c2b207a36e10f8bcb8d45223e54878f5b316e7ce3b6bc019629";

Context Ctx() { return Context::Background(); }

TEST(LoadFileTest, ReadsAfterLexicalCleaning) {
  TempDir dir;
  fs::create_directories(dir.path() / "first" / "sub");
  WriteFile(dir.path() / "first" / "key.pem", "content of key");

  // A directory, two separators, a subdirectory, ".." and the file name.
  std::string ref = (dir.path() / "first").string() + "//sub/../key.pem";
  auto got = LoadFileOrURL(Ctx(), ref);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "content of key");

  // Cleaning is lexical: "gone" need not exist for "gone/.." to vanish.
  got = LoadFileOrURL(Ctx(), (dir.path() / "gone").string() + "/../first/./key.pem");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "content of key");
}

TEST(LoadFileTest, Errors) {
  TempDir dir;
  std::string missing = (dir.path() / "missing.pem").string();
  auto got = LoadFileOrURL(Ctx(), missing + "/.");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "open " + missing + ": No such file or directory");

  got = LoadFileOrURL(Ctx(), dir.path().string() + "/");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read " + dir.path().string() + ": Is a directory");
}

TEST(LoadEnvTest, ReadsTheProcessEnvironment) {
  // Any name goes: env:// references bypass the variable registry.
  ScopedEnv empty("BLOB_TEST_EMPTY", "");
  ScopedEnv key("BLOB_TEST_KEY", "-----BEGIN PUBLIC KEY-----");
  ScopedEnv unset("BLOB_TEST_UNSET", std::nullopt);

  auto got = LoadFileOrURL(Ctx(), "env://BLOB_TEST_EMPTY");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "");

  got = LoadFileOrURL(Ctx(), "env://BLOB_TEST_KEY");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "-----BEGIN PUBLIC KEY-----");

  got = LoadFileOrURL(Ctx(), "env://BLOB_TEST_UNSET");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "loading URL: env var $BLOB_TEST_UNSET not found");

  got = LoadFileOrURL(Ctx(), std::string("env://BLOB_TEST_KEY\0X", 22));
  ASSERT_FALSE(got);
}

TEST(LoadSchemeTest, UnrecognizedSchemes) {
  struct Case {
    std::string ref;
    std::string scheme;
  };
  for (const Case& c : std::vector<Case>{
           {"ftp://127.0.0.1/key.pem", "ftp://"},
           {"file:///etc/hostname", "file://"},
           {"HTTP://127.0.0.1/key.pem", "HTTP://"},
           {"ENV://HOME", "ENV://"},
           {"oci://a://b", "oci://"},
           {"://nothing", "://"},
       }) {
    auto got = LoadFileOrURL(Ctx(), c.ref);
    ASSERT_FALSE(got) << c.ref;
    auto* detail = got.error().As<UnrecognizedSchemeError>();
    ASSERT_NE(detail, nullptr) << c.ref;
    EXPECT_EQ(detail->Scheme, c.scheme);
    EXPECT_EQ(got.error().message(), "loading URL: unrecognized scheme: " + c.scheme);
  }
}

class LoadURLTest : public testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/key.pem", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kHello, "application/x-pem-file");
    });
    server_.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/key.pem");
    });
    server_.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not found</html>", "text/html");
    });
    server_.routes().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    server_.routes().Get("/full", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMaxURLContentBytes, 'a'), "application/octet-stream");
    });
    server_.routes().Get("/over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMaxURLContentBytes + 1, 'a'), "application/octet-stream");
    });
    server_.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      server_.Pause(std::chrono::seconds(10));
      res.set_content(kHello, "text/plain");
    });
    ASSERT_TRUE(server_.Start());
  }

  TestServer server_;
};

TEST_F(LoadURLTest, ReturnsTheBodyOfASuccessfulAnswer) {
  for (const char* path : {"/key.pem", "/moved"}) {
    auto got = LoadFileOrURL(Ctx(), server_.url() + path);
    ASSERT_TRUE(got) << path << ": " << got.error().message();
    EXPECT_EQ(*got, kHello);
  }
}

TEST_F(LoadURLTest, AnswerLargerThanTheCapIsRefused) {
  auto full = LoadFileOrURL(Ctx(), server_.url() + "/full");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->size(), kMaxURLContentBytes);

  auto over = LoadFileOrURL(Ctx(), server_.url() + "/over");
  ASSERT_FALSE(over);
  const auto* detail = over.error().As<HttpTransportError>();
  ASSERT_NE(detail, nullptr) << over.error().message();
  EXPECT_EQ(detail->kind, HttpTransportError::Kind::kBodyTooLarge);
}

TEST_F(LoadURLTest, ErrorStatusIsAnErrorNotContent) {
  auto got = LoadFileOrURL(Ctx(), server_.url() + "/missing");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "loading URL: server answered with HTTP status 404");

  got = LoadFileOrURLWithChecksum(Ctx(), server_.url() + "/broken", kHelloSha256);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "loading URL: server answered with HTTP status 500");
}

TEST_F(LoadURLTest, ContextCutsASlowAnswer) {
  Context ctx = Ctx().WithTimeout(std::chrono::milliseconds(200));
  auto got = LoadFileOrURL(ctx, server_.url() + "/slow");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrDeadlineExceeded())) << got.error().message();

  Context cancelled = Ctx().WithCancel();
  cancelled.Cancel();
  got = LoadFileOrURL(cancelled, server_.url() + "/slow");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrCanceled())) << got.error().message();
}

TEST(LoadWithChecksumTest, Forms) {
  TempDir dir;
  const std::string ref = (dir.path() / "root.json").string();
  WriteFile(ref, kHello);
  const std::string missing = (dir.path() / "missing.json").string();
  std::string upper = kHelloSha256;
  for (char& c : upper) c = static_cast<char>(toupper(c));

  struct Case {
    std::string name;
    std::string ref;
    std::string checksum;
    std::string error;  // empty: the content comes back
  };
  const std::vector<Case> cases = {
      {"BareHexIsSha256", ref, kHelloSha256, ""},
      {"Sha256", ref, std::string("sha256:") + kHelloSha256, ""},
      {"Sha512", ref, std::string("sha512:") + kHelloSha512, ""},
      {"Wrong", ref, std::string("sha512:") + kHelloSha256,
       "incorrect checksum for file " + ref + ": expected " + kHelloSha256 + " but got " +
           kHelloSha512},
      {"UppercaseHexNeverMatches", ref, upper,
       "incorrect checksum for file " + ref + ": expected " + upper + " but got " +
           kHelloSha256},
      {"Empty", ref, "",
       "incorrect checksum for file " + ref + ": expected  but got " + kHelloSha256},
      // Checked before anything is loaded, so the missing file never shows.
      {"TwoColons", missing, "sha256:ab:cd",
       "wrong checksum input format, must have at most 1 colon: sha256:ab:cd"},
      {"UnknownAlgorithm", missing, "sha384:abcd", "unsupported checksum algorithm: sha384"},
      {"AlgorithmIsCaseSensitive", missing, "SHA256:abcd",
       "unsupported checksum algorithm: SHA256"},
      {"LoadErrorUnchanged", missing, kHelloSha256,
       "open " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto got = LoadFileOrURLWithChecksum(Ctx(), c.ref, c.checksum);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, kHello) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnel

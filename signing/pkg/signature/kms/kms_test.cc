/*
 * Drives the key-management client through a real plug-in program, the fixture in testdata, which
 * the search path is made to find first. Each plug-in test starts with a new P-256 key and puts
 * its path, with an optional mode, into the key reference given to Get. The results are judged by
 * openssl, by the request the fixture records, or by the kind of error returned. The remaining
 * tests look at Get alone: how it picks a provider and how it reports a reference that nothing
 * serves.
 */
#include "signing/pkg/signature/kms/kms.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/process/process.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/kms/plugin_client.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/tool.h"

namespace varnel::kms {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace fs = std::filesystem;
namespace sig = varnel::signature;
using cliplugin::ErrorExecutingPlugin;
using cliplugin::ErrorPluginReturnError;
using cliplugin::ErrorResponseParse;

// Tests run from their source folder.
const fs::path kTestdata = fs::absolute("testdata");

// The fixture plug-in first on the search path.
std::string PathWithFixture() {
  // The folder comes first so that its program wins over one of the same name elsewhere. kTestdata
  // was made absolute at start-up, so a later change of working directory does not move it.
  const char* path = std::getenv("PATH");
  return kTestdata.string() + ":" + (path ? path : "");
}

class PluginTest : public ::testing::Test {
 protected:
  // Only this test process sees the fixture plug-in on its search path.
  static void SetUpTestSuite() { path_ = new ScopedEnv("PATH", PathWithFixture()); }
  static void TearDownTestSuite() {
    delete path_;
    path_ = nullptr;
  }

  void SetUp() override {
    key_ = Path("key.pem");
    ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", key_));
    ASSERT_TRUE(WritePublicKeyPEM(key_, Path("key.pub")));
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  std::shared_ptr<SignerVerifier> Client(const std::string& mode = "") {
    auto sv = Get(Context::Background(), "fixture://" + (mode.empty() ? "" : mode + ":") + key_,
                  sig::Hash::kSHA256);
    EXPECT_TRUE(sv.has_value()) << (sv ? "" : sv.error().message());
    return sv ? *sv : nullptr;
  }

  // Whether openssl accepts `signature` over SHA-256 of `message`.
  bool OpensslVerifies(const std::string& message, const std::string& signature) {
    WriteFile(Path("msg"), message);
    WriteFile(Path("sig"), signature);
    return RunTool("openssl", {"dgst", "-sha256", "-verify", Path("key.pub"), "-signature",
                               Path("sig"), Path("msg")})
        .ok;
  }

  static ScopedEnv* path_;
  TempDir dir_;
  ScopedEnv record_{"BRAMWICK_FIXTURE_RECORD", std::nullopt};
  std::string key_;
};
ScopedEnv* PluginTest::path_ = nullptr;

TEST_F(PluginTest, SignsAndVerifiesThroughThePlugin) {
  auto sv = Client();
  ASSERT_NE(sv, nullptr);
  const std::string message = "sign me";
  StringReader in(message);
  auto signature = sv->SignMessage(&in, {});
  ASSERT_TRUE(signature.has_value()) << signature.error().message();
  EXPECT_TRUE(OpensslVerifies(message, *signature));

  auto pub = sv->PublicKey({});
  ASSERT_TRUE(pub.has_value()) << pub.error().message();
  EXPECT_TRUE(
      EqualKeys(*pub, *UnmarshalPEMToPublicKey(ReadFile(dir_.path() / "key.pub"))).has_value());

  // The second pair keeps the signature and changes the message, so a client that accepted
  // everything would fail. Readers are made in each pass because reading uses them up.
  for (auto [msg, ok] : {std::pair{message, true}, std::pair{std::string("other"), false}}) {
    StringReader s(*signature);
    StringReader m(msg);
    EXPECT_EQ(sv->VerifySignature(&s, &m, {}).has_value(), ok);
  }
  EXPECT_EQ(sv->DefaultAlgorithm(), "ecdsa-p256-sha256");
  EXPECT_EQ(sv->SupportedAlgorithms(), std::vector<std::string>{"ecdsa-p256-sha256"});
}

TEST_F(PluginTest, RequestOnTheWire) {
  ScopedEnv record("BRAMWICK_FIXTURE_RECORD", dir_.path().string());
  auto sv = Client();
  ASSERT_NE(sv, nullptr);
  StringReader in("message bytes");
  auto signature = sv->SignMessage(&in, {});
  ASSERT_TRUE(signature.has_value()) << signature.error().message();
  // The whole text is compared, so member order and the null digest are pinned too. The 5 is how
  // Hash::kSHA256 appears on the wire. The message is absent from the JSON and is found on
  // standard input instead.
  EXPECT_EQ(
      ReadFile(dir_.path() / "request.json"),
      R"({"initOptions":{"protocolVersion":"v1","keyResourceID":")" + key_ +
          R"(","hashFunc":5,"rpcOptions":{"keyVersion":"","remoteVerification":false}},)"
          R"("methodName":"signMessage","signMessage":{"signOptions":{"rpcOptions":)"
          R"({"keyVersion":"","remoteVerification":false},"messageOptions":{"digest":null}}}})");
  EXPECT_EQ(ReadFile(dir_.path() / "stdin"), "message bytes");

  // Verifying: the signature inside the argument, the message on stdin.
  StringReader s(*signature);
  StringReader m("message bytes");
  ASSERT_TRUE(sv->VerifySignature(&s, &m, {}).has_value());
  // Read again, because the verify call has replaced the request of the sign call.
  std::string request = ReadFile(dir_.path() / "request.json");
  EXPECT_NE(request.find(R"("signature":")" + Base64Encode(*signature) + "\""), std::string::npos);
  EXPECT_EQ(ReadFile(dir_.path() / "stdin"), "message bytes");
}

TEST_F(PluginTest, PluginStderrReachesTheTerminalWhileItRuns) {
  // A plug-in waiting for a touch must not look hung: its prompt shows
  // before it exits. Standard error goes to a pipe read by a watcher thread.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  // Once fds[1] is closed as well, standard error is the only write end this process holds. A
  // second one left open would keep read from ever returning 0, and the join below would hang.
  ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);
  ::close(fds[1]);
  const auto start = Clock::now();
  std::string seen;
  Clock::duration first_at{};
  // seen and first_at belong to this thread until join returns; the main thread reads them only
  // afterwards, so they need no lock.
  std::thread watcher([&] {
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      if (seen.empty()) first_at = Clock::now() - start;
      seen.append(buf, static_cast<size_t>(n));
    }
  });
  StringReader in("m");
  auto signature = Client("prompt")->SignMessage(&in, {});
  const auto took = Clock::now() - start;
  ::dup2(saved, STDERR_FILENO);  // closes the pipe's last write end
  ::close(saved);
  watcher.join();
  ::close(fds[0]);

  // Checked only after the restore and the join: a failed ASSERT returns at once, which earlier
  // would leave standard error redirected and a joinable thread, whose destruction ends the
  // process.
  ASSERT_TRUE(signature.has_value()) << signature.error().message();
  EXPECT_TRUE(OpensslVerifies("m", *signature));
  EXPECT_EQ(seen, "touch your key\n");
  // The prompt must arrive more than a second before the call ends: in a call of 1500 ms, before
  // 500 ms. Output held back until the program exits would arrive near the end and fail.
  EXPECT_LT(first_at, took - std::chrono::milliseconds(1000));
}

TEST_F(PluginTest, LargeMessageIsStreamedToThePlugin) {
  // 24 MiB made on demand; the plug-in must see every byte, in order.
  constexpr size_t kSize = 24u << 20;
  // Makes the message piece by piece, so the reader itself never holds the 24 << 20 = 25165824
  // bytes. Read fills at most the space offered and returns 0 once pos_ reaches kSize, which ends
  // the stream.
  class Pattern final : public Reader {
   public:
    Result<size_t> Read(char* buffer, size_t size) override {
      const size_t n = std::min(size, kSize - pos_);
      // The letter depends on the position in the whole stream. A lost piece of 65536 bytes would
      // shift what follows by 65536 % 26 = 16 letters, so it shows in the comparison.
      for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (pos_ + i) % 26);
      pos_ += n;
      return n;
    }

   private:
    size_t pos_ = 0;
  };
  ScopedEnv record("BRAMWICK_FIXTURE_RECORD", dir_.path().string());
  Pattern in;
  auto signature = Client()->SignMessage(&in, {});
  ASSERT_TRUE(signature.has_value()) << signature.error().message();
  const std::string got = ReadFile(dir_.path() / "stdin");
  ASSERT_EQ(got.size(), kSize);
  Pattern again;
  std::string want(kSize, '\0');
  ASSERT_EQ(*again.Read(want.data(), want.size()), kSize);
  // Compared as a bool, because EXPECT_EQ would print both 24 MiB strings on failure.
  EXPECT_TRUE(got == want);
  EXPECT_TRUE(OpensslVerifies(want, *signature));
}

TEST_F(PluginTest, MisbehavingPlugins) {
  struct Case {
    std::string mode;
    const Error* want;
    std::string text;  // the error's text, when fixed
  };
  const std::vector<Case> cases = {
      {"exit3", &ErrorPluginReturnError(), "plugin returned error: denied"},
      {"empty", &ErrorResponseParse(), ""},
      {"nomember", &ErrorResponseParse(), ""},
      {"crash", &ErrorExecutingPlugin(), "error executing plugin program: signal: aborted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto sv = Client(c.mode);
    ASSERT_NE(sv, nullptr);
    StringReader in("m");
    auto signature = sv->SignMessage(&in, {});
    ASSERT_FALSE(signature.has_value());
    EXPECT_TRUE(signature.error().Is(*c.want)) << signature.error().message();
    if (!c.text.empty()) {
      EXPECT_EQ(signature.error().message(), c.text);
    }
    // A plug-in that fails must never pass for a valid signature.
    StringReader s("sig");
    StringReader m("m");
    EXPECT_FALSE(sv->VerifySignature(&s, &m, {}).has_value());
  }
}

TEST_F(PluginTest, NonZeroExitWithValidAnswerSucceeds) {
  // gtest redirects the descriptor itself, so what the plug-in writes is caught and not just what
  // this process prints.
  testing::internal::CaptureStderr();
  auto sv = Client("stderr");
  auto pub = sv->PublicKey({});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pub.has_value());
  EXPECT_NE(err.find("fixture diagnostics"), std::string::npos);

  StringReader in("m");
  auto signature = Client("nonzero")->SignMessage(&in, {});
  ASSERT_TRUE(signature.has_value()) << signature.error().message();
  EXPECT_TRUE(OpensslVerifies("m", *signature));
}

TEST_F(PluginTest, ContextEndKillsThePlugin) {
  auto sv = Client("sleep");
  // The deadline is given to the one call through its options, not to Get, which ran with a
  // background context. The limit of 20 s is loose against the 300 ms deadline, to allow for a
  // slow machine.
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto start = Clock::now();
  StringReader in("m");
  auto signature = sv->SignMessage(&in, {sig::WithContext(ctx)});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  ASSERT_FALSE(signature.has_value());
  EXPECT_TRUE(signature.error().Is(ErrorExecutingPlugin())) << signature.error().message();
  EXPECT_TRUE(signature.error().Is(ErrDeadlineExceeded())) << signature.error().message();
}

TEST_F(PluginTest, CreateKeyAndCryptoSigner) {
  // SetUp has already made a key at this path; it is removed so that the one read back can only
  // come from CreateKey. key.pub is then written anew, since openssl would otherwise check against
  // the removed key.
  fs::remove(key_);
  auto sv = Client();
  auto created = sv->CreateKey(Context::Background(), "ecdsa-p256-sha256");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_TRUE(WritePublicKeyPEM(key_, Path("key.pub")));
  EXPECT_TRUE(
      EqualKeys(*created, *UnmarshalPEMToPublicKey(ReadFile(dir_.path() / "key.pub"))).has_value());

  auto cs = sv->CryptoSigner(Context::Background(), nullptr);
  ASSERT_TRUE(cs.has_value());
  EXPECT_EQ(cs->second.HashFunc(), sig::Hash::kSHA256);
  EXPECT_TRUE(cs->first->Public().Equal(*created));
  // sha256("abc")
  const std::string digest = std::string(
      "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23\xb0\x03\x61\xa3\x96\x17"
      "\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
      32);
  sig::SignerOpts opts(sig::Hash::kSHA256);
  auto s = cs->first->Sign(nullptr, &digest, &opts);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // openssl hashes "abc" itself, so this passes only if Sign took the digest as it stood and did
  // not hash it again. The digest is built with its length because its byte 29 is zero, where a
  // plain C string would end.
  EXPECT_TRUE(OpensslVerifies("abc", *s));

  std::vector<std::string> seen;
  // Making the generic signer succeeds even though the plug-in fails. Public has no error to
  // return, so it gives an empty key and tells the callback; Sign returns its error and tells the
  // callback too, hence two equal entries.
  auto failing = Client("exit3")->CryptoSigner(Context::Background(),
                                                [&](const Error& e) { seen.push_back(e.message()); });
  ASSERT_TRUE(failing.has_value());
  EXPECT_TRUE(failing->first->Public().empty());
  EXPECT_FALSE(failing->first->Sign(nullptr, &digest, &opts).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"plugin returned error: denied",
                                            "plugin returned error: denied"}));

  auto ended = Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_FALSE(sv->CryptoSigner(ended, nullptr).has_value());
}

TEST_F(PluginTest, DefaultAlgorithmFailureEndsTheProcess) {
  auto sv = Client("exit3");
  // DefaultAlgorithm returns a plain string with no room for an error, so a failure ends the
  // process with status 1. gtest runs the statement in a child process; the pattern expects a date
  // and an 8-character time such as 12:34:56 before the message.
  EXPECT_EXIT(sv->DefaultAlgorithm(), testing::ExitedWithCode(1),
              R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} plugin returned error: denied)");
}

TEST(KmsGetTest, References) {
  ScopedEnv path("PATH", PathWithFixture());
  struct Case {
    std::string ref;
    bool not_found;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"fixture://keys/k1", false, ""},
      {"acme://keys/k1", true,
       R"(: exec: "bramwick-kms-acme": executable file not found in $PATH)"},
      {"/etc/varnel/key.pem", true,
       "parsing input key resource id: expected format: [plugin name]://[key ref], got: "
       "/etc/varnel/key.pem"},
      {"../testdata/fixture://k", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = Get(Context::Background(), c.ref, sig::Hash::kSHA256);
    if (!c.not_found) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      auto* client = dynamic_cast<cliplugin::PluginClient*>(got->get());
      ASSERT_NE(client, nullptr);
      EXPECT_EQ(client->executable(), "bramwick-kms-fixture");
      EXPECT_EQ(client->initOptions().keyResourceID, "keys/k1");
      EXPECT_EQ(client->initOptions().hashFunc, 5);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const auto* detail = got.error().As<ProviderNotFoundError>();
    ASSERT_NE(detail, nullptr) << got.error().message();
    EXPECT_EQ(detail->ref, c.ref);
    EXPECT_TRUE(got.error().message().starts_with("no kms provider found for key reference: " +
                                                  c.ref));
    EXPECT_TRUE(got.error().message().ends_with(c.suffix)) << got.error().message();
  }

  auto ended = Context::Background().WithCancel();
  ended.Cancel();
  // A cancelled context says nothing about the reference, so Get returns the cancellation
  // unchanged and not as a missing provider.
  auto got = Get(ended, "fixture://k", sig::Hash::kSHA256);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().As<ProviderNotFoundError>(), nullptr);
  EXPECT_TRUE(got.error().Is(ErrCanceled()));
}

TEST(KmsGetTest, PluginNameWithSlashIsRefused) {
  // Without the check, "x/run" would name the program "bramwick-kms-x/run"
  // relative to the working directory.
  ScopedWorkDir dir;
  // The program exists and may be executed, so the refusal is not for want of a program to run.
  fs::create_directories(dir.path() / "bramwick-kms-x");
  WriteFile(dir.path() / "bramwick-kms-x" / "run", "#!/bin/sh\necho '{}'\n");
  fs::permissions(dir.path() / "bramwick-kms-x" / "run", fs::perms::owner_all);
  auto got = Get(Context::Background(), "x/run://k", sig::Hash::kSHA256);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().As<ProviderNotFoundError>(), nullptr);
  EXPECT_TRUE(got.error().Is(cliplugin::ErrorInputKeyResourceID()));
}

TEST(KmsGetTest, RegisteredProviderWins) {
  int calls = 0;
  AddProvider("inproc-test://", [&](const Context&, const std::string& ref, sig::Hash,
                                    const sig::RPCOptions&) -> Result<std::shared_ptr<SignerVerifier>> {
    ++calls;
    return Fail(Errorf("in-process provider for {}", ref));
  });
  auto got = Get(Context::Background(), "inproc-test://k", sig::Hash::kSHA256);
  ASSERT_FALSE(got.has_value());
  // The provider's error comes back word for word, which shows that Get neither wrapped it nor
  // went on to the plug-in client.
  EXPECT_EQ(got.error().message(), "in-process provider for inproc-test://k");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace varnel::kms

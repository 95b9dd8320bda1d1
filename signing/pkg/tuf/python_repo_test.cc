// Both TUF clients read a repository that our code did not write: made by
// testdata/make_python_repo.py (Debian's python3-securesystemslib) and
// served by `python3 -m http.server` on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "internal/base/context.h"
#include "internal/httpclient/httpclient.h"
#include "internal/io/file.h"
#include "internal/process/process.h"
#include "signing/pkg/tuf/tuf.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"
#include "trust/pkg/tuf/client.h"

namespace varnel::tuf {
namespace {

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// python3 -m http.server on 127.0.0.1, stopped (killed with its context)
// when this goes out of scope.
class PythonServer {
 public:
  explicit PythonServer(const std::string& dir)
      : port_(FreePort()), ctx_(Context::Background().WithCancel()) {
    thread_ = std::thread([this, dir] {
      ProcessSpec spec;
      spec.program = "/usr/bin/python3";
      spec.args = {"-m", "http.server",        "--bind", "127.0.0.1", "--directory",
                   dir,  std::to_string(port_)};
      (void)RunProcess(ctx_, spec);
      exited_ = true;
    });
  }
  ~PythonServer() {
    ctx_.Cancel();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits (at most ten seconds) until the server answers; false at once
  // when python has exited (it could not bind).
  bool Ready() const {
    HttpClient client;
    for (int i = 0; i < 100 && !exited_; ++i) {
      auto res = client.Get(Context::Background(), url() + "/timestamp.json");
      if (res && res->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  int port_;
  Context ctx_;
  std::atomic<bool> exited_{false};
  std::thread thread_;
};

TEST(PythonRepositoryTest, BothClientsReadIt) {
  TempDir dir;
  std::string repo = dir.File("repo");
  ToolResult made = RunTool("/usr/bin/python3", {"testdata/make_python_repo.py", repo});
  ASSERT_TRUE(made.ok) << made.err;
  // The free port may be taken between the look-up and python's bind: try
  // another one then.
  std::unique_ptr<PythonServer> started;
  for (int i = 0; i < 3 && !(started && started->Ready()); ++i) {
    started.reset();
    started = std::make_unique<PythonServer>(repo);
  }
  ASSERT_TRUE(started->Ready());
  const PythonServer& server = *started;
  auto root = ReadFile(repo + "/1.root.json");
  ASSERT_TRUE(root);

  // The current client: rotation to root 2, consistent snapshot names, a
  // delegated target.
  auto opts = std::make_shared<Options>();
  opts->WithRoot(*root).WithCachePath(dir.File("cache")).WithRepositoryBaseURL(server.url());
  auto client = Client::New(opts);
  ASSERT_TRUE(client) << client.error().message();
  auto trusted_root = (*client)->GetTarget("trusted_root.json");
  ASSERT_TRUE(trusted_root) << trusted_root.error().message();
  EXPECT_EQ(*trusted_root,
            R"({"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1"})");
  auto delegated = (*client)->GetTarget("sub/file.txt");
  ASSERT_TRUE(delegated) << delegated.error().message();
  EXPECT_EQ(*delegated, "delegated by python\n");
  auto cached_root = ReadFile(dir.File("cache") + "/" + URLToPath(server.url()) + "/root.json");
  ASSERT_TRUE(cached_root);
  EXPECT_EQ(*cached_root, *ReadFile(repo + "/2.root.json"));

  // The legacy client, by usage.
  internal::ResetForTests();
  ScopedEnv tuf_root("TUF_ROOT", dir.File("legacy"));
  ScopedEnv no_cache("BRAMWICK_NO_CACHE", std::nullopt);
  ASSERT_TRUE(Initialize(Context::Background(), server.url(), *root));
  auto legacy = NewFromEnv(Context::Background());
  ASSERT_TRUE(legacy) << legacy.error().message();
  auto pelto = (*legacy)->GetTargetsByMeta(UsageKind::kPelto, {});
  ASSERT_TRUE(pelto) << pelto.error().message();
  ASSERT_EQ(pelto->size(), 1u);
  EXPECT_EQ((*pelto)[0].Name, "pelto.pub");
  EXPECT_EQ((*pelto)[0].Target, "python pelto key\n");
  EXPECT_EQ((*pelto)[0].Status, StatusKind::kActive);
  auto ctfe = (*legacy)->GetTargetsByMeta(UsageKind::kCTFE, {});
  ASSERT_TRUE(ctfe) << ctfe.error().message();
  ASSERT_EQ(ctfe->size(), 1u);
  EXPECT_EQ((*ctfe)[0].Status, StatusKind::kExpired);
  auto status = GetRootStatus(Context::Background());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->Metadata.at("root.json").Version, 2);
  EXPECT_EQ(status->Targets.size(), 3u);
  internal::ResetForTests();
}

}  // namespace
}  // namespace varnel::tuf

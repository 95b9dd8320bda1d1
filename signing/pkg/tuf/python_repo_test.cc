// Both TUF clients read a repository that our code did not write: made by
// testdata/make_python_repo.py (Debian's python3-securesystemslib) and
// served by `python3 -m http.server` on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>

#include "internal/base/context.h"
#include "internal/io/file.h"
#include "signing/pkg/tuf/tuf.h"
#include "testing/python_http_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"
#include "trust/pkg/tuf/client.h"

namespace varnel::tuf {
namespace {

// Generates the repository, serves it, and runs both clients against it starting from root version
// 1, so that each has to rotate to version 2. The script path is relative, so the test must run
// from the directory that contains testdata.
TEST(PythonRepositoryTest, BothClientsReadIt) {
  TempDir dir;
  std::string repo = dir.File("repo");
  ToolResult made = RunTool("/usr/bin/python3", {"testdata/make_python_repo.py", repo});
  ASSERT_TRUE(made.ok) << made.err;
  auto started = PythonHttpServer::Start(repo, "/timestamp.json");
  ASSERT_TRUE(started) << started.error().message();
  // Only a reference: the server belongs to started, which must stay in scope while the clients
  // fetch.
  const PythonHttpServer& server = **started;
  auto root = ReadFile(repo + "/1.root.json");
  ASSERT_TRUE(root);

  // The current client: rotation to root 2, consistent snapshot names, a
  // delegated target.
  auto opts = std::make_shared<Options>();
  // The trust anchor is the first root, although the repository already has a second.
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
  // The cache keeps a subdirectory per repository, named from its URL. Matching 2.root.json byte
  // for byte shows that the rotated root was stored, not the one passed in.
  auto cached_root = ReadFile(dir.File("cache") + "/" + URLToPath(server.url()) + "/root.json");
  ASSERT_TRUE(cached_root);
  EXPECT_EQ(*cached_root, *ReadFile(repo + "/2.root.json"));

  // The legacy client, by usage.
  internal::ResetForTests();
  // Gives the legacy client a directory of its own, so it cannot pick up metadata that the first
  // client cached.
  ScopedEnv tuf_root("TUF_ROOT", dir.File("legacy"));
  ScopedEnv no_cache("BRAMWICK_NO_CACHE", std::nullopt);
  // Starts from root 1 again, so the version 2 expected below has to come from this client's own
  // update.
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
  // An expired key is still returned by a lookup by usage, so callers have to look at Status
  // themselves.
  EXPECT_EQ((*ctfe)[0].Status, StatusKind::kExpired);
  auto status = GetRootStatus(Context::Background());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->Metadata.at("root.json").Version, 2);
  // The count is exact, so adding a top-level target to the generated repository means changing
  // it.
  EXPECT_EQ(status->Targets.size(), 3u);
  // Clears what Initialize set up, so that later tests in the same process do not start from this
  // repository.
  internal::ResetForTests();
}

}  // namespace
}  // namespace varnel::tuf

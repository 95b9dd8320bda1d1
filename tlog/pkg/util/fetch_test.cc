/*
 * Checks FileOrURLReadCloser, which yields a reader over either the bytes passed in or the body
 * fetched from a URL. One test passes an empty URL and gets the content back; the other starts a
 * local server whose routes must be registered before Start, then follows a redirect, a 404 and
 * URLs that have to be refused.
 */
#include "tlog/pkg/util/fetch.h"

#include <gtest/gtest.h>

#include "testing/test_server.h"

namespace varnel::util {
namespace {

std::string ReadAllOrDie(Reader& r) { return *ReadAll(r); }

TEST(FileOrURLReadCloserTest, ContentWithoutUrl) {
  auto r = FileOrURLReadCloser(Context::Background(), "", "the bytes");
  ASSERT_TRUE(r);
  EXPECT_EQ(ReadAllOrDie(**r), "the bytes");
}

TEST(FileOrURLReadCloserTest, FetchesOverHttp) {
  TestServer server;
  server.routes().Get("/artifact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fetched", "application/octet-stream");
  });
  server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/artifact");
  });
  server.routes().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  ASSERT_TRUE(server.Start());

  // Both a URL and content are given here. Reading "fetched" rather than "ignored" shows that the
  // URL wins and that the redirect from /moved to /artifact was followed.
  auto r = FileOrURLReadCloser(Context::Background(), server.url() + "/moved", "ignored");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadAllOrDie(**r), "fetched");

  std::string missing = server.url() + "/missing";
  auto not_found = FileOrURLReadCloser(Context::Background(), missing, "");
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(),
            "error received while fetching artifact '" + missing + "': 404 Not Found");

  // Only http and https, also across redirects.
  EXPECT_FALSE(FileOrURLReadCloser(Context::Background(), server.url() + "/elsewhere", ""));
  EXPECT_FALSE(FileOrURLReadCloser(Context::Background(), "file:///etc/passwd", ""));
}

}  // namespace
}  // namespace varnel::util

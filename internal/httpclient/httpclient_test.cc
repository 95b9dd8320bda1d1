#include "internal/httpclient/httpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "internal/base/format.h"
#include "internal/httpclient/header_wipe_hook.h"
#include "testing/failing_reader.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = HttpTransportError::Kind;
using std::chrono::milliseconds;

std::optional<Kind> KindOf(const Result<HttpResponse>& r) {
  if (r) return std::nullopt;
  const auto* d = r.error().As<HttpTransportError>();
  if (d == nullptr) return std::nullopt;
  return d->kind;
}

std::string HeaderOf(const RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

HttpClientOptions TrustingPem(const std::string& ca_pem) {
  HttpClientOptions o;
  o.ca_pem = ca_pem;
  return o;
}

HttpRequest Request(std::string method, std::string url, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

TestServerTls ServingWith(const std::string& chain_pem, const std::string& key_pem) {
  TestServerTls tls;
  tls.cert_chain_pem = chain_pem;
  tls.key_pem = key_pem;
  return tls;
}

TEST(HttpClientTest, GetAndPostRoundTrip) {
  TestServer server;
  server.routes().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("X-Mine"));
    res.set_content("hi " + req.get_param_value("name"), "text/plain");
  });
  server.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body, req.get_header_value("Content-Type"));
  });
  ASSERT_TRUE(server.Start());

  HttpClientOptions options;
  options.user_agent = "varnel-test/1";
  options.extra_headers = {{"X-Extra", "e"}};
  HttpClient client(options);
  const Context ctx = Context::Background();

  auto got = client.Get(ctx, server.url() + "/hello?name=" + EscapeQueryComponent("a b&c"),
                        {{"X-Mine", "v1"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hi a b&c");
  EXPECT_EQ(got->Header("x-echo"), "v1");
  EXPECT_EQ(got->Header("content-type"), "text/plain");
  EXPECT_EQ(got->Header("X-Absent"), std::nullopt);
  EXPECT_EQ(got->url, server.url() + "/hello?name=a%20b%26c");

  HttpRequest post;
  post.method = "POST";
  post.url = server.url() + "/echo";
  post.headers = {{"Content-Type", "application/json"}};
  post.body = std::string(200000, 'x');  // large enough for curl to consider "Expect"
  auto posted = client.Do(ctx, post);
  ASSERT_TRUE(posted) << posted.error().message();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, post.body);
  EXPECT_EQ(posted->Header("Content-Type"), "application/json");

  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "GET");
  EXPECT_EQ(HeaderOf(recorded[0], "User-Agent"), "varnel-test/1");
  EXPECT_EQ(HeaderOf(recorded[0], "X-Extra"), "e");
  EXPECT_EQ(recorded[1].method, "POST");
  EXPECT_EQ(HeaderOf(recorded[1], "Expect"), "");
}

TEST(HttpClientTest, OtherMethodsAndStatuses) {
  TestServer server;
  server.routes().Put("/p", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("put:" + req.body, "text/plain");
  });
  server.routes().Delete("/p",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  ASSERT_TRUE(server.Start());
  HttpClient client;
  const Context ctx = Context::Background();

  auto put = client.Do(ctx, Request("PUT", server.url() + "/p", "b"));
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->body, "put:b");
  // Any status is a successful transfer.
  auto del = client.Do(ctx, Request("DELETE", server.url() + "/p"));
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_EQ(del->status, 404);
}

// A body that starts, then stalls for five seconds.
void ServeStallingBody(TestServer& server) {
  server.routes().Get("/slow", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [&server](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         sink.write("first part", 10);
                                         return true;
                                       }
                                       server.Pause(milliseconds(5000));
                                       sink.done();
                                       return true;
                                     });
  });
}

TEST(HttpClientTest, DeadlineAbortsTransferInProgress) {
  TestServer server;
  ServeStallingBody(server);
  ASSERT_TRUE(server.Start());
  HttpClient client;

  const auto start = Clock::now();
  const Context ctx = Context::Background().WithTimeout(milliseconds(300));
  auto r = client.Get(ctx, server.url() + "/slow");
  const auto elapsed = Clock::now() - start;

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDeadlineExceeded())) << r.error().message();
  EXPECT_EQ(KindOf(r), Kind::kTimeout);
  EXPECT_EQ(r.error().message(),
            fmt::format("Get \"{}/slow\": context deadline exceeded", server.url()));
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(1500));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClientTest, CancelFromAnotherThreadAbortsTransfer) {
  TestServer server;
  ServeStallingBody(server);
  ASSERT_TRUE(server.Start());
  HttpClient client;

  const Context ctx = Context::Background().WithCancel();
  const auto start = Clock::now();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(milliseconds(200));
    ctx.Cancel();
  });
  auto r = client.Get(ctx, server.url() + "/slow");
  const auto elapsed = Clock::now() - start;
  canceller.join();

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled())) << r.error().message();
  EXPECT_EQ(KindOf(r), Kind::kCanceled);
  EXPECT_LT(elapsed, milliseconds(1500));
}

TEST(HttpClientTest, DoneContextSendsNothing) {
  TestServer server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response&) {});
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  auto r = HttpClient().Get(ctx, server.url() + "/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClientTest, RefusesHeadersWithControlCharacters) {
  TestServer server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response&) {});
  ASSERT_TRUE(server.Start());
  const std::string url = server.url() + "/";

  struct Case {
    std::string name;
    HttpHeaders request_headers;
    HttpHeaders extra_headers;
    std::string user_agent;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"value with CR LF",
       {{"X-A", "v\r\nX-Injected: 1"}},
       {},
       "",
       "invalid header field value for \"X-A\""},
      {"value with LF", {{"X-A", "v\nw"}}, {}, "", "invalid header field value for \"X-A\""},
      {"value with NUL",
       {{"X-A", std::string("v\0w", 3)}},
       {},
       "",
       "invalid header field value for \"X-A\""},
      {"name with CR LF",
       {{"X-A\r\nX-B", "v"}},
       {},
       "",
       "invalid header field name \"X-A\\r\\nX-B\""},
      {"name with space", {{"X A", "v"}}, {}, "", "invalid header field name \"X A\""},
      {"empty name", {{"", "v"}}, {}, "", "invalid header field name \"\""},
      {"client extra header",
       {},
       {{"Authorization", "Bearer t\r\n"}},
       "",
       "invalid header field value for \"Authorization\""},
      {"user agent", {}, {}, "ua\r\nX: y", "invalid header field value for \"User-Agent\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;
    options.extra_headers = c.extra_headers;
    options.user_agent = c.user_agent;
    auto r = HttpClient(options).Get(Context::Background(), url, c.request_headers);
    ASSERT_FALSE(r);
    EXPECT_EQ(KindOf(r), Kind::kInvalidHeader);
    EXPECT_EQ(r.error().message(), fmt::format("Get \"{}\": {}", url, c.want));
    // Credentials in header values never reach messages.
    EXPECT_THAT(r.error().message(), ::testing::Not(HasSubstr("Bearer")));
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClientTest, RedirectsStayOnHttp) {
  TestServer server;
  server.routes().Get("/start", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url() + "/final");
  });
  server.routes().Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("arrived", "text/plain");
  });
  server.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server.routes().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/x");
  });
  server.routes().Get(
      R"(/loop/(\d+))", [&server](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(server.url() + "/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
      });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();

  auto ok = HttpClient().Get(ctx, server.url() + "/start");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->body, "arrived");
  EXPECT_EQ(ok->url, server.url() + "/final");

  for (const auto& [path, scheme] : {std::pair{"/to-file", "file"}, {"/to-ftp", "ftp"}}) {
    auto r = HttpClient().Get(ctx, server.url() + path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(KindOf(r), Kind::kUnsupportedScheme) << r.error().message();
    EXPECT_THAT(r.error().message(),
                HasSubstr(fmt::format("unsupported protocol scheme \"{}\"", scheme)));
    // Named after the request that was refused, not the one that redirected.
    EXPECT_THAT(r.error().message(), StartsWith(fmt::format("Get \"{}:", scheme)));
  }
  auto direct = HttpClient().Get(ctx, "file:///etc/passwd");
  ASSERT_FALSE(direct);
  EXPECT_EQ(KindOf(direct), Kind::kUnsupportedScheme);
  EXPECT_EQ(direct.error().message(),
            "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");

  HttpClientOptions limited;
  limited.max_redirects = 3;
  const size_t before = server.request_count();
  auto loop = HttpClient(limited).Get(ctx, server.url() + "/loop/0");
  ASSERT_FALSE(loop);
  EXPECT_EQ(KindOf(loop), Kind::kRedirectLimit);
  EXPECT_THAT(loop.error().message(), HasSubstr("stopped after 3 redirects"));
  EXPECT_EQ(server.request_count() - before, 4u);

  HttpClientOptions no_follow;
  no_follow.follow_redirects = false;
  auto raw = HttpClient(no_follow).Get(ctx, server.url() + "/start");
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->status, 302);
  EXPECT_EQ(raw->Header("Location"), server.url() + "/final");
}

TEST(HttpClientTest, CredentialsStayWithTheirHost) {
  TestServer other;
  other.routes().Get("/blob", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("blob", "text/plain");
  });
  ASSERT_TRUE(other.Start());
  TestServer server;
  server.routes().Get("/v2/blob", [&other](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/blob", 307);
  });
  ASSERT_TRUE(server.Start());

  auto r = HttpClient().Get(Context::Background(), server.url() + "/v2/blob",
                            {{"Authorization", "Bearer secret"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "blob");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(HeaderOf(server.requests()[0], "Authorization"), "Bearer secret");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(HeaderOf(other.requests()[0], "Authorization"), "");
}

TEST(HttpClientTest, RefusesUrlsThatAreNotPlainHttp) {
  TestServer server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response&) {});
  ASSERT_TRUE(server.Start());
  struct Case {
    std::string url;
    std::optional<Kind> kind;
  };
  const std::vector<Case> cases = {
      {server.host_port() + "/", Kind::kUnsupportedScheme},  // curl would guess http
      {"", Kind::kUnsupportedScheme},
      {"gopher://127.0.0.1/", Kind::kUnsupportedScheme},
      {server.url() + "/\r\nX-Injected: 1", Kind::kOther},
      {server.url() + "/ x", Kind::kOther},
  };
  for (const auto& c : cases) {
    auto r = HttpClient().Get(Context::Background(), c.url);
    ASSERT_FALSE(r) << Quote(c.url);
    EXPECT_EQ(KindOf(r), c.kind) << r.error().message();
  }
  EXPECT_EQ(HttpClient().Get(Context::Background(), "").error().message(),
            "Get \"\": unsupported protocol scheme \"\"");
  auto bad_method =
      HttpClient().Do(Context::Background(), Request("GET /x HTTP/1.1\r\n", server.url()));
  ASSERT_FALSE(bad_method);
  EXPECT_THAT(bad_method.error().message(), HasSubstr("invalid method"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClientTest, LoopbackNeverGoesThroughAProxy) {
  TestServer server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  // Nothing listens on port 1: a request sent through the proxy would fail.
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:1");
  ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:1");
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  // The loopback address however it is written.
  for (const std::string host : {"127.0.0.1", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "127.1",
                                 "2130706433", "localhost"}) {
    SCOPED_TRACE(host);
    auto r = HttpClient().Get(Context::Background(),
                              fmt::format("http://{}:{}/", host, server.port()));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "direct");
  }

  // A request marked no_proxy goes direct even to a host the proxy
  // settings send through the proxy: here the same server under a name
  // that curl itself resolves to loopback, which the address check never
  // resolves.
  HttpRequest request = Request("GET", fmt::format("http://varnel-test.localhost:{}/", server.port()));
  const size_t before = server.request_count();
  auto proxied = HttpClient().Do(Context::Background(), request);
  ASSERT_FALSE(proxied);
  EXPECT_EQ(KindOf(proxied), Kind::kConnect) << proxied.error().message();
  EXPECT_EQ(server.request_count(), before);
  request.no_proxy = true;
  auto direct = HttpClient().Do(Context::Background(), request);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->body, "direct");
}

TEST(HttpClientTest, LoopbackAndLinkLocalByAddress) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.1", true},        // short IPv4 forms name the same address
      {"0x7f.1", true},
      {"2130706433", true},
      {"169.254.169.254", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"[::ffff:127.0.0.1]", true},
      {"[::FFFF:7F00:1]", true},
      {"::ffff:169.254.1.1", true},
      {"fe80::1", true},
      {"[fe80::1%25eth0]", true},
      {"febf::1", true},
      {"localhost", true},
      {"LOCALHOST", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"169.253.0.1", false},
      {"10.0.0.1", false},
      {"::2", false},
      {"::127.0.0.1", false},  // IPv4-compatible, not mapped: not loopback
      {"::ffff:10.0.0.1", false},
      {"fec0::1", false},
      {"2001:db8::1", false},
      {"localhost.example", false},
      {"127.0.0.1.example", false},
      {"example.com", false},
      {"", false},
      {"[]", false},
      {"[127.0.0.1]", false},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(IsLoopbackOrLinkLocal(host), want) << host;
}

// Records the header lines the client wipes: whether each was all zeros
// when looked at, and its length.
struct WipedLines {
  std::mutex mu;
  std::vector<std::pair<size_t, bool>> lines;
};
WipedLines& Wiped() {
  static WipedLines w;
  return w;
}

TEST(HttpClientTest, HeaderLinesHoldingTokensAreWipedAfterUse) {
  TestServer server;
  std::string seen;
  server.routes().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("Authorization");
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  Wiped().lines.clear();
  SetWipedHeaderLineObserver([](const char* line, size_t length) {
    const bool zeroed = std::all_of(line, line + length, [](char c) { return c == '\0'; });
    std::lock_guard lock(Wiped().mu);
    Wiped().lines.emplace_back(length, zeroed);
  });
  const std::string token = "Bearer s3cr3t-t0k3n";
  auto r = HttpClient().Get(Context::Background(), server.url() + "/", {{"Authorization", token}});
  SetWipedHeaderLineObserver(nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seen, token);  // the line did reach the wire

  std::lock_guard lock(Wiped().mu);
  const size_t token_line = std::string("Authorization: " + token).size();
  bool found = false;
  for (const auto& [length, zeroed] : Wiped().lines) {
    EXPECT_TRUE(zeroed) << "a header line of " << length << " bytes was left in memory";
    found = found || length == token_line;
  }
  EXPECT_TRUE(found) << "the Authorization line was never wiped";
}

TEST(HttpClientTest, ClientTimeout) {
  TestServer server;
  ServeStallingBody(server);
  ASSERT_TRUE(server.Start());
  HttpClientOptions options;
  options.timeout = milliseconds(200);
  const auto start = Clock::now();
  auto r = HttpClient(options).Get(Context::Background(), server.url() + "/slow");
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r), Kind::kTimeout) << r.error().message();
  EXPECT_FALSE(r.error().Is(ErrDeadlineExceeded()));
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
}

TEST(HttpClientTest, BodySizeLimit) {
  TestServer server;
  server.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(10000, 'b'), "text/plain");
  });
  server.routes().Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      std::string chunk(4000, 'c');
      for (int i = 0; i < 3; ++i) sink.write(chunk.data(), chunk.size());
      sink.done();
      return true;
    });
  });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();

  HttpClientOptions options;
  options.max_body_bytes = 10000;
  auto exact = HttpClient(options).Get(ctx, server.url() + "/big");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->body.size(), 10000u);

  options.max_body_bytes = 9999;
  for (const char* path : {"/big", "/big-chunked"}) {
    auto r = HttpClient(options).Get(ctx, server.url() + path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(KindOf(r), Kind::kBodyTooLarge) << r.error().message();
    EXPECT_THAT(r.error().message(), HasSubstr("response body larger than 9999 bytes"));
  }
}

TEST(HttpClientTest, ConnectionRefused) {
  // A port that was just free: nothing listens there.
  int port;
  {
    TestServer probe;
    ASSERT_TRUE(probe.Start());
    port = probe.port();
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/x", port);
  auto r = HttpClient().Get(Context::Background(), url);
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r), Kind::kConnect);
  EXPECT_THAT(r.error().message(), StartsWith(fmt::format("Get \"{}\": ", url)));
}

TEST(HttpClientTest, RedactsPasswordsInMessages) {
  auto r = HttpClient().Get(Context::Background(), "ftp://user:hunter2@127.0.0.1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Get \"ftp://user:xxxxx@127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

TEST(HttpClientTest, RetryPolicyDecidesAttempts) {
  TestServer server;
  std::atomic<int> hits{0};
  server.routes().Get("/flaky", [&hits](const httplib::Request&, httplib::Response& res) {
    res.status = ++hits < 3 ? 503 : 200;
  });
  ASSERT_TRUE(server.Start());

  std::vector<int> seen;
  HttpClientOptions options;
  options.retry = [&seen](int attempt,
                          const Result<HttpResponse>& outcome) -> std::optional<milliseconds> {
    seen.push_back(attempt);
    if (outcome && outcome->status == 503) return milliseconds(10);
    return std::nullopt;
  };
  auto r = HttpClient(options).Get(Context::Background(), server.url() + "/flaky");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(server.request_count(), 3u);

  // The wait between attempts ends with the context.
  hits = -1000;
  options.retry = [](int, const Result<HttpResponse>&) -> std::optional<milliseconds> {
    return milliseconds(5000);
  };
  const auto start = Clock::now();
  auto stopped = HttpClient(options).Get(Context::Background().WithTimeout(milliseconds(200)),
                                         server.url() + "/flaky");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrDeadlineExceeded())) << stopped.error().message();
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
}

class HttpClientTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki) << pki.error().message();
    pki_ = std::move(*pki);
    auto leaf = pki_.IssueLoopbackServer();
    ASSERT_TRUE(leaf) << leaf.error().message();
    server_leaf_ = std::move(*leaf);
  }

  TestServerTls ServerTls() const {
    return ServingWith(pki_.ChainPem(server_leaf_), server_leaf_.key_pem);
  }

  TestPki pki_;
  TestCertificate server_leaf_;
};

TEST_F(HttpClientTlsTest, TrustDecidesTheHandshake) {
  TestServer server(ServerTls());
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();
  const std::string url = server.url() + "/";

  auto untrusted = HttpClient().Get(ctx, url);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(KindOf(untrusted), Kind::kUntrustedCertificate) << untrusted.error().message();

  auto other_pki = TestPki::Create();
  ASSERT_TRUE(other_pki);
  auto wrong_ca = HttpClient(TrustingPem(other_pki->root().cert_pem)).Get(ctx, url);
  ASSERT_FALSE(wrong_ca);
  EXPECT_EQ(KindOf(wrong_ca), Kind::kUntrustedCertificate) << wrong_ca.error().message();

  auto trusted = HttpClient(TrustingPem(pki_.root().cert_pem)).Get(ctx, url);
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "secure");

  TempDir dir;
  HttpClientOptions file_options;
  file_options.ca_file = dir.Write("ca.pem", pki_.root().cert_pem);
  auto from_file = HttpClient(file_options).Get(ctx, url);
  ASSERT_TRUE(from_file) << from_file.error().message();

  HttpClientOptions insecure_options;
  insecure_options.insecure = true;
  auto insecure = HttpClient(insecure_options).Get(ctx, url);
  ASSERT_TRUE(insecure) << insecure.error().message();
}

TEST_F(HttpClientTlsTest, HostNameMustMatch) {
  CertificateTemplate other_name;
  other_name.common_name = "elsewhere.example";
  other_name.dns_names = {"elsewhere.example"};
  other_name.extended_key_usages = {"serverAuth"};
  auto leaf = pki_.IssueLeaf(other_name);
  ASSERT_TRUE(leaf);
  TestServer server(ServingWith(pki_.ChainPem(*leaf), leaf->key_pem));
  server.routes().Get("/", [](const httplib::Request&, httplib::Response&) {});
  ASSERT_TRUE(server.Start());

  auto r =
      HttpClient(TrustingPem(pki_.root().cert_pem)).Get(Context::Background(), server.url() + "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r), Kind::kUntrustedCertificate) << r.error().message();
}

TEST_F(HttpClientTlsTest, PresentsClientCertificate) {
  CertificateTemplate client_tmpl;
  client_tmpl.common_name = "varnel client";
  client_tmpl.extended_key_usages = {"clientAuth"};
  auto client_cert = pki_.IssueLeaf(client_tmpl);
  ASSERT_TRUE(client_cert);

  TestServerTls tls = ServerTls();
  tls.client_ca_pem = pki_.root().cert_pem + pki_.intermediate().cert_pem;
  tls.require_client_cert = true;
  TestServer server(tls);
  server.routes().Get("/", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(PeerCertificatePem(req).empty() ? "anonymous" : "known", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();
  const std::string url = server.url() + "/";

  auto anonymous = HttpClient(TrustingPem(pki_.root().cert_pem)).Get(ctx, url);
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(server.request_count(), 0u);

  // From files and from memory; HTTP/1.1 only changes nothing here.
  TempDir dir;
  HttpClientOptions from_files;
  from_files.ca_pem = pki_.root().cert_pem;
  from_files.client_cert_file = dir.Write("client.pem", client_cert->cert_pem);
  from_files.client_key_file = dir.Write("client.key", client_cert->key_pem);
  HttpClientOptions from_memory;
  from_memory.ca_pem = pki_.root().cert_pem;
  from_memory.client_cert_pem = client_cert->cert_pem;
  from_memory.client_key_pem = client_cert->key_pem;
  from_memory.http1_only = true;
  HttpClientOptions memory_wins = from_memory;
  memory_wins.client_cert_file = dir.Write("other.pem", "not a certificate");
  memory_wins.client_key_file = dir.Write("other.key", "not a key");
  for (const auto& [name, options] :
       {std::pair{"files", from_files}, {"memory", from_memory}, {"memory wins", memory_wins}}) {
    SCOPED_TRACE(name);
    const size_t before = server.request_count();
    auto r = HttpClient(options).Get(ctx, url);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "known");
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), before + 1);
    EXPECT_EQ(recorded.back().client_cert_pem, client_cert->cert_pem);
  }

  // A key that does not belong to the certificate fails the handshake.
  CertificateTemplate other_tmpl = client_tmpl;
  auto other = pki_.IssueLeaf(other_tmpl);
  ASSERT_TRUE(other);
  HttpClientOptions mismatched = from_memory;
  mismatched.client_key_pem = other->key_pem;
  auto bad = HttpClient(mismatched).Get(ctx, url);
  ASSERT_FALSE(bad);
  EXPECT_EQ(KindOf(bad), Kind::kTls) << bad.error().message();
}

// Accepts one connection on 127.0.0.1 and keeps the request head exactly as
// it arrived, for what cpp-httplib's parser would hide (empty header values).
class RawHeadCapture {
 public:
  explicit RawHeadCapture(std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
      : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head_.append(buf, static_cast<size_t>(n));
      }
      (void)!write(conn, reply_.data(), reply_.size());
      close(conn);
    });
  }
  ~RawHeadCapture() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/raw", port_); }
  // Call after the request has completed.
  const std::string& head() {
    thread_.join();
    return head_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string reply_;
  std::thread thread_;
  std::string head_;
};

TEST(HttpClientTest, WireHeadIsAsAsked) {
  RawHeadCapture capture;
  HttpClientOptions options;
  options.keep_alive = false;
  options.user_agent = "ua/1";
  auto r = HttpClient(options).Get(Context::Background(), capture.url(), {{"X-Empty", ""}});
  ASSERT_TRUE(r) << r.error().message();
  const std::string& head = capture.head();
  EXPECT_THAT(head, StartsWith("GET /raw HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nX-Empty:\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: ua/1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(head, ::testing::Not(HasSubstr("Accept")));
}

TEST(HttpClientTest, ReasonPhraseComesFromTheStatusLine) {
  struct Case {
    std::string name, status_lines, reason, status_line;
  };
  const std::vector<Case> cases = {
      {"standard", "HTTP/1.1 503 Service Unavailable\r\n", "Service Unavailable",
       "503 Service Unavailable"},
      {"server's own", "HTTP/1.1 200 All Fine  \r\n", "All Fine", "200 All Fine"},
      {"none", "HTTP/1.1 204\r\n", "", "204"},
      {"empty", "HTTP/1.0 404 \r\n", "", "404"},
      {"last answer counts", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Made It\r\n",
       "Made It", "201 Made It"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHeadCapture server(c.status_lines + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    auto r = HttpClient().Get(Context::Background(), server.url());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->reason, c.reason);
    EXPECT_EQ(r->StatusLine(), c.status_line);
  }
}

TEST(StatusTextTest, StandardPhrases) {
  EXPECT_EQ(StatusText(200), "OK");
  EXPECT_EQ(StatusText(429), "Too Many Requests");
  EXPECT_EQ(StatusText(503), "Service Unavailable");
  EXPECT_EQ(StatusText(599), "");
  EXPECT_EQ(StatusText(0), "");
}

TEST(HttpClientTest, BodyGoesOutWithoutInventedHeaders) {
  RawHeadCapture capture;
  auto r = HttpClient().Do(Context::Background(), Request("POST", capture.url(), "{}"));
  ASSERT_TRUE(r) << r.error().message();
  const std::string& head = capture.head();
  EXPECT_THAT(head, StartsWith("POST /raw HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Length: 2\r\n"));
  EXPECT_THAT(head, ::testing::Not(HasSubstr("Content-Type")));
  EXPECT_THAT(head, ::testing::Not(HasSubstr("Expect")));
}

TEST(HttpClientTest, KeepAliveOffClosesConnections) {
  TestServer server;
  server.routes().Get("/", [](const httplib::Request&, httplib::Response&) {});
  ASSERT_TRUE(server.Start());
  HttpClientOptions options;
  options.keep_alive = false;
  HttpClient client(options);
  auto r = client.Get(Context::Background(), server.url() + "/");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(HeaderOf(server.requests()[0], "Connection"), "close");
}

TEST(EscapeTest, PercentEncodesAllButUnreserved) {
  struct Case {
    std::string in, path, query;
  };
  const std::vector<Case> cases = {
      {"abcXYZ019-._~", "abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b", "a%20b", "a%20b"},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"k=v&x+y", "k%3Dv%26x%2By", "k%3Dv%26x%2By"},
      {"sha256:ab", "sha256%3Aab", "sha256%3Aab"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
      // Dot segments would be resolved away on the way out.
      {".", "%2E", "."},
      {"..", "%2E%2E", ".."},
      {"...", "...", "..."},
      {"./..", ".%2F..", ".%2F.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapePathSegment(c.in), c.path) << c.in;
    EXPECT_EQ(EscapeQueryComponent(c.in), c.query) << c.in;
  }
}

TEST(EscapeTest, FormComponentWritesSpacesAsPlus) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b", "a+b"},         {"  ", "++"},       {"a+b", "a%2Bb"},
      {"a +b", "a+%2Bb"},     {"k=v&x", "k%3Dv%26x"}, {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"\xc3\xa9 x", "%C3%A9+x"}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapeFormComponent(in), want) << in;
}

TEST(ValidateHeaderTest, AcceptsTokensAndPlainValues) {
  EXPECT_TRUE(ValidateHeader("Content-Type", "application/json; charset=utf-8"));
  EXPECT_TRUE(ValidateHeader("X-Empty", ""));
  EXPECT_TRUE(ValidateHeader("X-Tab", "a\tb"));
  EXPECT_FALSE(ValidateHeader("X:Colon", "v"));
  EXPECT_FALSE(ValidateHeader("X-A", "v\r"));
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Where a redirect may take a request's credentials and body: a table of
// redirects to the same origin and to another one (another port).
TEST(HttpClientRedirectTest, CredentialsAndBodiesStayWithTheirOrigin) {
  TestServer other;
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  other.routes().Get("/landing", echo);
  other.routes().Post("/landing", echo);
  ASSERT_TRUE(other.Start());
  TestServer server;
  server.routes().Get("/landing", echo);
  server.routes().Post("/landing", echo);
  auto redirect = [&](const std::string& target) {
    return [target](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(target, std::stoi(req.get_param_value("status")));
    };
  };
  server.routes().Get("/away", redirect(other.url() + "/landing"));
  server.routes().Post("/away", redirect(other.url() + "/landing"));
  server.routes().Get("/home", redirect("/landing"));
  server.routes().Post("/home", redirect("/landing"));
  ASSERT_TRUE(server.Start());

  struct Case {
    const char* name;
    const char* method;
    const char* path;  // "/away" or "/home"
    int status;
    const char* body;
    // What arrives at the landing (empty: the redirect is refused).
    const char* landed;
    bool credentials_arrive;
  };
  const Case cases[] = {
      {"GET 302 to another port", "GET", "/away", 302, "", "GET ", false},
      {"GET 307 to another port", "GET", "/away", 307, "", "GET ", false},
      {"GET 307 at home", "GET", "/home", 307, "", "GET ", true},
      {"POST 303 to another port becomes GET", "POST", "/away", 303, "payload", "GET ", false},
      {"POST 307 body at home", "POST", "/home", 307, "payload", "POST payload", true},
      {"POST 308 body at home", "POST", "/home", 308, "payload", "POST payload", true},
      {"POST 307 body to another port", "POST", "/away", 307, "payload", "", false},
      {"POST 308 body to another port", "POST", "/away", 308, "payload", "", false},
  };
  HttpClientOptions options;
  options.extra_headers = {{"X-Registry-Token", "extra-secret"}};
  options.credential_headers = {"x-registry-token"};
  const HttpClient client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t other_before = other.request_count();
    const size_t server_before = server.request_count();
    HttpRequest request =
        Request(c.method, fmt::format("{}{}?status={}", server.url(), c.path, c.status), c.body);
    request.headers = {{"Authorization", "Bearer secret"},
                       {"PRIVATE-TOKEN", "gitlab-secret"},
                       {"Cookie", "session=1"},
                       {"X-Trace", "kept"}};
    request.credential_headers = {"Private-Token"};
    auto r = client.Do(Context::Background(), request);
    TestServer& landing = std::string(c.path) == "/away" ? other : server;
    const size_t landed = std::string(c.path) == "/away"
                              ? other.request_count() - other_before
                              : server.request_count() - server_before - 1;
    if (std::string(c.landed).empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(KindOf(r), Kind::kRedirectRefused) << r.error().message();
      EXPECT_EQ(landed, 0u);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, c.landed);
    ASSERT_EQ(landed, 1u);
    const RecordedRequest last = landing.requests().back();
    EXPECT_EQ(HeaderOf(last, "X-Trace"), "kept");
    for (const char* name : {"Authorization", "PRIVATE-TOKEN", "Cookie", "X-Registry-Token"}) {
      EXPECT_EQ(HeaderOf(last, name).empty(), !c.credentials_arrive) << name;
    }
  }
}

TEST(HttpClientRedirectTest, NeverFromHttpsToHttp) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki) << pki.error().message();
  auto leaf = pki->IssueLoopbackServer();
  ASSERT_TRUE(leaf) << leaf.error().message();
  TestServer plain;
  plain.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("in the clear", "text/plain");
  });
  ASSERT_TRUE(plain.Start());
  TestServer tls(ServingWith(pki->ChainPem(*leaf), leaf->key_pem));
  tls.routes().Get("/down", [&plain](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url() + "/x");
  });
  ASSERT_TRUE(tls.Start());
  auto r = HttpClient(TrustingPem(pki->root().cert_pem))
               .Get(Context::Background(), tls.url() + "/down", {{"Authorization", "Bearer s"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r), Kind::kRedirectRefused) << r.error().message();
  EXPECT_EQ(plain.request_count(), 0u);
}

// A body far larger than anything the tool reads: the default cap stops
// it; error answers are read only up to their small cap.
TEST(HttpClientLimitTest, FiftyMebibyteAnswers) {
  constexpr size_t kHuge = 50u << 20;
  TestServer server;
  auto huge = [](int status) {
    return [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content_provider(kHuge, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 static const std::string block(1 << 16, 'x');
                                 const size_t n = std::min(length, block.size());
                                 (void)offset;
                                 return sink.write(block.data(), n);
                               });
    };
  };
  server.routes().Get("/ok", huge(200));
  server.routes().Get("/error", huge(503));
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(30));

  auto by_default = HttpClient().Get(ctx, server.url() + "/ok");
  ASSERT_FALSE(by_default);
  EXPECT_EQ(KindOf(by_default), Kind::kBodyTooLarge) << by_default.error().message();
  EXPECT_THAT(by_default.error().message(),
              HasSubstr(fmt::format("response body larger than {} bytes", kDefaultMaxBodyBytes)));

  // A HEAD answer announces the size without sending it.
  auto head = HttpClient().Do(ctx, Request("HEAD", server.url() + "/ok"));
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(kHuge));

  HttpRequest small = Request("GET", server.url() + "/ok");
  small.max_body_bytes = 4096;
  auto capped = HttpClient().Do(ctx, small);
  ASSERT_FALSE(capped);
  EXPECT_THAT(capped.error().message(), HasSubstr("response body larger than 4096 bytes"));

  HttpRequest unlimited = Request("GET", server.url() + "/ok");
  unlimited.max_body_bytes = 0;
  auto whole = HttpClient().Do(ctx, unlimited);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->body.size(), kHuge);

  auto error = HttpClient().Get(ctx, server.url() + "/error");
  ASSERT_TRUE(error) << error.error().message();
  EXPECT_EQ(error->status, 503);
  EXPECT_EQ(error->body.size(), kDefaultMaxErrorBodyBytes);
}

// A server that sends its headers and then nothing: the stall limit ends
// the transfer although neither the context nor a whole-request timeout
// would.
TEST(HttpClientLimitTest, StallAfterHeaders) {
  TestServer server;
  server.routes().Get("/stall", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&server](size_t, httplib::DataSink& sink) {
      server.Pause(milliseconds(10000));
      sink.done();
      return true;
    });
  });
  ASSERT_TRUE(server.Start());
  HttpClientOptions options;
  EXPECT_EQ(options.connect_timeout, milliseconds(30000));
  EXPECT_EQ(options.stall_timeout, milliseconds(60000));
  options.stall_timeout = milliseconds(300);
  const auto start = Clock::now();
  auto r = HttpClient(options).Get(Context::Background(), server.url() + "/stall");
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r), Kind::kTimeout) << r.error().message();
  EXPECT_THAT(r.error().message(), HasSubstr("no data for 300 ms"));
  EXPECT_GE(Clock::now() - start, milliseconds(300));
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
}

TEST(HttpClientLimitTest, ServerChosenWaitsAreClamped) {
  struct Case {
    int64_t seconds;
    milliseconds want;
  } cases[] = {
      {-5, milliseconds(0)},
      {0, milliseconds(0)},
      {2, milliseconds(2000)},
      {300, milliseconds(300000)},
      {301, milliseconds(300000)},
      {99999999999, milliseconds(300000)},
      {std::numeric_limits<int64_t>::max(), milliseconds(300000)},
  };
  for (const auto& c : cases) EXPECT_EQ(ClampServerWait(c.seconds), c.want) << c.seconds;

  // A wait between attempts cut short by the context returns the context's
  // own error, not a transport error.
  TestServer server;
  server.routes().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("Retry-After", "99999999999");
  });
  ASSERT_TRUE(server.Start());
  HttpClientOptions options;
  options.retry = [](int, const Result<HttpResponse>& r) -> std::optional<milliseconds> {
    return ClampServerWait(std::stoll(r->Header("Retry-After").value_or("0")));
  };
  auto r = HttpClient(options).Get(Context::Background().WithTimeout(milliseconds(200)),
                                   server.url() + "/busy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), ErrDeadlineExceeded().message());
  EXPECT_EQ(r.error().As<HttpTransportError>(), nullptr);
}

TEST(HttpClientTest, UrlsNeedAHostAndMessagesHideSecrets) {
  struct Case {
    std::string url;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"http://", Kind::kInvalidUrl},
      {"https:///api/v1/log", Kind::kInvalidUrl},
      {"http:log.example/x", Kind::kInvalidUrl},
      {"log.example", Kind::kUnsupportedScheme},
      {"", Kind::kUnsupportedScheme},
  };
  for (const auto& c : cases) {
    auto r = HttpClient().Get(Context::Background(), c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(KindOf(r), c.kind) << c.url << ": " << r.error().message();
  }
  auto hostless = HttpClient().Get(Context::Background(), "http:///x");
  EXPECT_EQ(hostless.error().message(), "Get \"http:///x\": no host in request URL");

  int port;
  {
    TestServer probe;
    ASSERT_TRUE(probe.Start());
    port = probe.port();
  }
  auto r = HttpClient().Get(
      Context::Background(),
      fmt::format("http://user:hunter2@127.0.0.1:{}/cb?code=abc&access_token=tok&state=s", port));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith(fmt::format("Get \"http://user:xxxxx@127.0.0.1:{}/cb?code=REDACTED&"
                                     "access_token=REDACTED&state=s\": ",
                                     port)));
}

TEST_F(HttpClientTlsTest, ServerNameOverrideChecksTheCertificateForThatName) {
  CertificateTemplate other_name;
  other_name.common_name = "registry.internal.example";
  other_name.dns_names = {"registry.internal.example"};
  other_name.extended_key_usages = {"serverAuth"};
  auto leaf = pki_.IssueLeaf(other_name);
  ASSERT_TRUE(leaf);
  TestServer server(ServingWith(pki_.ChainPem(*leaf), leaf->key_pem));
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("named", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();

  HttpClientOptions named = TrustingPem(pki_.root().cert_pem);
  named.tls_server_name = "registry.internal.example";
  auto r = HttpClient(named).Get(ctx, server.url() + "/");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "named");

  // Another name, or the right name under an untrusted root, still fails.
  named.tls_server_name = "elsewhere.example";
  EXPECT_EQ(KindOf(HttpClient(named).Get(ctx, server.url() + "/")), Kind::kUntrustedCertificate);
  auto other_pki = TestPki::Create();
  ASSERT_TRUE(other_pki);
  HttpClientOptions untrusted = TrustingPem(other_pki->root().cert_pem);
  untrusted.tls_server_name = "registry.internal.example";
  EXPECT_EQ(KindOf(HttpClient(untrusted).Get(ctx, server.url() + "/")),
            Kind::kUntrustedCertificate);
}

// Gives `total` bytes of a repeating pattern, a small piece at a time,
// without holding them.
class PatternReader : public Reader {
 public:
  explicit PatternReader(uint64_t total) : left_(total) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>({size, left_, 4096}));
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (offset_ + i) % 26);
    offset_ += n;
    left_ -= n;
    return n;
  }

 private:
  uint64_t left_;
  uint64_t offset_ = 0;
};

TEST(HttpClientStreamTest, StreamsBothWaysWithoutHoldingTheBody) {
  constexpr uint64_t kSize = 3u << 20;
  TestServer server;
  std::atomic<uint64_t> received{0};
  std::atomic<bool> pattern_ok{true};
  server.routes().Put("/up", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body.size();
    for (size_t i = 0; i < req.body.size(); ++i) {
      if (req.body[i] != static_cast<char>('a' + i % 26)) {
        pattern_ok = false;
        break;
      }
    }
    res.status = 201;
  });
  server.routes().Patch("/up", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body.size();
    res.status = 202;
  });
  server.routes().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kSize, 'z'), "application/octet-stream");
  });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();
  HttpClientOptions options;
  options.max_body_bytes = 1024;  // the sink's own limit is the request's
  HttpClient client(options);

  PatternReader reader(kSize);
  HttpRequest put = Request("PUT", server.url() + "/up");
  put.body_reader = &reader;
  put.body_size = kSize;
  auto up = client.Do(ctx, put);
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->status, 201);
  EXPECT_EQ(received.load(), kSize);
  EXPECT_TRUE(pattern_ok.load());

  PatternReader small(10);
  HttpRequest patch = Request("PATCH", server.url() + "/up");
  patch.body_reader = &small;
  patch.body_size = 10;
  auto patched = client.Do(ctx, patch);
  ASSERT_TRUE(patched) << patched.error().message();
  EXPECT_EQ(patched->status, 202);
  EXPECT_EQ(received.load(), 10u);

  uint64_t seen = 0;
  size_t largest_piece = 0;
  HttpRequest get = Request("GET", server.url() + "/down");
  get.max_body_bytes = 0;
  get.body_sink = [&](std::string_view piece) -> Status {
    seen += piece.size();
    largest_piece = std::max(largest_piece, piece.size());
    return {};
  };
  auto down = client.Do(ctx, get);
  ASSERT_TRUE(down) << down.error().message();
  EXPECT_EQ(seen, kSize);
  EXPECT_TRUE(down->body.empty());
  EXPECT_LT(largest_piece, kSize);

  // The request's cap still holds for a sink.
  get.max_body_bytes = kSize - 1;
  seen = 0;
  EXPECT_EQ(KindOf(client.Do(ctx, get)), Kind::kBodyTooLarge);
}

TEST(HttpClientStreamTest, ErrorsOfReaderAndSinkComeBackUnchanged) {
  TestServer server;
  server.routes().Put("/up",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  server.routes().Get("/down", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'z'), "application/octet-stream");
  });
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
  server.routes().Put("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/up");
  });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();
  HttpClientOptions options;
  std::atomic<int> attempts{0};
  options.retry = [&](int, const Result<HttpResponse>&) -> std::optional<milliseconds> {
    ++attempts;
    return milliseconds(1);
  };
  HttpClient client(options);

  FailingReader failing("disk on fire");
  HttpRequest put = Request("PUT", server.url() + "/up");
  put.body_reader = &failing;
  put.body_size = 5;
  auto r = client.Do(ctx, put);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk on fire");

  HttpRequest get = Request("GET", server.url() + "/down");
  get.body_sink = [](std::string_view) -> Status { return Fail(Error::New("sink full")); };
  auto g = client.Do(ctx, get);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "sink full");
  EXPECT_EQ(attempts.load(), 0);  // streamed requests are never retried

  // Error answers keep their body in the response, not in the sink.
  get.url = server.url() + "/missing";
  auto missing = client.Do(ctx, get);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such thing");

  PatternReader reader(5);
  put.url = server.url() + "/moved";
  put.body_reader = &reader;
  EXPECT_EQ(KindOf(client.Do(ctx, put)), Kind::kRedirectRefused);
}

TEST(HttpClientStreamTest, ReusesConnectionsAcrossRequestsAndThreads) {
  TestServer server;
  std::mutex mu;
  std::set<int> ports;
  server.routes().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    ports.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  const Context ctx = Context::Background();

  HttpClientOptions options;
  options.reuse_connections = true;
  HttpClient client(options);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Get(ctx, server.url() + "/"));
  EXPECT_EQ(ports.size(), 1u);

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  const HttpClient copy = client;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (copy.Get(ctx, server.url() + "/")) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  // The test server closes a connection after 5 requests, so 40 requests
  // on 4 threads need at least 8; far fewer than 40 shows the reuse.
  EXPECT_LE(ports.size(), 16u);

  ports.clear();
  HttpClient fresh;  // without the option every request connects anew
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fresh.Get(ctx, server.url() + "/"));
  EXPECT_EQ(ports.size(), 3u);
}

}  // namespace
}  // namespace varnel

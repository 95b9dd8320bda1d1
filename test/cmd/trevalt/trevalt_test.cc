#include "test/cmd/trevalt/trevalt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/io/file.h"
#include "testing/child_server.h"
#include "testing/temp_dir.h"
#include "testing/timestamped_line.h"
#include "testing/tool.h"

namespace trevalt {
namespace {

using varnel::ParseTimestampedLine;
using varnel::ReadFile;
using varnel::RunTool;
using varnel::TempDir;

// The real program, started through env(1) so that OIDC_FILE is set or
// unset for it alone; its standard error goes to a log file.
class Trevalt {
 public:
  // `oidc_file` nullopt: OIDC_FILE unset. Waits for the "listening on" line.
  Trevalt(std::optional<std::string> oidc_file, std::vector<std::string> args = {"--addr",
                                                                                 "127.0.0.1:0"}) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (oidc_file) {
      argv.push_back("OIDC_FILE=" + *oidc_file);
    } else {
      argv.insert(argv.end(), {"-u", "OIDC_FILE"});
    }
    argv.push_back(TREVALT_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = varnel::SpawnLogged(argv, dir_.File("log"));
    if (!pid) {
      start_error_ = pid.error().message();
      return;
    }
    pid_ = *pid;
    for (int i = 0; i < 400; ++i) {
      const std::string log = Log();
      if (const size_t at = log.find("listening on "); at != std::string::npos) {
        const size_t end = log.find('\n', at);
        const size_t colon = log.rfind(':', end);
        if (end != std::string::npos && colon > at) {
          address_ = log.substr(at + 13, colon - at - 13);
          port_ = std::stoi(log.substr(colon + 1, end - colon - 1));
          return;
        }
      }
      if (varnel::ChildExited(pid_)) {
        pid_ = -1;
        start_error_ = "trevalt exited at start: " + log;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    start_error_ = "trevalt did not start listening: " + Log();
  }
  ~Trevalt() { varnel::StopChild(pid_); }

  bool started() const { return start_error_.empty(); }
  const std::string& start_error() const { return start_error_; }
  int port() const { return port_; }
  const std::string& address() const { return address_; }  // as logged, without the port
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string Log() const {
    auto text = ReadFile(dir_.File("log"));
    return text ? *text : std::string();
  }
  // The log's lines after the "listening on" one.
  std::vector<std::string> RequestLogLines() const {
    std::vector<std::string> lines;
    const std::string log = Log();
    size_t at = log.find('\n') + 1;
    while (at < log.size()) {
      const size_t end = log.find('\n', at);
      lines.push_back(log.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string address_;
  std::string start_error_;
};

struct Reply {
  int status = 0;  // 0: no complete reply
  std::string content_type;
  std::string body;  // with --head: the response headers
  std::string curl_error;
};

// curl as a client would run it, straight to loopback.
Reply Curl(const std::string& url, const std::vector<std::string>& extra = {}) {
  TempDir dir;
  std::vector<std::string> args = {"--noproxy", "*",  "-sS",        "--max-time", "20",
                                   "-o",        dir.File("body"), "-w", "%{http_code}\n%{content_type}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  const auto run = RunTool("curl", args);
  Reply reply;
  reply.curl_error = run.err;
  const size_t nl = run.out.find('\n');
  // A reply that did not complete (time-out, cut connection) has status 0.
  if (!run.ok || nl == std::string::npos) return reply;
  reply.status = std::stoi(run.out.substr(0, nl));
  reply.content_type = run.out.substr(nl + 1);
  auto body = ReadFile(dir.File("body"));
  reply.body = body ? *body : std::string();
  return reply;
}

constexpr std::string_view kToken =
    "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJodHRwczovL2lzc3Vlci5leGFtcGxlIn0.c2lnbmF0dXJl";

TEST(TrevaltTest, EveryMethodAndPathGetsTheFileBytes) {
  TempDir dir;
  const std::string token_file = dir.Write("token", kToken);
  // Bodies that the server reads and drops: large, and multipart.
  const std::string big_body = dir.Write("big", std::string(3 << 20, 'x'));
  Trevalt server(token_file);
  ASSERT_TRUE(server.started()) << server.start_error();

  struct Case {
    std::string name;
    std::string path;
    std::vector<std::string> curl_args;
  };
  const std::vector<Case> cases = {
      {"GET /", "/", {}},
      {"GET deep path with query", "/a/b/c.json?x=1&y=%20", {}},
      {"POST /", "/", {"--data-binary", "grant_type=token"}},
      {"POST other path, 3 MiB body", "/token", {"--data-binary", "@" + big_body}},
      {"POST multipart", "/upload", {"-F", "part=@" + big_body}},
      {"PUT", "/x", {"-X", "PUT", "--data-binary", "v"}},
      {"PATCH", "/x", {"-X", "PATCH", "--data-binary", "v"}},
      {"DELETE", "/x", {"-X", "DELETE"}},
      {"OPTIONS", "/", {"-X", "OPTIONS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Curl(server.Url(c.path), c.curl_args);
    EXPECT_EQ(reply.status, 200) << reply.curl_error;
    EXPECT_EQ(reply.body, kToken);
    EXPECT_EQ(reply.content_type, kTextContentType);
  }
  // Several requests on one kept-alive connection, the first with a body:
  // the body must not be taken for the next request.
  TempDir out;
  const auto run = RunTool("curl", {"--noproxy", "*", "-sS", "--data-binary", "@" + big_body,
                                    server.Url("/one"), "-o", out.File("1"), "--next",
                                    server.Url("/two"), "-o", out.File("2")});
  EXPECT_TRUE(run.ok) << run.err;
  EXPECT_EQ(ReadFile(out.File("1")).value_or(""), kToken);
  EXPECT_EQ(ReadFile(out.File("2")).value_or(""), kToken);

  // HEAD answers with the headers of GET and no body.
  const Reply head = Curl(server.Url("/"), {"--head"});
  EXPECT_EQ(head.status, 200) << head.curl_error;
  EXPECT_NE(head.body.find("Content-Length: " + std::to_string(kToken.size()) + "\r\n"),
            std::string::npos)
      << head.body;
  EXPECT_TRUE(server.RequestLogLines().empty()) << server.Log();
}

TEST(TrevaltTest, EachRequestReadsTheFileAnew) {
  TempDir dir;
  const std::string token_file = dir.Write("token", "first");
  Trevalt server(token_file);
  ASSERT_TRUE(server.started()) << server.start_error();
  EXPECT_EQ(Curl(server.Url("/")).body, "first");

  // Replaced by a rename, as token refreshers write it.
  dir.Write("token.new", "second, longer than the first");
  std::filesystem::rename(dir.File("token.new"), token_file);
  EXPECT_EQ(Curl(server.Url("/")).body, "second, longer than the first");

  // Rewritten in place, shorter.
  dir.Write("token", "3rd");
  EXPECT_EQ(Curl(server.Url("/"), {"--data-binary", "x"}).body, "3rd");

  // Gone, then back.
  std::filesystem::remove(token_file);
  EXPECT_EQ(Curl(server.Url("/")).status, 500);
  dir.Write("token", "back");
  EXPECT_EQ(Curl(server.Url("/")).body, "back");
}

TEST(TrevaltTest, UnreadableFileAnswers500WithTheErrorAndLogsOneLinePerRequest) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", dir.File("missing"), "open " + dir.File("missing") + ": No such file or directory"},
      {"a directory", dir.path().string(), "read " + dir.path().string() + ": Is a directory"},
      {"empty OIDC_FILE", "", "open : No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trevalt server(c.file);
    ASSERT_TRUE(server.started()) << server.start_error();
    const std::vector<std::vector<std::string>> requests = {
        {}, {"--data-binary", "x"}, {"-X", "DELETE"}};
    for (const auto& request : requests) {
      const Reply reply = Curl(server.Url("/any"), request);
      EXPECT_EQ(reply.status, 500) << reply.curl_error;
      EXPECT_EQ(reply.body, c.error + "\n");
      EXPECT_EQ(reply.content_type, kTextContentType);
    }
    const auto lines = server.RequestLogLines();
    ASSERT_EQ(lines.size(), requests.size()) << server.Log();
    for (const std::string& line : lines) {
      const auto parsed = ParseTimestampedLine(line);
      ASSERT_TRUE(parsed) << line;
      EXPECT_EQ(parsed->text, "failed to read token file" + c.error);
    }
  }
}

TEST(TrevaltTest, AClientLeavingMidAnswerIsLoggedAndServingGoesOn) {
  TempDir dir;
  // Far more than the socket buffers hold, so that the write meets the
  // closed connection.
  const std::string token_file = dir.Write("token", std::string(64 << 20, 'z'));
  Trevalt server(token_file);
  ASSERT_TRUE(server.started()) << server.start_error();
  // curl gives up once the length header exceeds its limit.
  const auto run = RunTool("curl", {"--noproxy", "*", "-sS", "--max-filesize", "1", "-o",
                                    "/dev/null", server.Url("/")});
  EXPECT_EQ(run.exit_code, 63) << run.err;
  std::vector<std::string> lines;
  for (int i = 0; i < 400 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    lines = server.RequestLogLines();
  }
  ASSERT_EQ(lines.size(), 1u) << server.Log();
  const auto parsed = ParseTimestampedLine(lines[0]);
  ASSERT_TRUE(parsed) << lines[0];
  EXPECT_TRUE(parsed->text.starts_with("failed to write token file to response")) << lines[0];
  EXPECT_GT(parsed->text.size(), std::string_view("failed to write token file to response").size());

  const Reply reply = Curl(server.Url("/"));
  EXPECT_EQ(reply.status, 200) << reply.curl_error;
  EXPECT_EQ(reply.body.size(), 64u << 20);
}

TEST(TrevaltTest, WithoutOidcFileTheDefaultPathIsServed) {
  if (std::filesystem::exists(kDefaultTokenFile)) {
    GTEST_SKIP() << kDefaultTokenFile << " exists on this machine";
  }
  Trevalt server(std::nullopt);
  ASSERT_TRUE(server.started()) << server.start_error();
  const Reply reply = Curl(server.Url("/"));
  EXPECT_EQ(reply.status, 500) << reply.curl_error;
  EXPECT_EQ(reply.body, "open " + std::string(kDefaultTokenFile) + ": No such file or directory\n");
}

TEST(TrevaltTest, ContentTypeFollowsTheFileContent) {
  TempDir dir;
  const std::string token_file = dir.File("token");
  Trevalt server(token_file);
  ASSERT_TRUE(server.started()) << server.start_error();
  struct Case {
    std::string name;
    std::string content;
    std::string_view content_type;
  };
  const std::vector<Case> cases = {
      {"JWT with line end", std::string(kToken) + "\n", kTextContentType},
      {"UTF-8 with tab and CRLF", "gr\xc3\xbc\xc3\x9f\tdich\r\n", kTextContentType},
      {"empty", "", kTextContentType},
      {"NUL byte", std::string("ab\0cd", 5), kBinaryContentType},
      {"DER certificate start", "\x30\x82\x01\x0a\x02\x82", kBinaryContentType},
      {"invalid UTF-8", "caf\xe9", kBinaryContentType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("token", c.content);
    const Reply reply = Curl(server.Url("/"));
    EXPECT_EQ(reply.status, 200) << reply.curl_error;
    EXPECT_EQ(reply.body, c.content);
    EXPECT_EQ(reply.content_type, c.content_type);
  }
}

TEST(TrevaltTest, ContentTypeForTellsTextFromBinary) {
  struct Case {
    std::string name;
    std::string body;
    bool text;
  };
  const std::vector<Case> cases = {
      {"ASCII", "hello world", true},
      {"tab, CR, LF", "a\tb\r\nc\n", true},
      {"two-, three- and four-byte UTF-8", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", true},
      {"highest code point U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"DEL is not a C0 control", "a\x7f", true},
      {"NUL", std::string(1, '\0'), false},
      {"ESC", "\x1b[31m", false},
      {"form feed", "a\x0c", false},
      {"lone continuation byte", "\x80", false},
      {"truncated sequence at the end", "ok \xe2\x82", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three-byte form", "\xe0\x80\xaf", false},
      {"UTF-16 surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"0xFF", "\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentTypeFor(c.body), c.text ? kTextContentType : kBinaryContentType) << c.name;
  }
}

// The listening sockets on `port` as ss(8) shows their local addresses.
std::vector<std::string> ListeningAddresses(int port) {
  const auto run = RunTool("ss", {"-ltnH", "sport = :" + std::to_string(port)});
  std::vector<std::string> addresses;
  size_t at = 0;
  while (at < run.out.size()) {
    size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    // State, Recv-Q, Send-Q, Local Address:Port, Peer Address:Port.
    std::vector<std::string> fields;
    size_t f = at;
    while (f < end) {
      const size_t start = run.out.find_first_not_of(" \t", f);
      if (start == std::string::npos || start >= end) break;
      size_t stop = run.out.find_first_of(" \t", start);
      if (stop == std::string::npos || stop > end) stop = end;
      fields.push_back(run.out.substr(start, stop - start));
      f = stop;
    }
    if (fields.size() >= 4) addresses.push_back(fields[3]);
    at = end + 1;
  }
  return addresses;
}

TEST(TrevaltTest, ListensWhereAddrSays) {
  TempDir dir;
  const std::string token_file = dir.Write("token", kToken);
  {
    Trevalt server(token_file);
    ASSERT_TRUE(server.started()) << server.start_error();
    EXPECT_EQ(ListeningAddresses(server.port()),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  }
  {
    // ":PORT" is every local address, IPv4 included.
    Trevalt server(token_file, {"--addr=:0"});
    ASSERT_TRUE(server.started()) << server.start_error();
    const auto addresses = ListeningAddresses(server.port());
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_TRUE(addresses[0] == "*:" + std::to_string(server.port()) ||
                addresses[0] == "0.0.0.0:" + std::to_string(server.port()))
        << addresses[0];
    EXPECT_EQ(Curl(server.Url("/")).body, kToken);
  }
}

TEST(TrevaltTest, DefaultAddressIsLoopbackPort8080) {
  TempDir dir;
  Trevalt server(dir.Write("token", kToken), {});
  if (!server.started() &&
      server.start_error().find("Address already in use") != std::string::npos) {
    GTEST_SKIP() << "port 8080 is taken on this machine";
  }
  ASSERT_TRUE(server.started()) << server.start_error();
  EXPECT_EQ(server.address(), "127.0.0.1");
  EXPECT_EQ(server.port(), 8080);
  EXPECT_EQ(ListeningAddresses(8080), std::vector<std::string>{"127.0.0.1:8080"});
  EXPECT_EQ(Curl(server.Url("/")).body, kToken);
}

TEST(TrevaltTest, AddressInUseEndsTheProgramWithTheReason) {
  TempDir dir;
  const std::string token_file = dir.Write("token", kToken);
  Trevalt first(token_file);
  ASSERT_TRUE(first.started()) << first.start_error();
  const std::string addr = "127.0.0.1:" + std::to_string(first.port());
  const auto run = RunTool(TREVALT_BINARY, {"--addr", addr});
  EXPECT_EQ(run.exit_code, 1);
  const auto parsed = ParseTimestampedLine(run.err.substr(0, run.err.find('\n')));
  ASSERT_TRUE(parsed) << run.err;
  EXPECT_EQ(parsed->text, "listen tcp " + addr + ": Address already in use");
  // The first one still serves.
  EXPECT_EQ(Curl(first.Url("/")).body, kToken);
}

TEST(TrevaltTest, BadCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--addr", "8080"},           {"--addr=127.0.0.1:http"}, {"--addr", "127.0.0.1:65536"},
      {"--addr", "127.0.0.1:-1"},   {"--addr", "::1:8080"},    {"--addr"},
      {"--port", "8080"},           {"extra"},
  };
  for (const auto& args : cases) {
    const auto run = RunTool(TREVALT_BINARY, args);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(args);
    EXPECT_FALSE(run.err.empty());
  }
}

TEST(TrevaltTest, ParseAddrReadsTheHostAndPortForms) {
  struct Case {
    std::string addr;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {":8080", "", 8080},
      {"[::1]:0", "::1", 0},
      {"localhost:65535", "localhost", 65535},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseAddr(c.addr);
    ASSERT_TRUE(parsed) << c.addr << ": " << parsed.error();
    EXPECT_EQ(parsed->host, c.host) << c.addr;
    EXPECT_EQ(parsed->port, c.port) << c.addr;
  }
}

}  // namespace
}  // namespace trevalt

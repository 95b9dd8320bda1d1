// trevalt: a small HTTP server for test environments that hands out the
// current content of an OIDC identity-token file, so that a client which
// cannot read the file itself can fetch the token over HTTP. Every path and
// every method that the HTTP server routes (GET, HEAD, POST, PUT, PATCH,
// DELETE, OPTIONS) answers with the file's bytes, read anew for each request.
//
// It links nothing of the tool: plain std, cpp-httplib and fmt only.
#pragma once

#include <httplib.h>

#include <expected>
#include <string>
#include <string_view>

namespace trevalt {

// Where the tool's filesystem identity-token provider looks for its token.
inline constexpr std::string_view kDefaultTokenFile = "/var/run/bramwick/varnel/oidc-token";
// Loopback only unless the caller asks for more: the token is a credential.
inline constexpr std::string_view kDefaultAddr = "127.0.0.1:8080";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kBinaryContentType = "application/octet-stream";

struct envConfig {
  std::string FileName;
};

// OIDC_FILE when it is set (even to an empty text), else kDefaultTokenFile.
envConfig LoadEnvConfig();

// The whole file, or "open PATH: REASON" / "read PATH: REASON".
std::expected<std::string, std::string> ReadTokenFile(const std::string& file_name);

// kTextContentType for valid UTF-8 without control bytes other than tab, CR
// and LF (an empty body is text), kBinaryContentType for anything else. A
// deliberately small content sniffer: tokens are either text or not.
std::string_view ContentTypeFor(std::string_view body);

// One line on standard error behind the date and time
// ("YYYY/MM/DD hh:mm:ss "); lines of concurrent requests never interleave.
void LogLine(std::string_view text);

// The per-request step: 200 with the file's bytes, or 500 with the read
// error's text and a newline (and one log line).
void getToken(const std::string& file_name, httplib::Response& res, const httplib::Request& req);

// The handler that serves `file_name` through getToken.
httplib::Server::Handler tokenWriter(std::string file_name);

struct ListenAddr {
  std::string host;  // empty: every local address
  int port = 0;      // 0: any free port
};

// "HOST:PORT", "[IPV6]:PORT" or ":PORT"; the error says what is wrong.
std::expected<ListenAddr, std::string> ParseAddr(std::string_view addr);

// Binds `addr`, logs "listening on HOST:PORT" with the port actually bound,
// and serves until the process is stopped. Returns the exit status when the
// address cannot be bound or serving stops (the reason is logged).
int Serve(const envConfig& config, const ListenAddr& addr);

// The program: `trevalt [--addr HOST:PORT]`. Exit status 2 on a usage error.
int Main(int argc, char** argv);

}  // namespace trevalt

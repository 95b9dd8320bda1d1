#include "test/cmd/trevalt/trevalt.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace trevalt {
namespace {

constexpr time_t kTimeoutSeconds = 10;

std::string PathError(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not well formed
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

void DiscardBody(const httplib::Request& req, const httplib::ContentReader& content_reader) {
  const auto discard = [](const char*, size_t) { return true; };
  // The reader of a multipart body hands over its parts; one that is not
  // given a part receiver has nowhere to put them.
  if (req.is_multipart_form_data()) {
    content_reader([](const httplib::MultipartFormData&) { return true; }, discard);
  } else {
    content_reader(discard);
  }
}

std::string FormatAddr(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace

envConfig LoadEnvConfig() {
  const char* file = std::getenv("OIDC_FILE");
  return envConfig{file != nullptr ? std::string(file) : std::string(kDefaultTokenFile)};
}

std::expected<std::string, std::string> ReadTokenFile(const std::string& file_name) {
  int fd = -1;
  do {
    fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(PathError("open", file_name, errno));
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(PathError("read", file_name, err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

std::string_view ContentTypeFor(std::string_view body) {
  for (size_t i = 0; i < body.size();) {
    const unsigned char b = static_cast<unsigned char>(body[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return kBinaryContentType;
    const size_t n = Utf8SequenceLength(body, i);
    if (n == 0) return kBinaryContentType;
    i += n;
  }
  return kTextContentType;
}

void LogLine(std::string_view text) {
  static std::mutex mu;
  const std::string line =
      fmt::format("{:%Y/%m/%d %H:%M:%S} {}\n", fmt::localtime(std::time(nullptr)), text);
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void getToken(const std::string& file_name, httplib::Response& res, const httplib::Request&) {
  auto content = ReadTokenFile(file_name);
  if (!content) {
    LogLine("failed to read token file" + content.error());
    res.status = 500;
    res.set_content(content.error() + "\n", std::string(kTextContentType));
    return;
  }
  res.status = 200;
  if (content->empty()) {
    // Nothing to write, and a provider of no bytes would send no length.
    res.set_content(std::string(), std::string(ContentTypeFor(*content)));
    return;
  }
  auto body = std::make_shared<const std::string>(std::move(*content));
  // Written through a provider so that a failed write is seen here; the
  // status line is gone by then, so a failure can only be logged.
  res.set_content_provider(
      body->size(), std::string(ContentTypeFor(*body)),
      [body](size_t offset, size_t length, httplib::DataSink& sink) {
        errno = 0;
        if (sink.write(body->data() + offset, length)) return true;
        const int err = errno;
        LogLine(std::string("failed to write token file to response") +
                (err != 0 ? std::strerror(err) : "connection closed"));
        return false;
      });
}

httplib::Server::Handler tokenWriter(std::string file_name) {
  return [file_name = std::move(file_name)](const httplib::Request& req, httplib::Response& res) {
    getToken(file_name, res, req);
  };
}

std::expected<ListenAddr, std::string> ParseAddr(std::string_view addr) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(fmt::format("address {:?} has no port (HOST:PORT)", addr));
  }
  std::string_view host = addr.substr(0, colon);
  const std::string_view port_text = addr.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string_view::npos) {
    return std::unexpected(
        fmt::format("address {:?}: an IPv6 host is written in brackets ([::1]:8080)", addr));
  }
  int port = -1;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    return std::unexpected(fmt::format("address {:?}: port {:?} is not a number from 0 to 65535",
                                       addr, port_text));
  }
  return ListenAddr{std::string(host), port};
}

int Serve(const envConfig& config, const ListenAddr& addr) {
  httplib::Server server;
  server.set_read_timeout(kTimeoutSeconds, 0);
  server.set_write_timeout(kTimeoutSeconds, 0);
  // An idle connection is kept as long as reading a request may take.
  server.set_keep_alive_timeout(kTimeoutSeconds);
  // SO_REUSEADDR only: a second server on a port in use must fail, not share
  // it. On the every-address socket IPv4 is served too.
  server.set_socket_options([](socket_t sock) {
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int off = 0;
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  });

  const httplib::Server::Handler handler = tokenWriter(config.FileName);
  const auto with_body = [handler](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& content_reader) {
    DiscardBody(req, content_reader);
    handler(req, res);
  };
  // The pattern matches every path; GET's handler also answers HEAD.
  const std::string every_path = ".*";
  server.Get(every_path, handler);
  server.Options(every_path, handler);
  server.Post(every_path, with_body);
  server.Put(every_path, with_body);
  server.Patch(every_path, with_body);
  server.Delete(every_path, with_body);

  // The every-address form takes IPv6 and IPv4 where the host has IPv6,
  // IPv4 alone where it has not.
  std::vector<std::string> hosts = {addr.host};
  if (addr.host.empty()) hosts = {"::", "0.0.0.0"};
  int err = 0;
  for (const std::string& host : hosts) {
    errno = 0;
    int port = addr.port;
    bool bound = false;
    if (addr.port == 0) {
      port = server.bind_to_any_port(host);
      bound = port > 0;
    } else {
      bound = server.bind_to_port(host, addr.port);
    }
    if (!bound) {
      err = errno;
      continue;
    }
    LogLine("listening on " + FormatAddr(host, port));
    if (!server.listen_after_bind()) {
      LogLine("serving " + FormatAddr(host, port) + " stopped");
      return 1;
    }
    return 0;
  }
  LogLine(fmt::format("listen tcp {}: {}", FormatAddr(addr.host, addr.port),
                      err != 0 ? std::strerror(err) : "cannot bind the address"));
  return 1;
}

int Main(int argc, char** argv) {
  std::string addr_text(kDefaultAddr);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--addr" && i + 1 < argc) {
      addr_text = argv[++i];
    } else if (arg.starts_with("--addr=")) {
      addr_text = arg.substr(7);
    } else {
      std::fprintf(stderr, "usage: trevalt [--addr HOST:PORT]  (default %s)\n",
                   std::string(kDefaultAddr).c_str());
      return 2;
    }
  }
  const auto addr = ParseAddr(addr_text);
  if (!addr) {
    std::fprintf(stderr, "trevalt: %s\n", addr.error().c_str());
    return 2;
  }
  return Serve(LoadEnvConfig(), *addr);
}

}  // namespace trevalt

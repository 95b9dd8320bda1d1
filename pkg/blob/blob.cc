#include "pkg/blob/blob.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"

namespace varnel {
namespace {

// Lexical path cleaning: repeated separators, "." and ".." elements go
// without asking the file system. A ".." cannot climb above the root, and
// leading ".." elements of a relative path stay.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  size_t dotdot = out.size();  // out[:dotdot] is what ".." must not remove
  size_t r = 0;
  const size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1u : 0u)) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  FileDescriptor file(fd);

  std::string content;
  struct stat st;
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t got = ::read(file.get(), buf, sizeof buf);
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read {}: {}", path, std::strerror(errno)));
    }
    content.append(buf, static_cast<size_t>(got));
  }
}

Result<std::string> LoadFromEnvironment(std::string_view name) {
  // A name holding a NUL cannot be in the environment; c_str() would cut it.
  const char* value =
      name.find('\0') == std::string_view::npos ? std::getenv(std::string(name).c_str()) : nullptr;
  if (value == nullptr) return Fail(Errorf("loading URL: env var ${} not found", name));
  return std::string(value);
}

Result<std::string> LoadFromURL(const Context& ctx, std::string_view url) {
  static const HttpClient client;
  auto response = client.Get(ctx, std::string(url));
  if (!response) return Fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return Fail(Errorf("loading URL: server answered with HTTP status {}", response->status));
  }
  return std::move(response->body);
}

// The lowercase hex digest of `data`, or empty when OpenSSL fails.
std::string HexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1) return "";
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace

Result<std::string> LoadFileOrURL(const Context& ctx, std::string_view ref) {
  const size_t sep = ref.find("://");
  if (sep == std::string_view::npos) return ReadWholeFile(CleanPath(ref));

  const std::string_view scheme = ref.substr(0, sep + 3);
  if (scheme == "env://") return LoadFromEnvironment(ref.substr(sep + 3));
  if (scheme == "http://" || scheme == "https://") return LoadFromURL(ctx, ref);

  auto detail = std::make_shared<UnrecognizedSchemeError>();
  detail->Scheme = std::string(scheme);
  std::string text = "loading URL: unrecognized scheme: " + detail->Scheme;
  return Fail(Error::Typed(std::move(text), std::move(detail)));
}

Result<std::string> LoadFileOrURLWithChecksum(const Context& ctx, std::string_view ref,
                                              std::string_view checksum) {
  const size_t first_colon = checksum.find(':');
  if (first_colon != std::string_view::npos &&
      checksum.find(':', first_colon + 1) != std::string_view::npos) {
    return Fail(Errorf("wrong checksum input format, must have at most 1 colon: {}", checksum));
  }

  const EVP_MD* md = EVP_sha256();
  std::string_view expected = checksum;
  if (first_colon != std::string_view::npos) {
    std::string_view algorithm = checksum.substr(0, first_colon);
    expected = checksum.substr(first_colon + 1);
    if (algorithm == "sha256") {
      md = EVP_sha256();
    } else if (algorithm == "sha512") {
      md = EVP_sha512();
    } else {
      return Fail(Errorf("unsupported checksum algorithm: {}", algorithm));
    }
  }

  auto content = LoadFileOrURL(ctx, ref);
  if (!content) return content;

  std::string computed = HexDigest(md, *content);
  if (computed.empty()) return Fail(Errorf("computing the checksum of {} failed", ref));
  if (computed != expected) {
    return Fail(Errorf("incorrect checksum for file {}: expected {} but got {}", ref, expected,
                       computed));
  }
  return content;
}

}  // namespace varnel

#include "internal/httpclient/httpclient.h"

#include "internal/httpclient/debug_log.h"
#include "internal/httpclient/header_wipe_hook.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "internal/url/url.h"
#include "internal/base/strings.h"

namespace varnel {
namespace {

// How long one wait for network activity may last. Cancellation and
// deadlines are noticed between waits, so this bounds how late an abort is.
constexpr std::chrono::milliseconds kPollSlice{20};

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Keeps an easy handle attached to a multi handle for the scope's lifetime;
// both must be detached before either is cleaned up.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl_multi_add_handle(multi, easy) == CURLM_OK;
  }
  ~MultiAttachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  bool attached() const { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Around header names and values: blanks, and the line end after them.
constexpr std::string_view kHeaderSpace = " \t\r\n";

// "GET" -> "Get", the way failed requests are named in messages.
std::string OperationName(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] += 'a' - 'A';
  }
  return out;
}


// The scheme of an absolute URL, lower-cased; "" for a relative reference.
std::string SchemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme(url.substr(0, colon));
  for (size_t i = 0; i < scheme.size(); ++i) {
    char& c = scheme[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    const bool alpha = c >= 'a' && c <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return "";
  }
  return scheme;
}


// Everything a running transfer writes into; owned by SendOnce's frame.
struct Transfer {
  HttpResponse response;
  uint64_t max_body_bytes = 0;        // 0: no limit
  uint64_t max_error_body_bytes = 0;  // 0: max_body_bytes applies
  bool body_too_large = false;
  bool head = false;  // a HEAD answer's Content-Length announces no body
  // The body of an error or redirect answer reached its cap: the transfer
  // was stopped on purpose and the answer is complete as far as we care.
  bool body_cut = false;
  std::chrono::steady_clock::time_point last_progress;
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  // Streaming: the answer's body goes to the sink, the request's comes from
  // the reader; their errors end the transfer and are returned as they are.
  const std::function<Status(std::string_view)>* sink = nullptr;
  uint64_t delivered = 0;
  std::optional<Error> sink_error;
  Reader* reader = nullptr;
  std::optional<Error> read_error;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_progress = std::chrono::steady_clock::now();
  const uint64_t have = t->response.body.size();
  if (t->response.status >= 300 && t->max_error_body_bytes != 0) {
    const uint64_t room = have >= t->max_error_body_bytes ? 0 : t->max_error_body_bytes - have;
    if (n > room) {
      t->response.body.append(data, room);
      t->body_cut = true;
      return 0;  // stops the transfer; what was kept is the answer
    }
  }
  if (t->sink != nullptr && t->response.status < 300) {
    if (t->max_body_bytes != 0 && t->delivered + n > t->max_body_bytes) {
      t->body_too_large = true;
      return 0;
    }
    t->delivered += n;
    if (auto st = (*t->sink)(std::string_view(data, n)); !st) {
      t->sink_error = std::move(st.error());
      return 0;
    }
    return n;
  }
  if (t->max_body_bytes != 0 && have + n > t->max_body_bytes) {
    t->body_too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->response.body.append(data, n);
  return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_progress = std::chrono::steady_clock::now();
  auto n = t->reader->Read(buffer, size * count);
  if (!n) {
    t->read_error = std::move(n.error());
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// Runs when curl sets up the TLS context of a new connection (OpenSSL
// builds): holds the server's certificate to another name than the URL's
// host, and turns session tickets off for TLS 1.3-only clients.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  const auto* options = static_cast<const HttpClientOptions*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (options->tls13_only) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  if (!options->insecure && !options->tls_server_name.empty()) {
    const std::string& name = options->tls_server_name;
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) {
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  return CURLE_OK;
}

// Any byte moving either way counts as progress for the stall limit.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->seen_down || ulnow != t->seen_up) {
    t->seen_down = dlnow;
    t->seen_up = ulnow;
    t->last_progress = std::chrono::steady_clock::now();
  }
  return 0;
}

// The status code of a status line, "HTTP/1.1 503 ..." -> 503; 0 if none.
int StatusOf(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int code = 0;
  for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// The reason phrase of a status line as curl hands it over: "HTTP/1.1 503
// Service Unavailable\r\n". HTTP/2 and later have no phrase on the wire
// (curl shows "HTTP/2 200 "), so those get the standard one.
std::string ReasonOf(std::string_view line) {
  line = TrimAscii(line, kHeaderSpace);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return "";
  const std::string_view version = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") {
    int code = 0;
    for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      code = code * 10 + (rest[i] - '0');
    }
    return std::string(StatusText(code));
  }
  const size_t after_code = rest.find(' ');
  if (after_code == std::string_view::npos) return "";
  return std::string(TrimAscii(rest.substr(after_code + 1), kHeaderSpace));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_progress = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  // Each status line starts a new answer (interim 1xx answers); only the
  // status line and headers of the last one are kept.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.reason = ReasonOf(line);
    t->response.status = StatusOf(TrimAscii(line, kHeaderSpace));
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // blank end-of-headers line
  const std::string_view name = TrimAscii(line.substr(0, colon), kHeaderSpace);
  const std::string_view value = TrimAscii(line.substr(colon + 1), kHeaderSpace);
  // A successful answer announcing more than the cap is refused before its
  // body is read (error answers are cut at their own cap instead).
  if (EqualFoldAscii(name, "Content-Length") && t->response.status < 300 && !t->head &&
      t->max_body_bytes != 0) {
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if ((ec == std::errc() && length > t->max_body_bytes) || ec == std::errc::result_out_of_range) {
      t->body_too_large = true;
      return 0;
    }
  }
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return n;
}

Error TransportError(std::string_view method, std::string_view url, HttpTransportError::Kind kind,
                     std::string reason, std::vector<Error> causes = {}) {
  auto detail = std::make_shared<HttpTransportError>();
  detail->kind = kind;
  return Error::Typed(
      fmt::format("{} {}: {}", OperationName(method), Quote(RedactUrl(url)), reason),
      std::move(detail), std::move(causes));
}

Error ContextError(std::string_view method, std::string_view url, const Error& cause) {
  const auto kind = cause.Is(ErrDeadlineExceeded()) ? HttpTransportError::Kind::kTimeout
                                                    : HttpTransportError::Kind::kCanceled;
  return TransportError(method, url, kind, cause.message(), {cause});
}

HttpTransportError::Kind KindOf(CURLcode code) {
  using Kind = HttpTransportError::Kind;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Kind::kUnsupportedScheme;
    case CURLE_TOO_MANY_REDIRECTS:
      return Kind::kRedirectLimit;
    case CURLE_PEER_FAILED_VERIFICATION:
      return Kind::kUntrustedCertificate;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::kTimeout;
    case CURLE_FILESIZE_EXCEEDED:
      return Kind::kBodyTooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return Kind::kCanceled;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return Kind::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Kind::kTls;
    default:
      return Kind::kOther;
  }
}


// The hosts the usual no_proxy rules send direct. Loopback and link-local
// hosts go direct before these are asked (IsLoopbackOrLinkLocal).
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  return env != nullptr ? env : "";
}

// Observer of wiped header lines; tests only (header_wipe_hook.h).
std::atomic<WipedHeaderLineObserver> wiped_line_observer{nullptr};

// A curl header list whose lines are wiped before they are freed: they may
// hold tokens.
struct WipingSlistDeleter {
  void operator()(curl_slist* l) const {
    const WipedHeaderLineObserver observer = wiped_line_observer.load();
    for (curl_slist* item = l; item != nullptr; item = item->next) {
      if (item->data == nullptr) continue;
      const size_t length = std::strlen(item->data);
      OPENSSL_cleanse(item->data, length);
      if (observer != nullptr) observer(item->data, length);
    }
    curl_slist_free_all(l);
  }
};
using HeaderList = std::unique_ptr<curl_slist, WipingSlistDeleter>;

// Appends one line; the list's head changes only when it was empty.
Status AppendLine(HeaderList& list, std::string line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  OPENSSL_cleanse(line.data(), line.size());
  if (next == nullptr) return Fail(Error::New("out of memory building request headers"));
  if (next != list.get()) {
    (void)list.release();
    list.reset(next);
  }
  return {};
}

bool HasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualFoldAscii(h.first, name); });
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFoldAscii(n, name)) return v;
  }
  return std::nullopt;
}

std::string HttpResponse::StatusLine() const {
  if (reason.empty()) return fmt::format("{}", status);
  return fmt::format("{} {}", status, reason);
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

namespace {

bool IsLocalHost(std::string_view host, bool link_local) {
  if (EqualFoldAscii(host, "localhost")) return true;
  // Brackets hold IPv6 addresses only.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return false;
  }
  // A zone ("fe80::1%eth0") names an interface, not part of the address.
  std::string text(host.substr(0, host.find('%')));
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  auto v4_in_range = [link_local](uint32_t a) {
    return (a >> 24) == 127 || (link_local && (a >> 16) == 0xA9FE);  // 127/8, 169.254/16
  };
  // inet_aton takes every IPv4 form a URL parser accepts ("127.1",
  // "0x7f000001", "2130706433"), not just the dotted quad.
  in_addr v4{};
  if (text.find(':') == std::string::npos) {
    return inet_aton(text.c_str(), &v4) != 0 && v4_in_range(ntohl(v4.s_addr));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  const unsigned char* b = v6.s6_addr;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b, kLoopback, 16) == 0) return true;
  if (link_local && b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10
  // IPv4-mapped forms (::ffff:a.b.c.d) reach the IPv4 address.
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped, 12) == 0) {
    const uint32_t a = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) |
                       (uint32_t{b[14]} << 8) | uint32_t{b[15]};
    return v4_in_range(a);
  }
  return false;
}

}  // namespace

bool IsLoopbackOrLinkLocal(std::string_view host) { return IsLocalHost(host, true); }

bool IsLoopback(std::string_view host) { return IsLocalHost(host, false); }

void SetWipedHeaderLineObserver(WipedHeaderLineObserver observer) {
  wiped_line_observer.store(observer);
}

std::string EscapePathSegment(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return PercentEncode(segment);
}

std::string EscapeQueryComponent(std::string_view value) { return PercentEncode(value); }

std::string EscapeFormComponent(std::string_view value) {
  std::string out;
  size_t start = 0;
  for (size_t space = value.find(' '); space != std::string_view::npos;
       space = value.find(' ', start)) {
    out += PercentEncode(value.substr(start, space - start));
    out += '+';
    start = space + 1;
  }
  out += PercentEncode(value.substr(start));
  return out;
}

std::chrono::milliseconds ClampServerWait(int64_t seconds) {
  if (seconds <= 0) return std::chrono::milliseconds(0);
  const int64_t max = kMaxServerWait.count();
  return std::chrono::milliseconds((seconds > max ? max : seconds) * 1000);
}

Status ValidateHeader(std::string_view name, std::string_view value) {
  auto fail = [](std::string text) {
    auto detail = std::make_shared<HttpTransportError>();
    detail->kind = HttpTransportError::Kind::kInvalidHeader;
    return Fail(Error::Typed(std::move(text), std::move(detail)));
  };
  if (name.empty()) return fail("invalid header field name \"\"");
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return fail(fmt::format("invalid header field name {}", Quote(name)));
  }
  // The value is left out of the message: it may be a credential.
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      return fail(fmt::format("invalid header field value for {}", Quote(name)));
    }
  }
  return {};
}

namespace {

// The pool of connections (and DNS answers and TLS sessions) that clients
// with reuse_connections share; curl asks for a lock around every use.
struct SharePool {
  std::mutex locks[CURL_LOCK_DATA_LAST];
  CURLSH* share = nullptr;
  ~SharePool() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<SharePool*>(user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<SharePool*>(user)->locks[data].unlock();
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  EnsureCurlInitialised();
  if (options_.reuse_connections) {
    auto pool = std::make_shared<SharePool>();
    pool->share = curl_share_init();
    if (pool->share != nullptr) {
      curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &LockShare);
      curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
      curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
      curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      // Aliasing pointer: the pool owns the share and outlives its users.
      share_ = std::shared_ptr<void>(pool, pool->share);
    }
  }
  if (!options_.client_key_pem.empty()) {
    client_key_ = std::make_shared<const SecretBytes>(SecretBytes::Take(options_.client_key_pem));
  }
}

Result<HttpResponse> HttpClient::Get(const Context& ctx, std::string url,
                                     HttpHeaders headers) const {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = std::move(headers);
  return Do(ctx, request);
}

namespace {

using Kind = HttpTransportError::Kind;

// One request on the wire: the caller's request or a redirect's next hop.
struct Hop {
  std::string method;
  std::string url;
  HttpHeaders headers;  // the request's own, then the client's extra ones
  std::string_view body;
  bool send_body = false;
  bool no_proxy = false;
  uint64_t max_body_bytes = 0;
  Reader* reader = nullptr;  // streams the body instead of `body`
  uint64_t reader_size = 0;
  const std::function<Status(std::string_view)>* sink = nullptr;
};

// Step 1: everything that can be refused before a connection is made.
Status Validate(const Hop& hop, const HttpClientOptions& options) {
  const std::string& method = hop.method;
  const std::string& url = hop.url;
  if (!std::all_of(method.begin(), method.end(), [](unsigned char c) { return IsTokenChar(c); })) {
    return Fail(
        TransportError(method, url, Kind::kOther, fmt::format("invalid method {}", Quote(method))));
  }
  for (const auto& [name, value] : hop.headers) {
    if (auto st = ValidateHeader(name, value); !st) {
      return Fail(
          TransportError(method, url, Kind::kInvalidHeader, st.error().message(), {st.error()}));
    }
  }
  if (!options.user_agent.empty()) {
    if (auto st = ValidateHeader("User-Agent", options.user_agent); !st) {
      return Fail(
          TransportError(method, url, Kind::kInvalidHeader, st.error().message(), {st.error()}));
    }
  }
  // Checked here rather than left to curl, which would guess "http" for a
  // URL without a scheme and a host for a URL without one.
  if (const std::string scheme = SchemeOf(url); scheme != "http" && scheme != "https") {
    return Fail(TransportError(method, url, Kind::kUnsupportedScheme,
                               fmt::format("unsupported protocol scheme {}", Quote(scheme))));
  }
  auto parsed = ParseUrl(url);
  if (!parsed) {
    return Fail(TransportError(method, url, Kind::kOther, "invalid URL", {parsed.error()}));
  }
  if (parsed->host.empty()) {
    return Fail(TransportError(method, url, Kind::kInvalidUrl, "no host in request URL"));
  }
  return {};
}

// Step 2: the header list, with the headers curl would add on its own
// switched off: "Expect" holds larger bodies back waiting for "100
// Continue", "Content-Type" would claim a form for every body, "Accept" a
// preference the caller never stated. Only what the caller sets is sent.
// Lines use curl's syntax: "Name;" sends a header with an empty value
// ("Name:" alone would remove it).
Result<HeaderList> BuildHeaderList(const Hop& hop, const HttpClientOptions& options) {
  HeaderList list;
  for (const auto& [name, value] : hop.headers) {
    if (auto st = AppendLine(list, value.empty() ? name + ";" : name + ": " + value); !st) {
      return Fail(st.error());
    }
  }
  for (const char* name : {"Expect", "Content-Type", "Accept"}) {
    if (!HasHeader(hop.headers, name)) {
      if (auto st = AppendLine(list, fmt::format("{}:", name)); !st) return Fail(st.error());
    }
  }
  if (!options.keep_alive) {
    if (auto st = AppendLine(list, "Connection: close"); !st) return Fail(st.error());
  }
  return list;
}

// Step 3: method and body. POST with a body goes through curl's own POST;
// other methods are sent as asked.
void SetMethodAndBody(CURL* h, const Hop& hop) {
  const std::string& method = hop.method;
  if (method == "GET" && !hop.send_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.reader != nullptr && hop.send_body) {
    // curl's upload mode reads through OnRead; it speaks PUT unless told
    // otherwise.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(hop.reader_size));
    if (method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    if (hop.send_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
    }
    if (method != "POST" || !hop.send_body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }
}

// What curl's TLS settings point into; must outlive the transfer.
struct TlsBlobs {
  curl_blob ca{};
  curl_blob cert{};
  curl_blob key{};
};

// Step 4: TLS. Given trust material replaces the system store rather than
// adding to it. In-memory certificate and key are lent to curl rather than
// copied: a copy of the key inside curl would be freed without being wiped.
void SetTls(CURL* h, const HttpClientOptions& options, const SecretBytes* client_key,
            TlsBlobs& blobs) {
  if (!options.ca_file.empty() || !options.ca_pem.empty()) {
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO,
                     options.ca_file.empty() ? nullptr : options.ca_file.c_str());
    if (!options.ca_pem.empty()) {
      blobs.ca.data = const_cast<char*>(options.ca_pem.data());
      blobs.ca.len = options.ca_pem.size();
      blobs.ca.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blobs.ca);
    }
  }
  if (!options.client_cert_pem.empty()) {
    blobs.cert.data = const_cast<char*>(options.client_cert_pem.data());
    blobs.cert.len = options.client_cert_pem.size();
    blobs.cert.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &blobs.cert);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  } else if (!options.client_cert_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLCERT, options.client_cert_file.c_str());
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (client_key != nullptr && !client_key->empty()) {
    blobs.key.data = const_cast<unsigned char*>(client_key->data());
    blobs.key.len = client_key->size();
    blobs.key.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &blobs.key);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  } else if (!options.client_key_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLKEY, options.client_key_file.c_str());
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.insecure ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.insecure ? 0L : 2L);
  const bool other_name = !options.insecure && !options.tls_server_name.empty();
  if (other_name) {
    // OpenSSL checks the other name while it verifies the chain; curl's
    // own check of the URL's host would refuse it.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (options.tls13_only) {
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3));
    curl_easy_setopt(h, CURLOPT_TLS13_CIPHERS,
                     "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  if (other_name || options.tls13_only) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<HttpClientOptions*>(&options));
  }
}

// Why Drive stopped before curl finished.
enum class Interrupt { kNone, kContext, kStalled, kMulti };

// Step 5: drives the transfer in short slices so that a cancelled context,
// a passed deadline or a stall ends it promptly, even in the middle of a
// body. Returns curl's result, or why it was interrupted.
std::pair<CURLcode, Interrupt> Drive(const Context& ctx, CURLM* multi, CURL* h,
                                     const Transfer& transfer,
                                     std::chrono::milliseconds stall_timeout) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return {CURLE_OK, Interrupt::kMulti};
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        return {msg->data.result, Interrupt::kNone};
      }
    }
    if (ctx.Err()) return {CURLE_OK, Interrupt::kContext};
    if (stall_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - transfer.last_progress > stall_timeout) {
      return {CURLE_OK, Interrupt::kStalled};
    }
    auto slice = kPollSlice;
    if (auto left = ctx.Remaining()) {
      auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left) +
                     std::chrono::milliseconds(1);
      slice = std::min(slice, left_ms);
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(slice.count()), nullptr) !=
        CURLM_OK) {
      return {CURLE_OK, Interrupt::kMulti};
    }
  }
}

// Step 6: the error of a transfer that curl ended with `code`.
Error MapFailure(const Hop& hop, CURLcode code, const Transfer& transfer, const char* errbuf) {
  const std::string& method = hop.method;
  const std::string& url = hop.url;
  if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return TransportError(method, url, Kind::kBodyTooLarge,
                          fmt::format("response body larger than {} bytes", hop.max_body_bytes));
  }
  const Kind kind = KindOf(code);
  std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
  if (kind == Kind::kUnsupportedScheme) {
    reason = fmt::format("unsupported protocol scheme {}", Quote(SchemeOf(url)));
  } else if (kind == Kind::kTimeout) {
    reason = fmt::format("timeout exceeded ({})", reason);
  }
  return TransportError(method, url, kind, std::move(reason));
}

// One hop: validated, sent, and its answer read (a redirect answer is
// returned as it is).
Result<HttpResponse> SendOnce(const HttpClientOptions& options, const SecretBytes* client_key,
                              CURLSH* share, const Context& ctx, const Hop& hop) {
  if (auto st = Validate(hop, options); !st) return Fail(st.error());
  if (auto err = ctx.Err()) return Fail(ContextError(hop.method, hop.url, *err));

  // Everything curl points into is declared before the handles, so that it
  // outlives them.
  Transfer transfer;
  transfer.max_body_bytes = hop.max_body_bytes;
  transfer.head = hop.method == "HEAD";
  transfer.max_error_body_bytes = options.max_error_body_bytes;
  transfer.last_progress = std::chrono::steady_clock::now();
  transfer.sink = hop.sink;
  transfer.reader = hop.reader;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Loopback and link-local hosts (instance metadata servers) are never
  // reached through a proxy, however their address is written.
  const auto parsed_url = ParseUrl(hop.url);
  const bool direct =
      hop.no_proxy || (parsed_url && IsLoopbackOrLinkLocal(parsed_url->Hostname()));
  const std::string no_proxy = direct ? "*" : NoProxyList();
  TlsBlobs blobs;
  auto headers = BuildHeaderList(hop, options);
  if (!headers) {
    return Fail(TransportError(hop.method, hop.url, Kind::kOther, headers.error().message()));
  }

  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) {
    return Fail(TransportError(hop.method, hop.url, Kind::kOther, "cannot start an HTTP transfer"));
  }
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  // Redirects are followed by Do, which knows which headers are secrets.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (hop.reader != nullptr) {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  }
  if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  httpclient::AttachDebugLog(h);
  if (!options.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (options.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
  }
  if (options.http1_only) {
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (!options.keep_alive) {
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }
  SetMethodAndBody(h, hop);
  SetTls(h, options, client_key, blobs);

  MultiAttachment attachment(multi.get(), h);
  if (!attachment.attached()) {
    return Fail(TransportError(hop.method, hop.url, Kind::kOther, "cannot start an HTTP transfer"));
  }
  const auto [code, interrupt] = Drive(ctx, multi.get(), h, transfer, options.stall_timeout);
  switch (interrupt) {
    case Interrupt::kContext:
      return Fail(ContextError(hop.method, hop.url, *ctx.Err()));
    case Interrupt::kStalled:
      return Fail(TransportError(
          hop.method, hop.url, Kind::kTimeout,
          fmt::format("timeout exceeded (no data for {} ms)", options.stall_timeout.count())));
    case Interrupt::kMulti:
      return Fail(TransportError(hop.method, hop.url, Kind::kOther, "HTTP transfer failed"));
    case Interrupt::kNone:
      break;
  }
  if (transfer.sink_error) return Fail(*transfer.sink_error);
  if (transfer.read_error) return Fail(*transfer.read_error);
  if (code != CURLE_OK && !(transfer.body_cut && code == CURLE_WRITE_ERROR)) {
    // A transfer that failed as the context ended is reported as the
    // context's end.
    if (auto err = ctx.Err()) return Fail(ContextError(hop.method, hop.url, *err));
    return Fail(MapFailure(hop, code, transfer, errbuf));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  transfer.response.url = hop.url;
  return std::move(transfer.response);
}

bool IsCredentialHeader(std::string_view name, const HttpRequest& request,
                        const HttpClientOptions& options) {
  for (std::string_view builtin : {"Authorization", "Proxy-Authorization", "Cookie"}) {
    if (EqualFoldAscii(name, builtin)) return true;
  }
  for (const auto* list : {&request.credential_headers, &options.credential_headers}) {
    for (const auto& marked : *list) {
      if (EqualFoldAscii(name, marked)) return true;
    }
  }
  return false;
}

bool SameOrigin(const Url& a, const Url& b) {
  auto port = [](const Url& u) {
    if (!u.port.empty()) return u.port;
    return std::string(u.scheme == "https" ? "443" : "80");
  };
  return a.scheme == b.scheme && EqualFoldAscii(a.host, b.host) && port(a) == port(b);
}

// One request with its redirects followed.
Result<HttpResponse> DoOnce(const HttpClientOptions& options, const SecretBytes* client_key,
                            CURLSH* share, const Context& ctx, const HttpRequest& request) {
  Hop hop;
  // An empty method means GET, as with HttpRequest's default.
  hop.method = request.method.empty() ? "GET" : request.method;
  hop.url = request.url;
  hop.headers = request.headers;
  hop.headers.insert(hop.headers.end(), options.extra_headers.begin(), options.extra_headers.end());
  hop.body = request.body;
  hop.send_body = !request.body.empty() || request.body_reader != nullptr || hop.method == "POST" ||
                  hop.method == "PUT" || hop.method == "PATCH";
  hop.reader = request.body_reader;
  hop.reader_size = request.body_size;
  hop.sink = request.body_sink ? &request.body_sink : nullptr;
  hop.no_proxy = request.no_proxy;
  hop.max_body_bytes = request.max_body_bytes.value_or(options.max_body_bytes);
  // The copied header values may be tokens: wiped however this returns.
  struct WipeValues {
    HttpHeaders& headers;
    ~WipeValues() {
      for (auto& [name, value] : headers) OPENSSL_cleanse(value.data(), value.size());
    }
  } wipe{hop.headers};
  bool crossed = false;  // the headers already lost their credentials

  for (int redirects = 0;; ++redirects) {
    auto answer = SendOnce(options, client_key, share, ctx, hop);
    if (!answer || !options.follow_redirects) return answer;
    const int status = answer->status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      return answer;
    }
    auto location = answer->Header("Location");
    if (!location) return answer;
    if (redirects >= options.max_redirects) {
      return Fail(TransportError(hop.method, hop.url, Kind::kRedirectLimit,
                                 fmt::format("stopped after {} redirects", options.max_redirects)));
    }
    auto from = ParseUrl(hop.url);
    auto ref = ParseUrl(*location);
    if (!from || !ref) {
      return Fail(TransportError(hop.method, *location, Kind::kOther,
                                 "invalid redirect location", {ref ? from.error() : ref.error()}));
    }
    const Url to = ResolveReference(*from, *ref);
    const std::string next = to.String();
    if (to.scheme != "http" && to.scheme != "https") {
      // Named after the request that was not made.
      return Fail(TransportError(hop.method, next, Kind::kUnsupportedScheme,
                                 fmt::format("unsupported protocol scheme {}", Quote(to.scheme))));
    }
    if (from->scheme == "https" && to.scheme == "http") {
      return Fail(TransportError(hop.method, next, Kind::kRedirectRefused,
                                 "refusing a redirect from https to http"));
    }
    const bool other_origin = !SameOrigin(*from, to);
    if (status == 307 || status == 308) {
      // Method and body stay; a body never goes to another origin.
      if (other_origin && hop.send_body && !hop.body.empty()) {
        return Fail(TransportError(hop.method, next, Kind::kRedirectRefused,
                                   "refusing to send the request body to another host"));
      }
      if (hop.reader != nullptr && hop.send_body) {
        return Fail(TransportError(hop.method, next, Kind::kRedirectRefused,
                                   "cannot send a streamed request body again"));
      }
    } else if (hop.method != "GET" && hop.method != "HEAD") {
      // 301, 302 and 303 turn into a GET without body, as browsers do.
      hop.method = "GET";
      hop.send_body = false;
      hop.body = {};
      hop.reader = nullptr;
      std::erase_if(hop.headers, [](const auto& h) {
        return EqualFoldAscii(h.first, "Content-Type") ||
               EqualFoldAscii(h.first, "Content-Length");
      });
    }
    if (other_origin && !crossed) {
      for (auto& [name, value] : hop.headers) {
        if (IsCredentialHeader(name, request, options)) {
          OPENSSL_cleanse(value.data(), value.size());
        }
      }
      std::erase_if(hop.headers,
                    [&](const auto& h) { return IsCredentialHeader(h.first, request, options); });
      crossed = true;
    }
    hop.url = next;
  }
}

}  // namespace

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request) const {
  for (int attempt = 0;; ++attempt) {
    Result<HttpResponse> outcome =
        DoOnce(options_, client_key_.get(), static_cast<CURLSH*>(share_.get()), ctx, request);
    // A streamed body cannot be read or delivered a second time.
    if (!options_.retry || request.body_reader != nullptr || request.body_sink) return outcome;
    if (!outcome && outcome.error().As<HttpTransportError>() != nullptr) {
      const auto kind = outcome.error().As<HttpTransportError>()->kind;
      // The caller's context has ended: another attempt cannot succeed.
      if (ctx.Done() && (kind == HttpTransportError::Kind::kCanceled ||
                         kind == HttpTransportError::Kind::kTimeout)) {
        return outcome;
      }
    }
    std::optional<std::chrono::milliseconds> wait = options_.retry(attempt, outcome);
    if (!wait) return outcome;
    // A wait cut short ends with the context's own error.
    if (!ctx.Sleep(*wait)) return Fail(*ctx.Err());
  }
}

}  // namespace varnel

#include "internal/httpclient/httpclient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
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
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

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

// A URL fit for messages: the password of a "user:password@" part is masked.
std::string RedactUrl(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t authority_start = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start + colon + 1));
  out += "xxxxx";
  out += url.substr(authority_start + at);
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

// Everything a running transfer writes into; owned by DoOnce's frame.
struct Transfer {
  HttpResponse response;
  uint64_t max_body_bytes = 0;
  bool body_too_large = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->max_body_bytes != 0 && t->response.body.size() + n > t->max_body_bytes) {
    t->body_too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->response.body.append(data, n);
  return n;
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
  std::string_view line(data, n);
  // Each status line starts a new answer (interim 1xx answers, redirects);
  // only the status line and headers of the last one are kept.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.reason = ReasonOf(line);
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // blank end-of-headers line
  t->response.headers.emplace_back(std::string(TrimAscii(line.substr(0, colon), kHeaderSpace)),
                                   std::string(TrimAscii(line.substr(colon + 1), kHeaderSpace)));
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

// Loopback is never reached through a proxy, whatever the environment says;
// other hosts follow the usual no_proxy rules.
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? env : "";
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

// Header lines in curl's syntax: "Name;" sends a header with an empty value
// ("Name:" alone would remove it).
Status AppendHeaders(curl_slist*& list, const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return Fail(Error::New("out of memory building request headers"));
    list = next;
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

std::string EscapePathSegment(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return PercentEncode(segment);
}

std::string EscapeQueryComponent(std::string_view value) { return PercentEncode(value); }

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

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  EnsureCurlInitialised();
}

HttpClient::~HttpClient() { WipeKey(); }

HttpClient& HttpClient::operator=(const HttpClient& other) {
  if (this != &other) {
    WipeKey();
    options_ = other.options_;
  }
  return *this;
}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    WipeKey();
    options_ = std::move(other.options_);
  }
  return *this;
}

void HttpClient::WipeKey() {
  OPENSSL_cleanse(options_.client_key_pem.data(), options_.client_key_pem.size());
  options_.client_key_pem.clear();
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

Result<HttpResponse> DoOnce(const HttpClientOptions& options, const Context& ctx,
                            const HttpRequest& request) {
  // An empty method means GET, as with HttpRequest's default.
  const std::string method = request.method.empty() ? "GET" : request.method;
  const std::string& url = request.url;
  using Kind = HttpTransportError::Kind;

  if (!std::all_of(method.begin(), method.end(), [](unsigned char c) { return IsTokenChar(c); })) {
    return Fail(
        TransportError(method, url, Kind::kOther, fmt::format("invalid method {}", Quote(method))));
  }
  for (const HttpHeaders* list : {&request.headers, &options.extra_headers}) {
    for (const auto& [name, value] : *list) {
      if (auto st = ValidateHeader(name, value); !st) {
        return Fail(
            TransportError(method, url, Kind::kInvalidHeader, st.error().message(), {st.error()}));
      }
    }
  }
  if (!options.user_agent.empty()) {
    if (auto st = ValidateHeader("User-Agent", options.user_agent); !st) {
      return Fail(
          TransportError(method, url, Kind::kInvalidHeader, st.error().message(), {st.error()}));
    }
  }
  // Checked here rather than left to curl, which would guess "http" for a
  // URL without a scheme.
  if (const std::string scheme = SchemeOf(url); scheme != "http" && scheme != "https") {
    return Fail(TransportError(method, url, Kind::kUnsupportedScheme,
                               fmt::format("unsupported protocol scheme {}", Quote(scheme))));
  }
  if (auto err = ctx.Err()) return Fail(ContextError(method, url, *err));

  // Everything curl points into is declared before the handles, so that it
  // outlives them.
  Transfer transfer;
  transfer.max_body_bytes = options.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string no_proxy = NoProxyList();
  curl_blob ca_blob{};
  curl_blob cert_blob{};
  curl_blob key_blob{};

  curl_slist* raw_headers = nullptr;
  Status built = AppendHeaders(raw_headers, request.headers);
  if (built) built = AppendHeaders(raw_headers, options.extra_headers);
  HeaderList headers(raw_headers);
  if (!built) return Fail(TransportError(method, url, Kind::kOther, built.error().message()));
  auto add_line = [&](const char* line) {
    // Appending returns the list's head, new only when the list was empty.
    if (curl_slist* next = curl_slist_append(headers.get(), line)) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  // Headers curl would add on its own: "Expect" holds larger bodies back
  // waiting for "100 Continue", "Content-Type" would claim a form for every
  // body, "Accept" a preference the caller never stated. Only what the
  // caller sets is sent.
  for (const char* name : {"Expect", "Content-Type", "Accept"}) {
    if (!HasHeader(request.headers, name) && !HasHeader(options.extra_headers, name)) {
      add_line(fmt::format("{}:", name).c_str());
    }
  }
  if (!options.keep_alive) add_line("Connection: close");

  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) {
    return Fail(TransportError(method, url, Kind::kOther, "cannot start an HTTP transfer"));
  }
  CURL* h = easy.get();

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (options.max_body_bytes != 0) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  }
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

  // Method and body. POST goes through curl's own POST so that redirects
  // answered with 301/302/303 turn into a GET, as browsers do.
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    const bool has_body =
        !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (has_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST" || !has_body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }

  // TLS. Given trust material replaces the system store rather than adding
  // to it.
  if (!options.ca_file.empty() || !options.ca_pem.empty()) {
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO,
                     options.ca_file.empty() ? nullptr : options.ca_file.c_str());
    if (!options.ca_pem.empty()) {
      ca_blob.data = const_cast<char*>(options.ca_pem.data());
      ca_blob.len = options.ca_pem.size();
      ca_blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca_blob);
    }
  }
  // In-memory certificate and key are lent to curl rather than copied: a
  // copy of the key inside curl would be freed without being wiped.
  if (!options.client_cert_pem.empty()) {
    cert_blob.data = const_cast<char*>(options.client_cert_pem.data());
    cert_blob.len = options.client_cert_pem.size();
    cert_blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert_blob);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  } else if (!options.client_cert_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLCERT, options.client_cert_file.c_str());
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!options.client_key_pem.empty()) {
    key_blob.data = const_cast<char*>(options.client_key_pem.data());
    key_blob.len = options.client_key_pem.size();
    key_blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key_blob);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  } else if (!options.client_key_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSLKEY, options.client_key_file.c_str());
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.insecure ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.insecure ? 0L : 2L);

  MultiAttachment attachment(multi.get(), h);
  if (!attachment.attached()) {
    return Fail(TransportError(method, url, Kind::kOther, "cannot start an HTTP transfer"));
  }

  // Drive the transfer in short slices so that a cancelled context or a
  // passed deadline ends it promptly, even in the middle of a body.
  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      return Fail(TransportError(method, url, Kind::kOther, curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
    if (result) break;
    if (auto err = ctx.Err()) return Fail(ContextError(method, url, *err));
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
    if (auto left = ctx.Remaining()) {
      auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left) +
                     std::chrono::milliseconds(1);
      slice = std::min(slice, left_ms);
    }
    mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
    if (mc != CURLM_OK) {
      return Fail(TransportError(method, url, Kind::kOther, curl_multi_strerror(mc)));
    }
  }

  const CURLcode code = *result;
  if (code != CURLE_OK) {
    // A transfer that failed as the context ended is reported as the
    // context's end.
    if (auto err = ctx.Err()) return Fail(ContextError(method, url, *err));
    if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return Fail(TransportError(
          method, url, Kind::kBodyTooLarge,
          fmt::format("response body larger than {} bytes", options.max_body_bytes)));
    }
    const Kind kind = KindOf(code);
    std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
    if (kind == Kind::kRedirectLimit) {
      reason = fmt::format("stopped after {} redirects", options.max_redirects);
    } else if (kind == Kind::kUnsupportedScheme) {
      // Refused while following a redirect: name the redirect's target, the
      // request that was not made.
      std::string failing = url;
      if (auto location = transfer.response.Header("Location");
          location && !SchemeOf(*location).empty()) {
        failing = *location;
      }
      reason = fmt::format("unsupported protocol scheme {}", Quote(SchemeOf(failing)));
      return Fail(TransportError(method, failing, kind, std::move(reason)));
    } else if (kind == Kind::kTimeout) {
      reason = fmt::format("timeout exceeded ({})", reason);
    }
    return Fail(TransportError(method, url, kind, std::move(reason)));
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  const char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  transfer.response.url = effective != nullptr ? effective : url;
  return std::move(transfer.response);
}

}  // namespace

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request) const {
  for (int attempt = 0;; ++attempt) {
    Result<HttpResponse> outcome = DoOnce(options_, ctx, request);
    if (!options_.retry) return outcome;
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
    if (!ctx.Sleep(*wait)) {
      return Fail(ContextError(request.method, request.url, *ctx.Err()));
    }
  }
}

}  // namespace varnel

/*
 * Assembles a log client from a server URL and options. The URL is split into scheme, host and
 * path, the options become HTTP and retry settings, and the transport layers are stacked and
 * handed to a REST runtime that the generated client then owns a share of.
 */
#include "tlog/pkg/client/pelto_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/url/url.h"
#include "internal/restclient/codecs.h"
#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/client/retry.h"
#include "tlog/pkg/client/round_tripper.h"
#include "tlog/pkg/util/checkpoint.h"

namespace varnel::client {
namespace {

// Connecting, TLS handshake included (curl times the two together).
constexpr std::chrono::seconds kConnectTimeout{30};
constexpr uint64_t kMaxAnswerBytes = 32u << 20;

}  // namespace

Result<ServerURL> ParseServerURL(std::string_view url) {
  auto parsed = ParseUrl(url);
  if (!parsed) return Fail(parsed.error());
  return ServerURL{parsed->scheme, parsed->HostPort(), parsed->path};
}

Result<std::shared_ptr<Pelto>> GetPeltoClient(std::string_view server_url,
                                              const std::vector<Option>& opts) {
  // A URL that does not parse ends the call before anything is built or registered.
  auto url = ParseServerURL(server_url);
  if (!url) return Fail(url.error());
  const options o = makeOptions(opts);

  HttpClientOptions http;
  http.connect_timeout = kConnectTimeout;
  http.keep_alive = o.NoDisableKeepalives;
  // Answers carry log entries (an entry's body is at most what the log
  // accepts) and lists of them.
  http.max_body_bytes = kMaxAnswerBytes;
  // The branches exclude each other: with InsecureTLS set, a configured client certificate is not
  // passed on either.
  if (o.InsecureTLS) {
    http.insecure = true;
  } else if (o.TLSConfig) {
    http.ca_file = o.TLSConfig->ca_file;
    http.ca_pem = o.TLSConfig->ca_pem;
    http.client_cert_file = o.TLSConfig->client_cert_file;
    http.client_key_file = o.TLSConfig->client_key_file;
  }
  const RetrySettings retry{o.RetryCount, o.RetryWaitMin, o.RetryWaitMax};
  // Built from the inside out: the retries wrap the HTTP client, and createRoundTripper goes
  // around both.
  auto retrying = std::make_shared<const RetryingRoundTripper>(
      std::make_shared<const HttpClient>(std::move(http)), retry);
  auto stack = createRoundTripper(retrying, o);

  const std::string base_path = url->path.empty() ? "/" : url->path;
  auto runtime = std::make_shared<restclient::Runtime>(
      url->host, base_path, std::vector<std::string>{url->scheme}, stack);
  // Answers are decoded by media type, JSON or PEM text, while request bodies have a producer for
  // JSON only.
  runtime->SetConsumer("application/json", std::make_shared<restclient::JSONConsumer>());
  runtime->SetConsumer("application/x-pem-file", std::make_shared<restclient::TextConsumer>());
  runtime->SetProducer("application/json", std::make_shared<restclient::JSONProducer>());

  // Registered on every call; whether the name was new does not matter.
  (void)DefaultFormats().Add<util::SignedNote>("signedCheckpoint", util::SignedCheckpointValidator);

  // The client gets a plain pointer to the process-wide formats, the same registry that just
  // received "signedCheckpoint".
  return New(std::move(runtime), &DefaultFormats());
}

}  // namespace varnel::client

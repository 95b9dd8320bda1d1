#include "tlog/pkg/client/pelto_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/restclient/codecs.h"
#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/client/retry.h"
#include "tlog/pkg/client/round_tripper.h"
#include "tlog/pkg/util/checkpoint.h"

namespace varnel::client {
namespace {

constexpr std::chrono::seconds kConnectTimeout{30};

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Result<ServerURL> ParseServerURL(std::string_view url) {
  auto fail = [&](std::string_view why) { return Fail(Errorf("parse {}: {}", Quote(url), why)); };
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    return fail("invalid control character in URL");
  }
  ServerURL out;
  std::string_view rest = url;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  // Scheme: letters first, then letters, digits, "+", "-", "."; up to ":".
  size_t colon = rest.find(':');
  size_t stop = rest.find_first_of("/?");
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    if (colon == 0) return fail("missing protocol scheme");
    std::string_view scheme = rest.substr(0, colon);
    bool valid = true;
    for (size_t i = 0; i < scheme.size(); ++i) valid = valid && IsSchemeChar(scheme[i], i == 0);
    if (!valid) return fail("first path segment in URL cannot contain colon");
    out.scheme = std::string(scheme);
    out.scheme = AsciiLower(out.scheme);
    rest.remove_prefix(colon + 1);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    // A port must be digits only; brackets enclose IPv6 literals.
    size_t port_colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      std::string_view port = authority.substr(port_colon + 1);
      if (port.find_first_not_of("0123456789") != std::string_view::npos) {
        return fail(fmt::format("invalid port {} after host", Quote(authority.substr(port_colon))));
      }
    }
    out.host = std::string(authority);
  }
  if (auto escapes = PercentDecode(rest); !escapes) return fail(escapes.error().message());
  out.path = std::string(rest);
  return out;
}

Result<std::shared_ptr<Pelto>> GetPeltoClient(std::string_view server_url,
                                              const std::vector<Option>& opts) {
  auto url = ParseServerURL(server_url);
  if (!url) return Fail(url.error());
  const options o = makeOptions(opts);

  HttpClientOptions http;
  http.connect_timeout = kConnectTimeout;
  http.keep_alive = o.NoDisableKeepalives;
  if (o.InsecureTLS) {
    http.insecure = true;
  } else if (o.TLSConfig) {
    http.ca_file = o.TLSConfig->ca_file;
    http.ca_pem = o.TLSConfig->ca_pem;
    http.client_cert_file = o.TLSConfig->client_cert_file;
    http.client_key_file = o.TLSConfig->client_key_file;
  }
  const RetrySettings retry{o.RetryCount, o.RetryWaitMin, o.RetryWaitMax};
  http.retry = MakeRetryPolicy(retry);
  auto retrying = std::make_shared<const RetryingRoundTripper>(
      std::make_shared<const HttpClient>(std::move(http)), retry);
  auto stack = createRoundTripper(retrying, o);

  const std::string base_path = url->path.empty() ? "/" : url->path;
  auto runtime = std::make_shared<restclient::Runtime>(
      url->host, base_path, std::vector<std::string>{url->scheme}, stack);
  runtime->SetConsumer("application/json", std::make_shared<restclient::JSONConsumer>());
  runtime->SetConsumer("application/x-pem-file", std::make_shared<restclient::TextConsumer>());
  runtime->SetProducer("application/json", std::make_shared<restclient::JSONProducer>());

  // Registered on every call; whether the name was new does not matter.
  (void)DefaultFormats().Add<util::SignedNote>("signedCheckpoint", util::SignedCheckpointValidator);

  return New(std::move(runtime), &DefaultFormats());
}

}  // namespace varnel::client

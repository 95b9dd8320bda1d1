/*
 * Turns bytes into a checked timestamp response. GetTimestampedSignature hashes the bytes, builds
 * a query with a nonce, hands it to a client and accepts the answer only after the imprint, nonce
 * and trust checks, in that order. TimestampAuthorityClientImpl is the HTTP side: it picks TLS
 * options, posts the query and logs the stated time. The functions share no state, so each call
 * stands on its own.
 */
#include "pkg/varnel/tsa/client.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <utility>

#include "internal/httpclient/tls_files.h"
#include "internal/io/reader.h"
#include "internal/ui/messages.h"
#include "signing/pkg/cryptoutils/random.h"
#include "signing/pkg/signature/hash.h"
#include "trust/tsa/request.h"
#include "trust/tsa/verification.h"

namespace varnel::tsa {
namespace {

// Bounds connecting only, and only when the caller sets no timeout.
constexpr std::chrono::seconds kDefaultDialTimeout{10};

// Silent when both paths are given or both are empty. It only warns; the paths themselves are left
// as they are.
void WarnHalfPair(const std::string& cert, const std::string& key) {
  if (!cert.empty() && key.empty()) {
    ui::Warnf(Context::Background(),
              "timestamp authority client certificate {} is given without its key and is not used",
              cert);
  } else if (cert.empty() && !key.empty()) {
    ui::Warnf(Context::Background(),
              "timestamp authority client key {} is given without its certificate and is not used",
              key);
  }
}

// "2026-12-18 02:20:00.123456 +0000 UTC": date, clock time with the
// fraction when there is one, zone offset and name.
std::string TimeText(std::chrono::system_clock::time_point t) {
  // Flooring, unlike truncation, keeps the remainder non-negative for times before 1970 too, and
  // whole seconds keep a fraction out of %S.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
  std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", secs);
  if (micros != 0) {
    // Padding to six digits keeps leading zeros: 1500 microseconds become "001500", then "0015".
    // The trimming loop must stop because micros is not zero here.
    std::string frac = fmt::format("{:06}", micros);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + " +0000 UTC";
}

// Trusted material takes precedence: when it is set, Roots is not consulted, even if no authority
// verifies. The first authority that verifies settles the matter and earlier failures are dropped.
Status CheckTrust(std::string_view response, std::string_view bytes, const std::string& nonce,
                  const TimestampTrust& trust) {
  if (trust.TrustedMaterial != nullptr) {
    auto authorities = trust.TrustedMaterial->TimestampingAuthorities();
    std::vector<Error> failures;
    if (authorities) {
      for (const auto& authority : *authorities) {
        auto verified = authority->Verify(response, bytes);
        if (verified) return {};
        failures.push_back(verified.error());
      }
    }
    // No failure recorded means that no authority was tried, so this must be an error and not a
    // pass.
    if (failures.empty()) {
      return Fail(Error::New("no timestamping authority in the trusted material"));
    }
    return Fail(Error::Join(std::move(failures)));
  }
  if (trust.Roots.empty()) return {};
  StringReader data(bytes);
  TimestampResponseOptions opts;
  opts.TSACertificate = trust.TSACertificate;
  opts.Intermediates = trust.Intermediates;
  opts.Roots = trust.Roots;
  opts.Nonce = nonce;
  auto verified = VerifyTimestampResponse(response, data, opts);
  if (!verified) return Fail(verified.error());
  return {};
}

}  // namespace

Result<HttpClientOptions> GetHTTPTransport(const std::string& ca_cert, const std::string& cert,
                                           const std::string& key, const std::string& server_name,
                                           std::chrono::milliseconds timeout) {
  TlsFileOptions files{.ca_file = ca_cert,
                       .client_cert_file = cert,
                       .client_key_file = key,
                       .server_name = server_name};
  WarnHalfPair(cert, key);
  // ApplyTlsFiles reports no error here, so bad files have to be caught before it runs.
  if (auto st = CheckTlsFiles(files, "CA certs"); !st) return Fail(st.error());
  HttpClientOptions options;
  ApplyTlsFiles(files, options);
  options.tls13_only = true;
  // With a timeout of 0 the connection gets 10 seconds while the whole request stays unlimited;
  // with 3 seconds both limits are 3 seconds.
  options.connect_timeout =
      timeout.count() > 0 ? timeout : std::chrono::milliseconds(kDefaultDialTimeout);
  options.timeout = timeout;
  return options;
}

Result<std::string> TimestampAuthorityClientImpl::GetTimestampResponse(
    std::string_view request) const {
  HttpClientOptions options;
  if (!CACert.empty() || !Cert.empty()) {
    auto transport = GetHTTPTransport(CACert, Cert, Key, ServerName, Timeout);
    if (!transport) return Fail(transport.error());
    options = std::move(*transport);
  } else {
    // Cert is empty on this branch, so the warning can only concern a key given alone.
    WarnHalfPair(Cert, Key);
    options.connect_timeout =
        Timeout.count() > 0 ? Timeout : std::chrono::milliseconds(kDefaultDialTimeout);
  }
  options.timeout = Timeout;

  HttpRequest http;
  http.method = "POST";
  http.url = URL;
  http.headers = {{"Content-Type", "application/timestamp-query"}};
  http.body = std::string(request);
  // The caller's deadline is not passed on: the client's own limit applies.
  auto answer = HttpClient(options).Do(Context::Background(), http);
  if (!answer)
    return Fail(Errorf("error making request to timestamp authority: {}", answer.error()));
  if (answer->status != 200 && answer->status != 201) {
    return Fail(
        Errorf("request to timestamp authority failed with status code {}", answer->status));
  }
  // Parsing refuses an answer that is not granted and yields the time to print; the body is
  // returned as received.
  auto stated = ParseTimestampResponse(answer->body);
  if (!stated) return Fail(stated.error());
  ui::Infof(Context::Background(), "Timestamp fetched with time:  {}", TimeText(stated->Time));
  return std::move(answer->body);
}

Result<std::string> GetTimestampedSignature(std::string_view bytes,
                                            const TimestampAuthorityClient& client,
                                            const TimestampTrust& trust) {
  auto nonce = GenerateSerialNumber();
  if (!nonce) return Fail(nonce.error());
  // One digest serves both the query and the imprint check, so the answer is held to exactly what
  // was asked. CheckTrust takes the original bytes instead.
  const std::string digest = signature::Digest(signature::Hash::kSHA256, bytes);
  auto request = CreateRequest(digest, {.Nonce = *nonce, .CertReq = true});
  if (!request) return Fail(Errorf("error creating timestamp request: {}", request.error()));
  auto response = client.GetTimestampResponse(*request);
  if (!response) return Fail(response.error());

  // Whoever implements the client, nothing but an answer to this query is kept.
  auto stated = ParseTimestampResponse(*response);
  if (!stated) return Fail(stated.error());
  if (auto st = CheckAnswerCovers(*stated, digest); !st) return Fail(st.error());
  const std::string nonce_text = NonceText(*nonce);
  // This comparison is needed even with trusted material, because CheckTrust passes the nonce on
  // only along the Roots path.
  if (stated->Nonce != nonce_text) {
    return Fail(Error::New("timestamp authority answered with another nonce"));
  }
  if (auto st = CheckTrust(*response, bytes, nonce_text, trust); !st) {
    return Fail(Errorf("verifying the timestamp response: {}", st.error()));
  }
  return std::move(*response);
}

}  // namespace varnel::tsa

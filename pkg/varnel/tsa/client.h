// The RFC 3161 client of the signer chain and the signing pipeline: a
// timestamp query over some bytes (SHA-256 imprint, a fresh nonce, the
// authority's certificate asked for, no policy) POSTed to an authority over
// HTTP(S), TLS 1.3 only, with optional mutual TLS.
//
// An answer is kept only when it is a granted TimeStampResp whose imprint
// and nonce are those of the query and, when the caller holds trust
// material or an authority chain, whose signature verifies against it; a
// refusal fails with its status. Nothing is retried (bundle assembly has
// its own retrying client in trust/pkg/sign) and nothing is cached: every
// request reads the TLS files again.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "trust/pkg/root/trusted_material.h"

namespace varnel::tsa {

class TimestampAuthorityClient {
 public:
  virtual ~TimestampAuthorityClient() = default;
  // The DER TimeStampResp for a DER TimeStampReq.
  virtual Result<std::string> GetTimestampResponse(std::string_view request) const = 0;
};

// Over HTTP(S). Users set Timeout to 10 seconds.
class TimestampAuthorityClientImpl final : public TimestampAuthorityClient {
 public:
  std::string URL;                       // the endpoint itself
  std::string CACert;                    // PEM CA certificates replacing the system's; may be empty
  std::string Cert;                      // PEM client certificate; used only with Key
  std::string Key;                       // its private key; used only with Cert
  std::string ServerName;                // the name the TLS certificate must carry; may be empty
  std::chrono::milliseconds Timeout{0};  // whole request; 0: none

  // Sends the query (without the caller's deadline), accepts 200 and 201
  // ("request to timestamp authority failed with status code <n>"
  // otherwise), reads the answer as a granted TimeStampResp, writes
  // "Timestamp fetched with time: <time>" to standard error and returns the
  // answer's bytes.
  Result<std::string> GetTimestampResponse(std::string_view request) const override;
};

// The client options every timestamp-authority connection uses: TLS 1.3
// only (three suites, no session tickets), the CA file replacing the
// system's roots, the client pair when both files are given (one alone
// warns and is ignored), the server name, a dialling limit of `timeout`
// (10 seconds when 0). Fails when a file does not read or holds no
// certificate ("no valid CA certs found in <path>").
Result<HttpClientOptions> GetHTTPTransport(const std::string& ca_cert, const std::string& cert,
                                           const std::string& key, const std::string& server_name,
                                           std::chrono::milliseconds timeout);

// What an answer's signature is checked against; neither set: not checked.
struct TimestampTrust {
  // Any of its timestamping authorities must verify the answer.
  const root::TrustedMaterial* TrustedMaterial = nullptr;
  // Otherwise, when Roots is not empty: this chain (the leaf optional).
  Certificate TSACertificate;
  std::vector<Certificate> Intermediates;
  std::vector<Certificate> Roots;
};

// A timestamp over `bytes` from `client`: the query fails with "error
// creating timestamp request: ...", the client's error is returned
// unchanged, and an answer for other data ("timestamp authority answered
// for other data"), with another nonce ("timestamp authority answered with
// another nonce") or failing `trust` ("verifying the timestamp response:
// ...") is refused.
Result<std::string> GetTimestampedSignature(std::string_view bytes,
                                            const TimestampAuthorityClient& client,
                                            const TimestampTrust& trust = {});

}  // namespace varnel::tsa

// The client of an RFC 3161 timestamp authority at signing time: it asks
// for a timestamp over the SHA-256 digest of a signature and returns the
// authority's answer (a DER TimeStampResp) as it came.
//
// Before an answer is returned it is read: it must be granted and its
// token must be over the digest that was asked for, so an answer for
// other data never reaches a bundle. Whether the authority is trusted is
// the trust material's question (bundle assembly asks it before keeping
// the answer).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"

namespace varnel::sign {

struct TimestampAuthorityOptions {
  // The endpoint itself; no path is added.
  std::string URL;
  // Zero: 30 seconds (written back); negative: no limit of the client's own.
  std::chrono::milliseconds Timeout{0};
  // Further attempts after an answer of 429 or 5xx.
  unsigned Retries = 0;
  // TLS trust, proxies and the like.
  HttpClientOptions Transport;
};

class TimestampAuthority {
 public:
  // Never fails; the options are normalised in place (see Timeout).
  explicit TimestampAuthority(std::shared_ptr<TimestampAuthorityOptions> options);

  // The raw answer. Errors: the request's encoding error, the transport's
  // error, "timestamp authority returned <status>: <body>" for a status
  // other than 200 and 201, the response reader's error (trust/tsa), and
  // "timestamp authority answered for other data" when the token's digest
  // is not the SHA-256 of `signature`.
  Result<std::string> GetTimestamp(const Context& ctx, std::string_view signature) const;

  const TimestampAuthorityOptions& options() const { return *options_; }

 private:
  std::shared_ptr<TimestampAuthorityOptions> options_;
  HttpClient client_;
};

std::shared_ptr<TimestampAuthority> NewTimestampAuthority(
    std::shared_ptr<TimestampAuthorityOptions> options);

// The DER TimeStampReq for a SHA-256 `digest`: version 1, no policy, no
// nonce, no certificate requested.
Result<std::string> TimestampRequest(std::string_view digest);

}  // namespace varnel::sign

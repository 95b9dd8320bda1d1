// The HTTP exchange the certificate-authority and timestamp clients share:
// one client per service, whose requests run under the caller's Context
// and are retried when the service is overloaded or failing.
//
// An answer of status 429 or 500 to 599 is retried up to `retries` times,
// waiting 1, 2, 4, ... seconds between attempts (the caller's Context cuts
// a wait short with its own error); there is no wait after the last
// attempt, whose answer is returned as it is. A transport error ends the
// exchange at once.
#pragma once

#include <chrono>

#include "internal/httpclient/httpclient.h"

namespace varnel::sign::internal {

// The limit of one request when the options give none.
inline constexpr std::chrono::milliseconds kDefaultServiceTimeout{30000};

// A zero `timeout` is replaced by kDefaultServiceTimeout (and written back);
// a negative one leaves requests without a limit of their own.
HttpClient NewRetryingClient(HttpClientOptions transport, std::chrono::milliseconds& timeout,
                             unsigned retries);

}  // namespace varnel::sign::internal

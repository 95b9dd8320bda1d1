#include "trust/pkg/sign/exchange.h"

#include <algorithm>
#include <utility>

namespace varnel::sign::internal {

HttpClient NewRetryingClient(HttpClientOptions transport, std::chrono::milliseconds& timeout,
                             unsigned retries) {
  if (timeout.count() == 0) timeout = kDefaultServiceTimeout;
  transport.timeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(0);
  transport.retry =
      [retries](int attempt,
                const Result<HttpResponse>& outcome) -> std::optional<std::chrono::milliseconds> {
    if (!outcome) return std::nullopt;
    const int status = outcome->status;
    const bool transient = status == 429 || (status >= 500 && status <= 599);
    if (!transient || attempt < 0 || static_cast<unsigned>(attempt) >= retries) return std::nullopt;
    // 2^attempt seconds; the shift is bounded so a huge retry count cannot
    // overflow (the caller's deadline ends such a run long before).
    return std::chrono::milliseconds(1000) * (int64_t{1} << std::min(attempt, 20));
  };
  return HttpClient(std::move(transport));
}

}  // namespace varnel::sign::internal

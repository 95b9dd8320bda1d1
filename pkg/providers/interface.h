// An identity-token provider: a source of OIDC identity tokens that the
// environment the process runs in offers without a login (a CI runner, a
// workload identity agent, a cloud metadata server, a token file).
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"

namespace varnel::providers {

class Interface {
 public:
  virtual ~Interface() = default;
  // Whether this provider can supply a token in the present environment.
  // Re-reads the environment on every call.
  virtual bool Enabled(const Context& ctx) const = 0;
  // A token for `audience`. The text is a credential: callers never log it.
  virtual Result<std::string> Provide(const Context& ctx, const std::string& audience) const = 0;
};

// Identity tokens and the small JSON answers around them take a few KiB; a
// larger answer is refused rather than held in memory.
inline constexpr uint64_t kMaxTokenAnswerBytes = 1u << 20;

// The HTTP settings of every token endpoint a provider calls.
inline HttpClientOptions TokenHttpOptions() {
  HttpClientOptions options;
  options.max_body_bytes = kMaxTokenAnswerBytes;
  return options;
}

}  // namespace varnel::providers

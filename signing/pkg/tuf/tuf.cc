#include "signing/pkg/tuf/tuf.h"

namespace varnel::tuf {

// Placeholder until the legacy TUF client lands in this folder: callers that
// reach it get a clear error instead of an empty trust repository.
Result<std::shared_ptr<const TUF>> NewFromEnv(const Context&) {
  return Fail(Error::New("legacy TUF client is not available in this build"));
}

}  // namespace varnel::tuf

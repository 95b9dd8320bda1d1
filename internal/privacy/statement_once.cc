#include "internal/privacy/statement_once.h"

namespace varnel::privacy {

void Once::Do(const std::function<void()>& body) {
  std::lock_guard<std::mutex> lock(mu_);
  if (done_) return;
  // Marked before the body runs: a body that fails (a declined prompt, say)
  // still counts as the one statement of the process.
  done_ = true;
  if (body) body();
}

Once& StatementOnce() {
  static Once once;
  return once;
}

}  // namespace varnel::privacy

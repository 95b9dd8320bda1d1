// The process-wide guard of the privacy statement. The statement is shown
// before the first transparency-log upload of a signing command, or before
// the identity-token retrieval's service statement, whichever comes first;
// the other is then skipped. Safe to call from any thread.
#pragma once

#include <functional>
#include <mutex>

namespace varnel::privacy {

class Once {
 public:
  // Runs `body` if no body has run through this guard yet; later calls
  // return at once. Concurrent callers wait until the first body is done.
  void Do(const std::function<void()>& body);

 private:
  std::mutex mu_;
  bool done_ = false;
};

// The one guard of the process.
Once& StatementOnce();

}  // namespace varnel::privacy

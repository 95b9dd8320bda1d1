#include "internal/ui/messages.h"

#include <cerrno>

#include <unistd.h>

namespace varnel::ui::ui_internal {

void WriteStderr(std::string_view text) {
  // One write() per message where possible, so that lines from several
  // threads do not interleave mid-line.
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace varnel::ui::ui_internal

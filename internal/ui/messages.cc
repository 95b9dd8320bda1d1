#include "internal/ui/messages.h"

#include <cerrno>

#include <unistd.h>

#include "internal/ui/env.h"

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

void WriteStderr(const Context& ctx, std::string_view text) {
  Env env = EnvFromContext(ctx);
  if (env.Stderr == nullptr) return WriteStderr(text);
  env.Stderr->write(text.data(), static_cast<std::streamsize>(text.size()));
  env.Stderr->flush();
}

}  // namespace varnel::ui::ui_internal

#include "internal/ui/messages.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace varnel::ui::ui_internal {

namespace {

void WriteAll(int fd, std::string_view text) {
  // One write() per message where possible, so that lines from several
  // threads do not interleave mid-line.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void WriteStdout(std::string_view text) {
  // Text the C library may hold for standard output goes first.
  std::fflush(stdout);
  WriteAll(STDOUT_FILENO, text);
}

}  // namespace varnel::ui::ui_internal

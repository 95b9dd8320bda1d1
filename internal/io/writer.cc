/*
 * Hands the unwritten rest of the text to write until none is left, so an empty text succeeds
 * without touching the descriptor.
 */
#include "internal/io/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnel {

Status WriteAllFd(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write {}: {}", name, std::strerror(errno)));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace varnel

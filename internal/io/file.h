// Files as wholes: owning a descriptor, reading a whole file, and writing a
// file the user keeps (keys, public keys, signatures) so that it is never
// seen half-written and never written through a symbolic link.
//
// Error texts name the path and the system's reason: "open PATH: No such
// file or directory", "read PATH: ...", "write PATH: ...".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"

namespace varnel {

// Owns one file descriptor and closes it on destruction. Moves hand the
// descriptor on; -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Close(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void Close();

 private:
  int fd_ = -1;
};

// Opens `path` read-only (close-on-exec). Fails with "open PATH: <reason>".
Result<UniqueFd> OpenForReading(const std::string& path);

// The whole content of the file at `path`. A file that may hold a key is
// safe to read with it: on failure nothing read is left in freed memory.
Result<std::string> ReadFile(const std::string& path);

// Writes `data` as the whole content of `path`: into a new temporary file in
// the same folder (created with `mode`, less the umask), flushed to disk,
// then renamed over `path`. A symbolic link at `path` is replaced by the
// file, never followed; a folder at `path` fails with "open PATH: Is a
// directory". On failure `path` is left as it was and the temporary file is
// removed.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

}  // namespace varnel

#include "pkg/varnel/keys/file_exists.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace varnel {

Result<bool> FileExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(Error::New(fmt::format("stat {}: {}", path, std::strerror(errno))));
  }
  return !S_ISDIR(st.st_mode);
}

}  // namespace varnel

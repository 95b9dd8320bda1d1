/*
 * Serves a token from a file read anew on each Provide call, so a replaced file takes effect at
 * once. Enabled checks only that the path exists, not that it can be read.
 */
#include "pkg/providers/filesystem.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace varnel::providers {

Result<std::string> ReadTokenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Errorf("reading token file: {}", std::strerror(errno)));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Fail(Error::New("reading token file: read error"));
  std::string token = buf.str();
  if (token.ends_with("\r\n")) {
    token.resize(token.size() - 2);
  } else if (token.ends_with('\n')) {
    token.pop_back();
  }
  // The length 3 keeps the NUL in the set. "abc\n\n" lost one line end above and is refused here.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail(Error::New("token file holds a line break or NUL byte"));
  }
  return token;
}

bool Filesystem::Enabled(const Context&) const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0;
}

Result<std::string> Filesystem::Provide(const Context&, const std::string&) const {
  return ReadTokenFile(path_);
}

}  // namespace varnel::providers

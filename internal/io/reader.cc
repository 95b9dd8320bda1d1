#include "internal/io/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace varnel {

const Error& ErrEndOfInput() {
  static const Error kErr = Error::Sentinel("EOF");
  return kErr;
}

StringReader StringReader::Owning(std::string data) {
  StringReader reader{std::string_view()};
  reader.owning_ = true;
  reader.owned_ = std::move(data);
  return reader;
}

Result<size_t> StringReader::Read(char* buffer, size_t size) {
  std::string_view bytes = data();
  size_t n = std::min(size, bytes.size() - pos_);
  if (n > 0) std::memcpy(buffer, bytes.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<FileReader> FileReader::Open(const std::string& path) {
  auto fd = OpenForReading(path);
  if (!fd) return Fail(fd.error());
  return FileReader(std::move(*fd), path);
}

Result<size_t> FileReader::Read(char* buffer, size_t size) {
  if (!fd_.is_open()) return Fail(Errorf("read {}: file is closed", path_));
  if (size == 0) return size_t{0};
  ssize_t n;
  do {
    n = ::read(fd_.get(), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(Errorf("read {}: {}", path_, std::strerror(errno)));
  return static_cast<size_t>(n);
}

Result<std::string> ReadAll(Reader& reader) {
  // Through a stack buffer: most streams read whole here are small
  // (signatures, short messages), and a large zero-filled heap buffer per
  // call would cost more than the read itself.
  std::string out;
  char buffer[16 * 1024];
  for (;;) {
    auto n = reader.Read(buffer, sizeof buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

}  // namespace varnel

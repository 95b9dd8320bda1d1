// Byte streams. A Reader hands out the bytes of one source in order, a chunk
// at a time, so that large inputs (files of several GB) can be hashed or
// copied in constant memory. Read returns the number of bytes written into
// the buffer; 0 means the end of the stream. A Reader is used by one thread
// at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/io/file.h"

namespace varnel {

// "EOF": the input ended before any of what was expected (for instance a
// body or document with no value at all). The one end-of-input sentinel:
// readers of every layer return it so that Is() matches across them.
const Error& ErrEndOfInput();

class Reader {
 public:
  virtual ~Reader() = default;

  // Reads at most `size` bytes into `buffer`. Returns 0 only at the end of
  // the stream (never for a `size` of 0 before it; a 0-byte request returns 0).
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
};

// Reads the bytes of a string. The viewed bytes must outlive the reader,
// unless it was made from an owned string.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view data) : view_(data) {}
  // Owns its bytes.
  static StringReader Owning(std::string data);

  Result<size_t> Read(char* buffer, size_t size) override;

 private:
  std::string_view data() const { return owning_ ? std::string_view(owned_) : view_; }
  bool owning_ = false;
  std::string owned_;
  std::string_view view_;
  size_t pos_ = 0;
};

// Reads a file through its descriptor, which it closes on destruction.
class FileReader final : public Reader {
 public:
  // Fails with "open PATH: <system reason>".
  static Result<FileReader> Open(const std::string& path);

  // Fails with "read PATH: <system reason>".
  Result<size_t> Read(char* buffer, size_t size) override;

 private:
  FileReader(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// Reads the stream to its end. A read error is returned unchanged.
Result<std::string> ReadAll(Reader& reader);

}  // namespace varnel

/*
 * Small wrappers that move whole files between disk and strings for tests.
 */
#include "testing/test_files.h"

#include <fstream>
#include <utility>

#include "internal/io/file.h"

namespace varnel::testfiles {

std::string ReadFile(const std::filesystem::path& path) {
  auto data = varnel::ReadFile(path.string());
  return data ? std::move(*data) : std::string();
}

std::string ReadTestdata(const std::string& name) {
  return ReadFile(std::filesystem::path("testdata") / name);
}

void WriteFile(const std::filesystem::path& path, std::string_view data) {
  // Binary mode leaves newline bytes alone, and the temporary stream closes at the end of the
  // statement, so a following read sees the data.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), data.size());
}

}  // namespace varnel::testfiles

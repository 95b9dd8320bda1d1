#include "testing/test_files.h"

#include <fstream>
#include <sstream>

namespace varnel::testfiles {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadTestdata(const std::string& name) {
  return ReadFile(std::filesystem::path("testdata") / name);
}

void WriteFile(const std::filesystem::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), data.size());
}

}  // namespace varnel::testfiles

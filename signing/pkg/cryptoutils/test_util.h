// Helpers shared by the tests of this folder.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace varnel::cryptoutils_test {

inline std::string ReadTestdata(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace varnel::cryptoutils_test

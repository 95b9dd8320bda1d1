// Whole-file reads and writes for tests (fixtures, keys, files a command
// wrote). Test-only code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnel::testfiles {

// The file's bytes; "" when it cannot be read (the test's own checks then
// fail on the content).
std::string ReadFile(const std::filesystem::path& path);

// The bytes of testdata/<name> beside the test (varnel_test runs every test
// from its source folder); "" when it cannot be read.
std::string ReadTestdata(const std::string& name);

// Creates or truncates the file with exactly these bytes.
void WriteFile(const std::filesystem::path& path, std::string_view data);

}  // namespace varnel::testfiles

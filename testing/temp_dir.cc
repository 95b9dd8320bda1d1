/*
 * Makes a uniquely named directory on construction and deletes the whole tree on destruction.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "testing/test_files.h"

namespace varnel {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl must be a writable buffer.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, std::string_view data) const {
  std::string path = File(name);
  testfiles::WriteFile(path, data);
  return path;
}

}  // namespace varnel

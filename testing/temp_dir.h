// A fresh empty directory under the system's temporary folder for one scope,
// removed with its content when the scope ends. Test-only code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnel {

class TempDir {
 public:
  // Stops the test program when no directory can be made: no test can go
  // on without it.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `data` to `name` inside the directory (created or truncated) and
  // returns its path.
  std::string Write(const std::string& name, std::string_view data) const;

 private:
  std::filesystem::path path_;
};

}  // namespace varnel

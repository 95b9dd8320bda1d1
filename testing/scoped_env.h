// Test-only helpers for code that reads the process environment or writes
// into the working directory: an environment variable set (or unset) for
// one scope, and a fresh temporary working directory for one scope. Both
// restore the previous state when they go away. Process-wide state: use them
// only in tests that run one at a time.
//
// Test-only code: never link it into the tool.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace varnel {

class ScopedEnv {
 public:
  // `value` nullopt: unset for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A new empty directory that is the working directory for the scope, then
// removed with its content.
class ScopedWorkDir {
 public:
  ScopedWorkDir() : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~ScopedWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string Write(const std::string& name, std::string_view data) const {
    return dir_.Write(name, data);
  }

 private:
  std::filesystem::path old_;
  TempDir dir_;  // made after old_ is taken, removed after leaving it
};

}  // namespace varnel

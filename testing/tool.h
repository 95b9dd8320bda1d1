// Runs an outside tool (openssl, ssh-keygen, ...) for a test: the program is
// found on PATH and gets its arguments directly, never through a shell, so
// paths with spaces or quotes pass as they are. Test-only code.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

struct ToolResult {
  bool ok = false;  // started, and exited with 0
  int exit_code = -1;
  std::string out;  // standard output
  // Standard error, or why the tool could not be run.
  std::string err;
};

// A tool still running after `timeout` is killed; `err` then says why.
ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   std::string_view stdin_data = {},
                   std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace varnel

/*
 * Maps one RunProcess call under a deadline onto a ToolResult, whose err carries either the tool's
 * standard error or the message of the error that left no result.
 */
#include "testing/tool.h"

#include "internal/base/context.h"
#include "internal/process/process.h"

namespace varnel {

ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   std::string_view stdin_data, std::chrono::seconds timeout) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.stdin_data = std::string(stdin_data);
  auto run = RunProcess(Context::Background().WithTimeout(timeout), spec);
  ToolResult result;
  // Here ok and exit_code keep their defaults, false and -1.
  if (!run) {
    result.err = run.error().message();
    return result;
  }
  result.ok = run->Succeeded();
  result.exit_code = run->exit_code;
  result.out = std::move(run->stdout_data);
  result.err = std::move(run->stderr_data);
  return result;
}

}  // namespace varnel

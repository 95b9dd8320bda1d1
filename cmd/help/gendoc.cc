/*
 * Writes the reference pages and wraps that work as a command. The handler calls GenDoc and tells
 * an exit-code failure from other errors by the ExitCodeFailure detail that GenDoc attaches.
 */
#include "cmd/help/gendoc.h"

#include <cstdio>
#include <cstdlib>

#include "cmd/varnel/cli/commands.h"
#include "cmd/varnel/cli/templates/templates.h"
#include "cmd/varnel/errors/errors.h"

namespace varnel::help {
namespace {

// An exit-code page that could not be written: the caller stops at once.
struct ExitCodeFailure : ErrorDetail {};

}  // namespace

Status GenDoc(const std::string& dir, std::vector<std::string>* written) {
  if (auto st = errors::GenerateExitCodeDocs(dir); !st) {
    // The message stays the same and the first error is passed along; only the type the handler
    // looks for is new.
    return Fail(
        Error::Typed(st.error().message(), std::make_shared<ExitCodeFailure>(), {st.error()}));
  }
  if (written) written->push_back("varnel_exit_codes.md");
  auto root = cli_tree::New();
  return cli::GenMarkdownTree(*root, dir, written);
}

std::unique_ptr<cli::Command> GenDocCmd() {
  auto cmd = std::make_unique<cli::Command>("gendoc", "Generate varnel's help docs");
  // Shared because the handler runs after this function has returned: flag parsing writes through
  // the raw pointer, and the handler's copy keeps the string alive.
  auto dir = std::make_shared<std::string>();
  cmd->Flags().String(dir.get(), "dir", "d", "doc", "Path to directory in which to generate docs");
  cmd->Args = cli::NoArgs();
  templates::SetCustomUsageFunc(*cmd);
  cmd->RunE = [dir](cli::Command& c, const std::vector<std::string>&) -> Status {
    auto st = GenDoc(*dir);
    if (!st && st.error().As<ExitCodeFailure>()) {
      c.Out(st.error().message() + "\n");
      std::fflush(stdout);
      std::exit(1);
    }
    return st;
  };
  return cmd;
}

}  // namespace varnel::help

// The varnel executable: runs the command tree on the process's arguments
// and ends with the status its error carries (0 on success, 1 for most
// errors, 10 to 13 for the verification outcomes of image verification).
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/varnel/cli/commands.h"
#include "cmd/varnel/errors/errors.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto root = varnel::cli_tree::New();
  auto st = root->Execute(args);
  std::fflush(stdout);
  if (!st) return varnel::errors::ExitCode(st.error());
  return 0;
}

// The `help` program: writes varnel's reference documentation (see
// gendoc.h). Run it from the root of the source tree.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/help/gendoc.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Its one command may also be named: `help gendoc -d out`.
  if (!args.empty() && args[0] == "gendoc") args.erase(args.begin());
  auto cmd = varnel::help::GenDocCmd();
  auto st = cmd->Execute(args);
  if (!st) {
    std::printf("%s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

// The conformance adapter's executable; see conformance.h.
#include <string>
#include <vector>

#include "cmd/conformance/conformance.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return varnel::conformance::Main(args);
}

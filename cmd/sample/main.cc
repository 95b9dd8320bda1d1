// sample: the smallest stand-alone program of the delivery. It writes one
// log line, "Hello, World!" behind the date and time, to standard error and
// exits with status 0; it takes no arguments (any given are ignored) and
// reads no configuration.
#include <cstdio>
#include <ctime>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

int main() {
  const std::string line =
      fmt::format("{:%Y/%m/%d %H:%M:%S} Hello, World!\n", fmt::localtime(std::time(nullptr)));
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 0;
}

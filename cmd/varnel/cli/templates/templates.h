// The help layout of varnel: the framework's usage layout with the local
// flags drawn one per block ("--name=default:" on a header line, the help
// text on the next line, tab-indented and wrapped to the terminal), and a
// writer that reflows the whole help text at 80, 100 or 120 columns when
// standard output is a terminal that wide.
//
// Nothing is kept between calls: every help print reads the terminal size
// afresh. When the size of a terminal cannot be read nothing is wrapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/command.h"

namespace varnel::templates {

// Installs the layout and the reflowing writer on `cmd` (its descendants
// inherit them).
void SetCustomUsageFunc(cli::Command& cmd);

// The local-flag listing: visible flags in name order, each printed by
// HelpFlagPrinter with the limit of GetWordWrapperLimit().
Result<std::string> flagsUsages(const std::vector<cli::Flag*>& flags);

class HelpFlagPrinter {
 public:
  HelpFlagPrinter(size_t wrap_limit, std::string* out) : wrap_limit_(wrap_limit), out_(out) {}
  void PrintHelpFlag(const cli::Flag& flag);

 private:
  size_t wrap_limit_;  // 0: no wrapping
  std::string* out_;
};

// "    -d, --verbose=false:\n" style header and help; see PrintHelpFlag.
std::string writeFlag(const cli::Flag& flag);

struct TerminalSize {
  uint16_t Width = 0;
  uint16_t Height = 0;
};

// The window size of the terminal on `fd`, or none.
std::optional<TerminalSize> GetSize(int fd);

// 120, 100 or 80 for widths of at least that many columns; 0 below 80.
size_t WrapLimitForWidth(size_t width);

// The wrap limit for standard output (or `fd`): 0 when it is not a terminal
// or its size cannot be read.
size_t GetWordWrapperLimit(int fd = 1);

// What a writer to `fd` does with a complete text: reflowed at the bucket of
// the terminal's width when `fd` is a terminal of readable size, else
// unchanged.
std::string ResponsiveText(int fd, std::string_view text);

std::string appendIfNotPresent(std::string_view text, std::string_view addition);

}  // namespace varnel::templates

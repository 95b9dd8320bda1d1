/*
 * Draws the help text of a command and fits it to the terminal. SetCustomUsageFunc hooks two steps
 * into the framework: flagsUsages lays out the flags through HelpFlagPrinter, and the help writer
 * reflows the finished text. Both take their limit from GetWordWrapperLimit, where 0 means no
 * wrapping.
 */
#include "cmd/varnel/cli/templates/templates.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace varnel::templates {

using cli::Flag;

std::optional<TerminalSize> GetSize(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

size_t WrapLimitForWidth(size_t width) {
  // The widest bucket is tested first, so a width falls to the largest one it fills: 119 fails the
  // first test and gives 100.
  if (width >= 120) return 120;
  if (width >= 100) return 100;
  if (width >= 80) return 80;
  return 0;
}

size_t GetWordWrapperLimit(int fd) {
  if (!::isatty(fd)) return 0;
  auto size = GetSize(fd);
  // A terminal that does not tell its size is not wrapped at all.
  if (!size || size->Width == 0) return 0;
  return WrapLimitForWidth(size->Width);
}

std::string ResponsiveText(int fd, std::string_view text) {
  return cli::WrapString(text, GetWordWrapperLimit(fd));
}

std::string writeFlag(const Flag& flag) {
  std::string deprecated =
      flag.deprecated.empty() ? "" : fmt::format(" (DEPRECATED: {})", flag.deprecated);
  // Quotes make an empty string default visible: it prints as '' where a bare value would leave
  // nothing after the equals sign.
  std::string value = flag.value->Type() == "string" ? "'" + flag.def_value + "'" : flag.def_value;
  std::string prefix = flag.shorthand.empty() ? "    " : "    -" + flag.shorthand + ", ";
  return fmt::format("{}--{}={}:\n{}{}", prefix, flag.name, value, flag.usage, deprecated);
}

void HelpFlagPrinter::PrintHelpFlag(const Flag& flag) {
  std::string text = writeFlag(flag);
  size_t nl = text.find('\n');
  if (nl != std::string::npos) {
    std::string first = text.substr(0, nl);
    std::string rest;
    // This is a view into `text`, so `text` must stay unchanged until `rest` is complete.
    std::string_view tail = std::string_view(text).substr(nl + 1);
    // Lines after the header become one paragraph.
    size_t start = 0;
    bool any = false;
    while (true) {
      size_t e = tail.find('\n', start);
      rest += (any ? " " : "") + std::string(tail.substr(start, e - start));
      any = true;
      if (e == std::string_view::npos) break;
      start = e + 1;
    }
    // The 10 columns taken off leave room for the tab. The guard keeps the unsigned subtraction
    // from wrapping round at limit 0.
    if (wrap_limit_ > 10) rest = cli::WrapString(rest, wrap_limit_ - 10);
    text = first + "\n" + rest;
  }
  std::string indented;
  // Indenting comes after wrapping so that lines made by the wrap get their tab too.
  for (char c : text) {
    indented += c;
    if (c == '\n') indented += '\t';
  }
  *out_ += indented + "\n\n";
}

Result<std::string> flagsUsages(const std::vector<Flag*>& flags) {
  // Sorting a copy leaves the caller's order alone.
  std::vector<Flag*> sorted = flags;
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  HelpFlagPrinter printer(GetWordWrapperLimit(), &out);
  for (const Flag* f : sorted) {
    if (f->hidden || !f->deprecated.empty()) continue;
    printer.PrintHelpFlag(*f);
  }
  return out;
}

void SetCustomUsageFunc(cli::Command& cmd) {
  cmd.SetUsageFunc([](cli::Command& c) { return cli::UsageLayout(c, flagsUsages); });
  cmd.SetHelpWriter([](cli::Command& c, std::string_view text) {
    if (c.OutCaptured()) {
      c.Out(text);
      return;
    }
    // One write of the whole text, so the reflow sees every line.
    c.Out(ResponsiveText(STDOUT_FILENO, text));
  });
}

std::string appendIfNotPresent(std::string_view text, std::string_view addition) {
  // This is a substring test, so "abc" already counts as containing "b".
  if (text.find(addition) != std::string_view::npos) return std::string(text);
  return std::string(text) + " " + std::string(addition);
}

}  // namespace varnel::templates

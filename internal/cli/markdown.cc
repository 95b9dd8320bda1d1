// Reference pages in Markdown: one page per available command, in the
// framework's usual layout, without a generated-on footer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/cli/command.h"
#include "internal/io/writer.h"

namespace varnel::cli {
namespace {

// Both the link targets in GenMarkdown and the file names in GenMarkdownTree come from here, which
// is what makes the links resolve. A command path "a b c" becomes "a_b_c.md".
std::string PageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '_');
  return name + ".md";
}

// Shared by the SEE ALSO list and the tree walk, so a page links to a child exactly when the walk
// descends into it.
bool Listed(const Command& c) { return c.IsAvailableCommand() && !c.IsAdditionalHelpTopicCommand(); }

}  // namespace

std::string GenMarkdown(Command& cmd) {
  // Has to run before the flags are collected below, so that a help flag it adds can be listed.
  cmd.EnsureHelpFlag();
  std::string out = "## " + cmd.CommandPath() + "\n\n" + cmd.Short + "\n\n";
  if (!cmd.Long.empty()) out += "### Synopsis\n\n" + cmd.Long + "\n\n";
  if (cmd.Runnable()) out += "```\n" + cmd.UseLine() + "\n```\n\n";
  if (!cmd.Example.empty()) out += "### Examples\n\n```\n" + cmd.Example + "\n```\n\n";
  auto local = cmd.LocalFlags();
  if (std::any_of(local.begin(), local.end(), [](Flag* f) { return !f->hidden && f->deprecated.empty(); })) {
    // The closing fence follows directly, so the usages text must end with its own newline.
    out += "### Options\n\n```\n" + Command::FlagUsages(local) + "```\n\n";
  }
  auto inherited = cmd.InheritedFlags();
  if (std::any_of(inherited.begin(), inherited.end(),
                  [](Flag* f) { return !f->hidden && f->deprecated.empty(); })) {
    out += "### Options inherited from parent commands\n\n```\n" + Command::FlagUsages(inherited) + "```\n\n";
  }
  std::vector<std::string> see_also;
  if (Command* p = cmd.Parent()) {
    see_also.push_back(fmt::format("* [{}]({})\t - {}", p->CommandPath(), PageName(*p), p->Short));
  }
  for (Command* c : cmd.SortedCommands()) {
    if (!Listed(*c)) continue;
    see_also.push_back(fmt::format("* [{}]({})\t - {}", c->CommandPath(), PageName(*c), c->Short));
  }
  if (!see_also.empty()) {
    out += "### SEE ALSO\n\n";
    for (const auto& s : see_also) out += s + "\n";
    out += "\n";
  }
  return out;
}

// Writes children before their parent and stops at the first failure; pages finished by then stay
// on disk. The starting command is not tested with Listed. If given, `written` receives bare page
// names without `dir`.
Status GenMarkdownTree(Command& cmd, const std::string& dir, std::vector<std::string>* written) {
  for (const auto& c : cmd.Commands()) {
    if (!Listed(*c)) continue;
    if (auto st = GenMarkdownTree(*c, dir, written); !st) return st;
  }
  const std::string path = dir + "/" + PageName(cmd);
  const std::string text = GenMarkdown(cmd);
  // An existing page is truncated and replaced.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  if (auto st = WriteAllFd(fd, text, path); !st) {
    ::close(fd);
    return st;
  }
  // Close can report a delayed write error, so the page counts as written only after it succeeds.
  if (::close(fd) != 0) return Fail(Errorf("close {}: {}", path, std::strerror(errno)));
  if (written) written->push_back(PageName(cmd));
  return {};
}

}  // namespace varnel::cli

// Commands of the command-line framework: a tree of named commands, each
// with its own flags, the persistent flags it passes to its descendants, an
// argument rule and its run steps.
//
// Execute runs one command line, in this order: find the command (flags may
// come before, between and after the command words; "--" ends the flags),
// parse its flags, print the deprecation notice of a deprecated command,
// then the argument rule, the nearest persistent pre-run, the required-flag
// and flag-group checks, the pre-check (PreRunE), the run step and, only
// after a run step without error, the nearest persistent post-run.
// `--help`/`-h`, a group without a run step, and ErrHelp() returned by any
// step print the command's help and succeed. Any other error is printed once
// as "Error: <message>" on the error output and returned; usage is never
// printed for an error.
//
// The tree is built and used on the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/flags.h"

namespace varnel::cli {

class Command;

// The "help requested" signal: a step that returns it (or an error wrapping
// it) makes the command print its help and succeed.
const Error& ErrHelp();

using RunFunc = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;
using ArgsRule = std::function<Status(const Command& cmd, const std::vector<std::string>& args)>;

// The argument rules and their messages.
ArgsRule NoArgs();            // "unknown command %q for %q"
ArgsRule ExactArgs(int n);    // "accepts %d arg(s), received %d"
ArgsRule MinimumNArgs(int n);  // "requires at least %d arg(s), only received %d"
ArgsRule MaximumNArgs(int n);  // "accepts at most %d arg(s), received %d"
// Exactly n, each one of the command's ValidArgs ("invalid argument %q for %q").
ArgsRule ExactValidArgs(int n);

// Builds the usage text of a command (without the leading help line).
using UsageFunc = std::function<Result<std::string>(Command& cmd)>;
// Writes a help or usage text; `text` is complete, so a writer may reflow it.
using HelpWriter = std::function<void(Command& cmd, std::string_view text)>;
// Values offered for positional arguments during shell completion.
using ValidArgsFunc = std::function<std::vector<std::string>(
    Command& cmd, const std::vector<std::string>& args, std::string_view to_complete)>;

class Command {
 public:
  explicit Command(std::string use, std::string short_help = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;    // "name [args]": the first word is the name
  std::string Short;  // one line, shown in command listings
  std::string Long;
  std::string Example;
  std::string Deprecated;  // notice; deprecated commands are not listed
  bool Hidden = false;
  bool DisableFlagsInUseLine = false;
  std::vector<std::string> ValidArgs;
  ValidArgsFunc ValidArgsFunction;
  ArgsRule Args;  // none: any arguments (groups: subcommand names only)
  RunFunc PersistentPreRunE;
  RunFunc PreRunE;  // the pre-check
  RunFunc RunE;
  RunFunc PersistentPostRunE;

  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  Command& Root();
  bool HasParent() const { return parent_ != nullptr; }

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(RunE); }
  bool IsAvailableCommand() const;
  bool IsAdditionalHelpTopicCommand() const;
  bool HasAvailableSubCommands() const;
  bool HasHelpSubCommands() const;
  // Children sorted by name.
  std::vector<Command*> SortedCommands() const;

  FlagSet& Flags() { return flags_; }                      // local
  FlagSet& PersistentFlags() { return persistent_flags_; }  // own persistent
  // Every flag the command accepts: local, own persistent, then the
  // persistent flags of its ancestors (nearest first); each name once.
  std::vector<Flag*> AllFlags();
  // Local flags as the help shows them: local and own persistent.
  std::vector<Flag*> LocalFlags();
  std::vector<Flag*> InheritedFlags();
  Flag* LookupFlag(std::string_view name);
  // Adds the command's -h/--help switch unless it has one (Execute, the
  // help and the reference pages do this themselves).
  void EnsureHelpFlag();
  // Sets a flag in scope from text, as one command-line occurrence would.
  Status SetFlag(std::string_view name, std::string_view text);
  bool FlagChanged(std::string_view name);

  void MarkFlagRequired(std::string_view name);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  void MarkFlagsOneRequired(std::vector<std::string> names);
  // Installs the normaliser on every flag set of this command and its
  // descendants, present and future.
  void SetGlobalNormalizationFunc(NormalizeFunc f);

  // Usage and help. Both are inherited from the nearest ancestor that set
  // one; the defaults are the framework's layout and the output writer.
  void SetUsageFunc(UsageFunc f) { usage_func_ = std::move(f); }
  void SetHelpWriter(HelpWriter w) { help_writer_ = std::move(w); }
  Result<std::string> UsageString();
  // The long text (or the short one), a blank line and the usage.
  Status Help();
  // The framework's standard listing of flags ("  -d, --verbose   log...").
  static std::string FlagUsages(const std::vector<Flag*>& flags, size_t cols = 0);

  // Output of the whole tree: standard output and standard error, or
  // strings when captured (tests). Writes go out unbuffered.
  void CaptureOutput(std::string* out, std::string* err);
  void Out(std::string_view text);
  void Err(std::string_view text);
  bool OutCaptured();

  // Runs one command line (without the program name); see the top of this
  // file. Returns the error it printed.
  Status Execute(const std::vector<std::string>& args);

  // Shell completion: the hidden "__complete" command of the root and the
  // scripts that call it.
  void InitCompletionCommand();

 private:
  friend class Executor;
  Command* FindChild(std::string_view name) const;
  Status ValidateRequiredFlags();
  Status ValidateFlagGroups();

  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  FlagSet flags_;
  FlagSet persistent_flags_;
  bool help_flag_added_ = false;
  std::vector<std::vector<std::string>> exclusive_groups_;
  std::vector<std::vector<std::string>> one_required_groups_;
  NormalizeFunc normalize_;
  UsageFunc usage_func_;
  HelpWriter help_writer_;
  std::string* captured_out_ = nullptr;
  std::string* captured_err_ = nullptr;
};

// The shell completion script of the tree for "bash", "zsh", "fish" or
// "powershell" (anything else gives ""). Every script asks the program's
// hidden "__complete" command, which prints one candidate per line ("value"
// or "value<TAB>description") and a last line ":<directive>" (bits: 1 error,
// 2 no space, 4 no file completion, 8 filter by the listed extensions, 16
// directories only).
std::string CompletionScript(Command& root, std::string_view shell);

// What "__complete" prints for the words after it (the last word is the one
// being completed, possibly empty).
std::string Complete(Command& root, const std::vector<std::string>& words);

// A completion spec of the whole tree for terminal tools that draw their
// own completion menus, as one JSON document: each command's name,
// description, subcommands, flags (with "isPersistent" for flags its
// descendants inherit, "isRepeatable" for lists, "args" for flags that take
// a value) and whether it takes arguments. Hidden commands and flags are
// left out unless `include_hidden` (then marked "hidden"); the completion
// helper "__complete" never appears; deprecated commands are marked
// "deprecated".
std::string GenFigSpec(Command& root, bool include_hidden);

// The reference page of a command in Markdown: name and short help,
// synopsis (long help), use line, examples, its flags and the inherited
// ones in the standard listing, and links to its parent and its available
// children ("<command_path_with_underscores>.md").
std::string GenMarkdown(Command& cmd);
// Writes the page of `cmd` and of every available descendant into `dir`:
// children first, in the order they were added, each page after its
// subtree, `cmd`'s own page last. The file names written are appended to
// `written` when given. The first page that cannot be written ends the walk
// (pages written before stay).
Status GenMarkdownTree(Command& cmd, const std::string& dir,
                       std::vector<std::string>* written = nullptr);

// The usage layout: "Usage:", examples, the command listing, the local
// flags drawn by `local_flags`, the inherited flags in the standard listing,
// help topics and the closing hint.
using FlagsRenderer = std::function<Result<std::string>(const std::vector<Flag*>& flags)>;
Result<std::string> UsageLayout(Command& cmd, const FlagsRenderer& local_flags);

// The layout with the standard listing for the local flags too, used when
// no ancestor set a usage function.
Result<std::string> DefaultUsage(Command& cmd);

// Greedy word wrap at white space: no line longer than `limit` columns
// except a single word that is longer; existing line ends are kept. A limit
// of 0 returns the text unchanged.
std::string WrapString(std::string_view text, size_t limit);

// White space removed at the end / at both ends.
std::string TrimRightSpace(std::string_view text);
std::string Rpad(std::string_view text, size_t width);

}  // namespace varnel::cli

/*
 * Builds and queries a tree of commands, checks their flags and arguments, and turns a command
 * into help or usage text. Each node owns its children and keeps a plain pointer to its parent;
 * flag lookup, output and the usage and help hooks work by climbing those pointers. Help gathers
 * the long text and the usage, UsageString picks the nearest usage hook or else DefaultUsage, and
 * UsageLayout draws the sections with FlagUsages for the flag columns. The root's capture pointers
 * decide where the text of the whole tree goes. The help switch has to exist before flags are
 * listed, so both Help and UsageString add it first.
 */
#include "internal/cli/command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/io/writer.h"

namespace varnel::cli {
namespace {

// Smallest width of the name column in the command and help topic listings; a longer name widens
// the column for the whole listing.
constexpr size_t kMinNamePadding = 11;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Gives "-o, --output" when there is a shorthand and "--output" when there is none.
std::string FlagDisplayName(const Flag& f) {
  return f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
}

Error InvalidValue(const Flag& f, std::string_view text, const Error& cause) {
  return Errorf("invalid argument {} for {} flag: {}", Quote(text), Quote(FlagDisplayName(f)),
                cause);
}

// Tells whether the default is the empty value of its type, in which case FlagUsages leaves out
// the "(default ...)" note. An int with default "8" gets the note, one with "0" does not. A type
// not named here counts as zero if its text matches any of the usual empty forms.
bool DefaultIsZero(const Flag& f) {
  const std::string t = f.value->Type();
  const std::string& d = f.def_value;
  if (t == "bool") return d == "false";
  if (t == "duration") return d == "0" || d == "0s";
  if (t == "int") return d == "0";
  if (t == "string") return d.empty();
  if (t == "strings" || t == "stringArray" || t == "stringToString") return d == "[]";
  return d.empty() || d == "0" || d == "false" || d == "<nil>" || d == "[]";
}

// A back-quoted word in the usage names the value; otherwise its type does.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  // With usage "write to `FILE`" the result is {"FILE", "write to FILE"}. A single back quote
  // without a partner is left in the text and the type name is used.
  std::string usage = f.usage;
  size_t a = usage.find('`');
  if (a != std::string::npos) {
    size_t b = usage.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = usage.substr(a + 1, b - a - 1);
      return {name, usage.substr(0, a) + name + usage.substr(b + 1)};
    }
  }
  std::string name = f.value->Type();
  // A bool switch needs no value, so it gets no placeholder after its name.
  if (name == "bool") name.clear();
  return {name, usage};
}

}  // namespace

// One object is created on first use and every caller gets a reference to it, so its identity
// stays the same for the life of the program.
const Error& ErrHelp() {
  static const Error e = Error::Sentinel("help requested");
  return e;
}

// Only the first argument is reported, worded as an unknown command because a stray word here is
// usually a mistyped subcommand.
ArgsRule NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Status {
    if (!args.empty()) {
      return Fail(Errorf("unknown command {} for {}", Quote(args[0]), Quote(cmd.CommandPath())));
    }
    return {};
  };
}

// The returned rule holds its own copy of n, since it runs long after this call has ended. The
// size is cast to int so that the comparison stays signed.
ArgsRule ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return Fail(Errorf("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

ArgsRule MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) < n) {
      return Fail(Errorf("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}

ArgsRule MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) > n) {
      return Fail(Errorf("accepts at most {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

// The count is checked before the values, so a wrong number of arguments is reported even when one
// of them is also invalid. ValidArgs is read when the rule runs, so it may be filled in after the
// rule is created.
ArgsRule ExactValidArgs(int n) {
  return [n](const Command& cmd, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return Fail(Errorf("accepts {} arg(s), received {}", n, args.size()));
    }
    for (const auto& a : args) {
      if (std::find(cmd.ValidArgs.begin(), cmd.ValidArgs.end(), a) == cmd.ValidArgs.end()) {
        return Fail(Errorf("invalid argument {} for {}", Quote(a), Quote(cmd.CommandPath())));
      }
    }
    return {};
  };
}

Command::Command(std::string use, std::string short_help)
    : Use(std::move(use)), Short(std::move(short_help)) {
  // The hook keeps a pointer to this command, which holds because commands cannot be copied or
  // moved. Err looks up the root at the moment of the notice, so a command attached to a tree
  // later still writes to that tree's output.
  auto notice = [this](Flag& f) {
    if (!f.deprecated.empty()) Err(DeprecationNotice(f));
  };
  flags_.SetOnSet(notice);
  persistent_flags_.SetOnSet(notice);
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  // The reference stays good when children_ grows, because the vector moves the owning pointers
  // and not the commands themselves.
  Command& added = *children_.back();
  // A normaliser set on the root before this child existed is passed on here, to the child and to
  // the subtree it brings along.
  if (Root().normalize_) added.SetGlobalNormalizationFunc(Root().normalize_);
  return added;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::Name() const {
  // Without a space, find gives npos and substr returns the whole text, so both "get" and "get
  // NAME" are named "get".
  size_t sp = Use.find(' ');
  return Use.substr(0, sp);
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (DisableFlagsInUseLine) return line;
  // A Use text that places "[flags]" itself keeps its position. Otherwise "get NAME" under "app"
  // becomes "app get NAME [flags]".
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsAvailableCommand() const {
  if (!Deprecated.empty() || Hidden) return false;
  // A help command without a run step does not make its parent look like a group with usable
  // subcommands. UsageLayout and Complete let "help" in by name instead.
  if (parent_ && Name() == "help" && parent_->FindChild("help") == this && !Runnable()) return false;
  return Runnable() || HasAvailableSubCommands();
}

// A command without a run step is a help topic if all its children are topics too; a leaf passes
// because its loop has nothing to reject. One runnable child turns the parent into an ordinary
// group.
bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !Deprecated.empty() || Hidden) return false;
  for (const auto& c : children_) {
    if (!c->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

bool Command::HasHelpSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  std::sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::FindChild(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

void Command::EnsureHelpFlag() {
  // The guard makes repeated calls harmless, which matters because Help calls this and then
  // UsageString calls it again.
  if (help_flag_added_) return;
  help_flag_added_ = true;
  // A "help" flag already in scope is kept, even one inherited from an ancestor's persistent
  // flags.
  if (LookupFlag("help")) return;
  static bool sink;
  // Each command has its own help switch; the value itself is read through
  // Changed(), so one shared variable is enough.
  flags_.Bool(&sink, "help", LookupFlag("h") || flags_.LookupShort('h') ? "" : "h", false,
              "help for " + Name());
}

std::vector<Flag*> Command::AllFlags() {
  std::vector<Flag*> out;
  // The first flag with a name wins, so a local flag hides an ancestor's persistent flag of the
  // same name. LookupFlag searches in the same order, and the two must agree or a listed flag
  // would not be the one that gets set.
  std::set<std::string> seen;
  auto add = [&](FlagSet& fs) {
    for (const auto& f : fs.All()) {
      if (seen.insert(f->name).second) out.push_back(f.get());
    }
  };
  add(flags_);
  add(persistent_flags_);
  for (Command* p = parent_; p; p = p->parent_) add(p->persistent_flags_);
  return out;
}

std::vector<Flag*> Command::LocalFlags() {
  std::vector<Flag*> out;
  for (const auto& f : flags_.All()) out.push_back(f.get());
  for (const auto& f : persistent_flags_.All()) out.push_back(f.get());
  return out;
}

std::vector<Flag*> Command::InheritedFlags() {
  std::vector<Flag*> out;
  std::set<std::string> seen;
  // The command's own names go in first so that an ancestor's flag hidden by one of them is not
  // shown as inherited.
  for (const auto& f : flags_.All()) seen.insert(f->name);
  for (const auto& f : persistent_flags_.All()) seen.insert(f->name);
  for (Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->persistent_flags_.All()) {
      if (seen.insert(f->name).second) out.push_back(f.get());
    }
  }
  return out;
}

Flag* Command::LookupFlag(std::string_view name) {
  if (Flag* f = flags_.Lookup(name)) return f;
  if (Flag* f = persistent_flags_.Lookup(name)) return f;
  for (Command* p = parent_; p; p = p->parent_) {
    if (Flag* f = p->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

Status Command::SetFlag(std::string_view name, std::string_view text) {
  Flag* f = LookupFlag(name);
  if (!f) return Fail(Errorf("no such flag -{}", name));
  // A rejected value returns before the changed mark is set, so the required and group checks
  // still see the flag as it was.
  if (auto st = f->value->Set(text); !st) return Fail(InvalidValue(*f, text, st.error()));
  f->changed = true;
  if (!f->deprecated.empty()) Err(DeprecationNotice(*f));
  return {};
}

bool Command::FlagChanged(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f && f->changed;
}

void Command::MarkFlagRequired(std::string_view name) {
  // The flag must already be in scope, since an unknown name is ignored. The mark sits on the flag
  // itself: marking an inherited flag makes it required for every command that shares it.
  if (Flag* f = LookupFlag(name)) f->required = true;
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  // Only names are stored and they are looked up at validation, so a group may be declared before
  // its flags.
  exclusive_groups_.push_back(std::move(names));
}

void Command::MarkFlagsOneRequired(std::vector<std::string> names) {
  one_required_groups_.push_back(std::move(names));
}

void Command::SetGlobalNormalizationFunc(NormalizeFunc f) {
  // The function is kept as well as applied, so that AddCommand can hand the root's copy to
  // commands added later. Children are overwritten even if they had their own.
  normalize_ = f;
  flags_.SetNormalizeFunc(f);
  persistent_flags_.SetNormalizeFunc(f);
  for (auto& c : children_) c->SetGlobalNormalizationFunc(f);
}

Status Command::ValidateRequiredFlags() {
  std::vector<std::string> missing;
  for (Flag* f : AllFlags()) {
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (missing.empty()) return {};
  // Sorting makes the message independent of the order in which flags were declared.
  std::sort(missing.begin(), missing.end());
  std::string list;
  for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + Quote(missing[i]);
  return Fail(Errorf("required flag(s) {} not set", list));
}

Status Command::ValidateFlagGroups() {
  auto join = [](const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : "") + v[i];
    return out;
  };
  for (const auto& group : exclusive_groups_) {
    std::vector<std::string> set;
    for (const auto& n : group) {
      // A name that matches no flag counts as not set.
      if (FlagChanged(n)) set.push_back(n);
    }
    if (set.size() > 1) {
      // Only the second list is sorted; the group keeps its declared order. For group b, a, c with
      // b and a set, the message shows [b a c] and then [a b].
      std::sort(set.begin(), set.end());
      return Fail(Errorf("if any flags in the group [{}] are set none of the others can be; [{}] were all set",
                         join(group, " "), join(set, " ")));
    }
  }
  for (const auto& group : one_required_groups_) {
    // An empty group can never be satisfied, because any_of over nothing is false.
    bool any = std::any_of(group.begin(), group.end(), [&](const auto& n) { return FlagChanged(n); });
    if (!any) {
      return Fail(Errorf("at least one of the flags in the group [{}] is required", join(group, " ")));
    }
  }
  return {};
}

// Out and Err read these pointers from the root only, so call this on the root. The strings are
// appended to and not owned, so they must outlive their use; null goes back to the real
// descriptor.
void Command::CaptureOutput(std::string* out, std::string* err) {
  captured_out_ = out;
  captured_err_ = err;
}

void Command::Out(std::string_view text) {
  Command& r = Root();
  if (r.captured_out_) {
    r.captured_out_->append(text);
  } else {
    (void)WriteAllFd(STDOUT_FILENO, text, "/dev/stdout");
  }
}

void Command::Err(std::string_view text) {
  Command& r = Root();
  if (r.captured_err_) {
    r.captured_err_->append(text);
  } else {
    (void)WriteAllFd(STDERR_FILENO, text, "/dev/stderr");
  }
}

bool Command::OutCaptured() { return Root().captured_out_ != nullptr; }

std::string Command::FlagUsages(const std::vector<Flag*>& flags, size_t cols) {
  std::vector<Flag*> sorted = flags;
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> lines;
  size_t maxlen = 0;
  for (const Flag* f : sorted) {
    // UsageLayout uses this same test before it prints a heading; change both together or a
    // heading may stand over an empty list.
    if (f->hidden || !f->deprecated.empty()) continue;
    std::string line = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) line += " " + varname;
    // The zero byte marks where the usage starts. The column cannot be fixed yet, because maxlen
    // is known only after all flags have been seen.
    line += '\0';
    maxlen = std::max(maxlen, line.size());
    line += usage;
    if (!DefaultIsZero(*f)) {
      line += f->value->Type() == "string" ? " (default " + Quote(f->def_value) + ")"
                                           : " (default " + f->def_value + ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const auto& line : lines) {
    size_t sidx = line.find('\0');
    std::string usage = line.substr(sidx + 1);
    // Wrapping needs at least one column to the right of the flag names. With maxlen 20 and cols
    // 80 the text wraps at 58 and continuation lines are indented by 22; cols 0 turns wrapping
    // off.
    if (cols > maxlen + 2) {
      // Continuation lines start under the help column.
      std::string wrapped = WrapString(usage, cols - maxlen - 2);
      std::string indent(maxlen + 2, ' ');
      std::string joined;
      for (char c : wrapped) {
        joined += c;
        if (c == '\n') joined += indent;
      }
      usage = joined;
    }
    // maxlen counts the marker byte, so the longest flag gets one padding space plus the two fixed
    // ones, and its usage starts at column maxlen + 2 like all the others.
    out += line.substr(0, sidx) + " " + std::string(maxlen - sidx, ' ') + " " + usage + "\n";
  }
  return out;
}

Result<std::string> Command::UsageString() {
  EnsureHelpFlag();
  for (Command* c = this; c; c = c->parent_) {
    // The hook of an ancestor is called with this command, so one function set on the root can
    // serve the whole tree.
    if (c->usage_func_) return c->usage_func_(*this);
  }
  return DefaultUsage(*this);
}

Status Command::Help() {
  EnsureHelpFlag();
  std::string text;
  const std::string& head = Long.empty() ? Short : Long;
  if (!head.empty()) text += TrimRightSpace(head) + "\n\n";
  if (Runnable() || !children_.empty()) {
    auto usage = UsageString();
    // If the usage cannot be built, nothing is written, not even the long text.
    if (!usage) return Fail(usage.error());
    text += *usage;
  }
  for (Command* c = this; c; c = c->parent_) {
    if (c->help_writer_) {
      c->help_writer_(*this, text);
      return {};
    }
  }
  Out(text);
  return {};
}

Result<std::string> DefaultUsage(Command& cmd) {
  return UsageLayout(cmd, [](const std::vector<Flag*>& flags) -> Result<std::string> {
    return Command::FlagUsages(flags);
  });
}

Result<std::string> UsageLayout(Command& cmd, const FlagsRenderer& local_flags) {
  std::string out = "Usage:";
  if (cmd.Runnable()) out += "\n  " + cmd.UseLine();
  if (cmd.HasAvailableSubCommands()) out += "\n  " + cmd.CommandPath() + " [command]";
  if (!cmd.Example.empty()) out += "\n\nExamples:\n" + cmd.Example;
  size_t pad = kMinNamePadding, path_pad = kMinNamePadding;
  for (Command* c : cmd.SortedCommands()) {
    // Hidden commands count towards the widths too. Help topics are listed by full path and so
    // need a width of their own.
    pad = std::max(pad, c->Name().size());
    path_pad = std::max(path_pad, c->CommandPath().size());
  }
  if (cmd.HasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    for (Command* c : cmd.SortedCommands()) {
      if (c->IsAvailableCommand() || c->Name() == "help") {
        out += "\n  " + Rpad(c->Name(), pad) + " " + c->Short;
      }
    }
  }
  auto local = cmd.LocalFlags();
  if (std::any_of(local.begin(), local.end(), [](Flag* f) { return !f->hidden && f->deprecated.empty(); })) {
    auto text = local_flags(local);
    if (!text) return Fail(text.error());
    // Trimming drops the listing's last line end, so the next section's two line ends leave
    // exactly one blank line.
    out += "\n\nFlags:\n" + TrimRightSpace(*text);
  }
  auto inherited = cmd.InheritedFlags();
  if (std::any_of(inherited.begin(), inherited.end(),
                  [](Flag* f) { return !f->hidden && f->deprecated.empty(); })) {
    out += "\n\nGlobal Flags:\n" + TrimRightSpace(Command::FlagUsages(inherited));
  }
  if (cmd.HasHelpSubCommands()) {
    out += "\n\nAdditional help topics:";
    for (Command* c : cmd.SortedCommands()) {
      if (c->IsAdditionalHelpTopicCommand()) out += "\n  " + Rpad(c->CommandPath(), path_pad) + " " + c->Short;
    }
  }
  if (cmd.HasAvailableSubCommands()) {
    out += "\n\nUse \"" + cmd.CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string WrapString(std::string_view text, size_t limit) {
  if (limit == 0) return std::string(text);
  std::string out, word, spaces;
  size_t line_len = 0;
  auto flush_word = [&] {
    if (word.empty()) return;
    // The pending spaces are dropped at a break. With limit 10, "alpha beta gamma" fits "alpha
    // beta" (5 + 1 + 4 = 10), then "gamma" would reach 16 and moves to the next line. Lengths are
    // counted in bytes.
    if (line_len > 0 && line_len + spaces.size() + word.size() > limit) {
      out += '\n';
      line_len = 0;
      spaces.clear();
    }
    out += spaces;
    line_len += spaces.size();
    spaces.clear();
    out += word;
    line_len += word.size();
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      flush_word();
      spaces.clear();
      out += '\n';
      line_len = 0;
    } else if (IsSpace(c)) {
      flush_word();
      spaces += c;
    } else {
      word += c;
    }
  }
  flush_word();
  // Trailing spaces are kept after text but dropped when they would stand alone after a line end:
  // "a\n  " gives "a\n".
  if (line_len > 0 || out.empty() || out.back() != '\n') out += spaces;
  return out;
}

std::string TrimRightSpace(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string Rpad(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace varnel::cli

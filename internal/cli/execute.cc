// Finding the command of a command line, parsing its flags and running its
// steps in order.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/cli/command.h"

namespace varnel::cli {

// Stateless steps behind Command::Execute: Find picks the command, ParseFlags turns the leftover
// words into flag values and positionals, and RunSteps validates them and calls the hooks.
// TakesNextWord serves Find, while LookupShort and SetParsed serve ParseFlags.
class Executor {
 public:
  // Whether a flag word takes the next word as its value.
  static bool TakesNextWord(Command& cmd, std::string_view word) {
    if (word.size() > 2 && word.substr(0, 2) == "--") {
      std::string_view name = word.substr(2);
      // "--name=value" carries its own value, so the following word is left alone.
      if (name.find('=') != std::string_view::npos) return false;
      Flag* f = cmd.LookupFlag(name);
      // An unknown flag yields false here; the error for it comes later, from ParseFlags.
      return f && !f->IsBool();
    }
    if (word.size() == 2 && word[0] == '-') {
      for (Command* c = &cmd; c; c = c->parent_) {
        Flag* f = c->flags_.LookupShort(word[1]);
        if (!f) f = c->persistent_flags_.LookupShort(word[1]);
        if (f) return !f->IsBool();
      }
    }
    return false;
  }

  // The command's own flags win, then its persistent ones, then the persistent flags of its
  // ancestors, nearest first. A shorthand reused lower in the tree therefore shadows the inherited
  // one.
  static Flag* LookupShort(Command& cmd, char c) {
    if (Flag* f = cmd.flags_.LookupShort(c)) return f;
    if (Flag* f = cmd.persistent_flags_.LookupShort(c)) return f;
    for (Command* p = cmd.parent_; p; p = p->parent_) {
      if (Flag* f = p->persistent_flags_.LookupShort(c)) return f;
    }
    return nullptr;
  }

  // The error names the flag as "--name", or as "-n, --name" when it has a shorthand.
  static Status SetParsed(Command& cmd, Flag& f, std::string_view text) {
    if (auto st = f.value->Set(text); !st) {
      return Fail(Errorf("invalid argument {} for {} flag: {}", Quote(text),
                         Quote(f.shorthand.empty() ? "--" + f.name
                                                   : "-" + f.shorthand + ", --" + f.name),
                         st.error()));
    }
    // Reached after a successful Set, so a rejected value does not mark the flag as changed.
    f.changed = true;
    if (!f.deprecated.empty()) cmd.Err(DeprecationNotice(f));
    return {};
  }

  // Parses `words` (flags and positional arguments of `cmd`).
  static Result<std::vector<std::string>> ParseFlags(Command& cmd,
                                                     const std::vector<std::string>& words) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      // The terminator itself is dropped, and all words after it become positional, even those
      // starting with a dash.
      if (w == "--") {
        positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1, words.end());
        break;
      }
      if (w.size() > 2 && w[0] == '-' && w[1] == '-') {
        std::string name = w.substr(2);
        std::optional<std::string> value;
        // Splits at the first '=', so "--set=a=b" gives the name "set" and the value "a=b".
        if (size_t eq = name.find('='); eq != std::string::npos) {
          value = name.substr(eq + 1);
          name.resize(eq);
        }
        Flag* f = cmd.LookupFlag(name);
        if (!f) return Fail(Errorf("unknown flag: --{}", name));
        if (!value) {
          // A bool flag does not consume the next word: "--verbose false" sets true and leaves
          // "false" as a positional. Turning it off takes "--verbose=false".
          if (f->IsBool()) {
            value = "true";
          } else if (i + 1 < words.size()) {
            // The next word is taken as it stands, even if it starts with a dash, and the
            // increment keeps the loop from reading it again.
            value = words[++i];
          } else {
            return Fail(Errorf("flag needs an argument: --{}", name));
          }
        }
        if (auto st = SetParsed(cmd, *f, *value); !st) return Fail(st.error());
        continue;
      }
      // A lone "-" fails this test and stays positional.
      if (w.size() > 1 && w[0] == '-') {
        // Walks a cluster of shorthands. With a bool v and an int n, "-vn5" sets v to true, moves
        // on to n and gives it the rest, "5".
        for (size_t j = 1; j < w.size(); ++j) {
          Flag* f = LookupShort(cmd, w[j]);
          if (!f) {
            return Fail(Errorf("unknown shorthand flag: '{}' in {}", w[j], w));
          }
          std::string rest = w.substr(j + 1);
          if (f->IsBool()) {
            if (!rest.empty() && rest[0] == '=') {
              if (auto st = SetParsed(cmd, *f, rest.substr(1)); !st) return Fail(st.error());
              break;
            }
            if (auto st = SetParsed(cmd, *f, "true"); !st) return Fail(st.error());
            continue;
          }
          std::string value;
          if (!rest.empty()) {
            // "-n5" and "-n=5" both give "5"; one leading '=' is dropped.
            value = rest[0] == '=' ? rest.substr(1) : rest;
          } else if (i + 1 < words.size()) {
            value = words[++i];
          } else {
            return Fail(Errorf("flag needs an argument: '{}' in -{}", w[j], w[j]));
          }
          if (auto st = SetParsed(cmd, *f, value); !st) return Fail(st.error());
          // The value used up the rest of the word, so no further shorthands are read from it.
          break;
        }
        continue;
      }
      positional.push_back(w);
    }
    return positional;
  }

  // The command named by the leading command words (flags may come
  // between them) and the words left for it.
  static Command& Find(Command& root, const std::vector<std::string>& args,
                       std::vector<std::string>& rest) {
    Command* cur = &root;
    // Turns false at the first plain word that names no child. From then on words are arguments,
    // even if a later one matches a command name.
    bool searching = true;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") {
        // The "--" is kept in rest because ParseFlags still needs it to stop reading flags.
        rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
        break;
      }
      if (a.size() > 1 && a[0] == '-') {
        rest.push_back(a);
        // The flag's value moves along with it, so it is not taken for a command name. The lookup
        // uses the command found so far, not the final one.
        if (TakesNextWord(*cur, a) && i + 1 < args.size()) rest.push_back(args[++i]);
        continue;
      }
      if (searching) {
        if (Command* child = cur->FindChild(a)) {
          cur = child;
          continue;
        }
        searching = false;
      }
      rest.push_back(a);
    }
    return *cur;
  }

  // Runs the checks and hooks in a fixed order and stops at the first failure. An ErrHelp result
  // is a request that Execute answers by printing help.
  static Status RunSteps(Command& cmd, const std::vector<std::string>& args) {
    if (!cmd.Deprecated.empty()) {
      cmd.Err(fmt::format("Command {} is deprecated, {}\n", Quote(cmd.Name()), cmd.Deprecated));
    }
    // Tested before any validation, so asking for help works even when arguments or required flags
    // are missing.
    if (cmd.FlagChanged("help")) return Fail(ErrHelp());
    if (!cmd.Runnable()) {
      // A command that only groups others treats a leftover word as an unknown subcommand; with no
      // words left it shows its help.
      if (!args.empty() && !cmd.Args && !cmd.children_.empty()) {
        return Fail(Errorf("unknown command {} for {}", Quote(args[0]), Quote(cmd.CommandPath())));
      }
      return Fail(ErrHelp());
    }
    if (cmd.Args) {
      if (auto st = cmd.Args(cmd, args); !st) return st;
    }
    // Only the nearest hook runs, starting at the command itself, so a child's hook replaces its
    // parent's. The hook receives the command being run, not the one that declares it.
    for (Command* c = &cmd; c; c = c->parent_) {
      if (c->PersistentPreRunE) {
        if (auto st = c->PersistentPreRunE(cmd, args); !st) return st;
        break;
      }
    }
    if (auto st = cmd.ValidateRequiredFlags(); !st) return st;
    if (auto st = cmd.ValidateFlagGroups(); !st) return st;
    if (cmd.PreRunE) {
      if (auto st = cmd.PreRunE(cmd, args); !st) return st;
    }
    if (auto st = cmd.RunE(cmd, args); !st) return st;
    // Same nearest-hook rule as before the run; a failing RunE has already returned, so the hook
    // is skipped then.
    for (Command* c = &cmd; c; c = c->parent_) {
      if (c->PersistentPostRunE) return c->PersistentPostRunE(cmd, args);
    }
    return {};
  }
};

namespace {

// Adds "help" only to a root that has subcommands and none by that name, so repeated Execute calls
// can go through here.
void InitHelpCommand(Command& root) {
  if (root.Commands().empty()) return;
  for (const auto& c : root.Commands()) {
    if (c->Name() == "help") return;
  }
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->Long = "Help provides help for any command in the application.\nSimply type " +
               root.Name() + " help [path to command] for full details.";
  help->RunE = [](Command& self, const std::vector<std::string>& args) -> Status {
    // Walks down from the root one word at a time, so "help a b" shows the help of b under a. No
    // words means the root's own help.
    Command* target = &self.Root();
    for (const auto& a : args) {
      Command* next = nullptr;
      for (const auto& c : target->Commands()) {
        if (c->Name() == a) next = c.get();
      }
      if (!next) {
        std::string topic = "[";
        for (size_t i = 0; i < args.size(); ++i) topic += (i ? " `" : "`") + args[i] + "`";
        self.Out("Unknown help topic " + topic + "]\n");
        auto usage = self.Root().UsageString();
        if (usage) self.Out(*usage);
        // An unknown topic prints the usage and still counts as success.
        return {};
      }
      target = next;
    }
    return target->Help();
  };
  root.AddCommand(std::move(help));
}

}  // namespace

// Starts from the root whichever command it is called on.
Status Command::Execute(const std::vector<std::string>& args) {
  Command& root = Root();
  // Must precede Find, or the word "help" would not resolve to a command.
  InitHelpCommand(root);
  if (!args.empty() && args[0] == "__complete" && root.FindChild("__complete")) {
    // The words after it are a command line being typed: never parsed here.
    root.Out(Complete(root, std::vector<std::string>(args.begin() + 1, args.end())));
    return {};
  }
  std::vector<std::string> rest;
  Command& cmd = Executor::Find(root, args, rest);
  // Needs to come before ParseFlags, which rejects flags it cannot look up.
  cmd.EnsureHelpFlag();
  Status st;
  auto positional = Executor::ParseFlags(cmd, rest);
  if (!positional) {
    st = Fail(positional.error());
  } else {
    st = Executor::RunSteps(cmd, *positional);
  }
  // A help request prints no "Error:" line, and its status is that of Help itself.
  if (!st && st.error().Is(ErrHelp())) return cmd.Help();
  if (!st) cmd.Err("Error: " + st.error().message() + "\n");
  return st;
}

}  // namespace varnel::cli

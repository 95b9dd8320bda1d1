// The completion spec of a command tree for terminal tools with their own
// completion menus (a JSON document).
#include <algorithm>

#include "internal/cli/command.h"
#include "internal/json/json.h"

namespace varnel::cli {
namespace {

// Writes one flag as an object. The caller decides whether it should appear at all and whether it
// is persistent.
void WriteOption(JsonWriter& w, const Flag& f, bool persistent) {
  w.BeginObject();
  w.Key("name");
  w.BeginArray();
  w.String("--" + f.name);
  if (!f.shorthand.empty()) w.String("-" + f.shorthand);
  w.EndArray();
  w.Key("description");
  w.String(f.usage);
  if (persistent) {
    w.Key("isPersistent");
    w.Bool(true);
  }
  const std::string type = f.value->Type();
  // These are the type names of the list and map values, which accumulate over repeated uses; the
  // other built-in types overwrite.
  if (type == "strings" || type == "stringArray" || type == "stringToString") {
    w.Key("isRepeatable");
    w.Bool(true);
  }
  // Deprecated flags count as hidden too. WriteCommand lets either kind through only when hidden
  // entries are included.
  if (f.hidden || !f.deprecated.empty()) {
    w.Key("hidden");
    w.Bool(true);
  }
  // A bool flag needs no value on the command line, so it gets no argument entry.
  if (!f.IsBool()) {
    w.Key("args");
    w.BeginObject();
    w.Key("name");
    w.String(type);
    // "[]" is how an empty list or map prints, so it means there is no default to show.
    if (!f.def_value.empty() && f.def_value != "[]") {
      w.Key("default");
      w.String(f.def_value);
    }
    switch (f.completion.kind) {
      case CompletionHint::Kind::kChoices:
        w.Key("suggestions");
        w.BeginArray();
        for (const auto& s : f.completion.words) w.String(s);
        w.EndArray();
        break;
      case CompletionHint::Kind::kFiles:
      case CompletionHint::Kind::kDirectories:
        w.Key("template");
        w.String(f.completion.kind == CompletionHint::Kind::kFiles ? "filepaths" : "folders");
        break;
      case CompletionHint::Kind::kNoFiles:
      case CompletionHint::Kind::kDefault:
        break;
    }
    w.EndObject();
  }
  w.EndObject();
}

bool Shown(const Command& c, bool include_hidden) {
  // Left out even when hidden commands are asked for.
  if (c.Name() == "__complete") return false;
  return include_hidden || !c.Hidden;
}

// Writes a command and recurses into its children. The root's name is a plain string, while a
// subcommand's is a one-element array.
void WriteCommand(JsonWriter& w, Command& cmd, bool include_hidden, bool is_root) {
  w.BeginObject();
  w.Key("name");
  if (is_root) {
    w.String(cmd.Name());
  } else {
    w.BeginArray();
    w.String(cmd.Name());
    w.EndArray();
  }
  w.Key("description");
  w.String(cmd.Short);
  if (cmd.Hidden) {
    w.Key("hidden");
    w.Bool(true);
  }
  if (!cmd.Deprecated.empty()) {
    w.Key("deprecated");
    w.Bool(true);
  }
  // Filtered before writing, so a command whose children are all left out gets no empty
  // "subcommands" array.
  std::vector<Command*> children;
  for (Command* c : cmd.SortedCommands()) {
    if (Shown(*c, include_hidden)) children.push_back(c);
  }
  if (!children.empty()) {
    w.Key("subcommands");
    w.BeginArray();
    for (Command* c : children) WriteCommand(w, *c, include_hidden, false);
    w.EndArray();
  }
  // Has to run before the flags are collected below, so that the help flag is among them.
  cmd.EnsureHelpFlag();
  std::vector<Flag*> flags;
  for (const auto& f : cmd.Flags().Sorted()) flags.push_back(f);
  std::vector<Flag*> persistent = cmd.PersistentFlags().Sorted();
  auto visible = [&](const Flag* f) {
    return include_hidden || (!f->hidden && f->deprecated.empty());
  };
  // Checked first for the same reason as the children: no "options" key without an entry.
  if (std::any_of(flags.begin(), flags.end(), visible) ||
      std::any_of(persistent.begin(), persistent.end(), visible)) {
    w.Key("options");
    w.BeginArray();
    for (const Flag* f : flags) {
      if (visible(f)) WriteOption(w, *f, false);
    }
    for (const Flag* f : persistent) {
      if (visible(f)) WriteOption(w, *f, true);
    }
    w.EndArray();
  }
  if (cmd.Runnable()) {
    // Every runnable command is described as taking optional, repeatable arguments; its Args check
    // is not consulted.
    w.Key("args");
    w.BeginObject();
    w.Key("name");
    w.String("arg");
    w.Key("isOptional");
    w.Bool(true);
    w.Key("isVariadic");
    w.Bool(true);
    if (!cmd.ValidArgs.empty()) {
      w.Key("suggestions");
      w.BeginArray();
      for (const auto& a : cmd.ValidArgs) w.String(a);
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

// Visibility is tested on children only, so the root is written even if it is marked hidden.
std::string GenFigSpec(Command& root, bool include_hidden) {
  JsonWriter w(JsonHtml::kKeepHtml);
  WriteCommand(w, root, include_hidden, true);
  return w.Take();
}

}  // namespace varnel::cli

// Shell completion: the hidden "__complete" command and the four scripts
// that call it.
#include <algorithm>

#include <fmt/format.h>

#include "internal/cli/command.h"

namespace varnel::cli {

namespace {

// The directives are separate bits because the scripts test them with a bitwise and. The scripts
// get these values through named arguments in CompletionScript, so both sides stay in step.
constexpr int kDirectiveError = 1;
constexpr int kDirectiveNoFileComp = 4;
constexpr int kDirectiveFilterFileExt = 8;
constexpr int kDirectiveFilterDirs = 16;

// A usage text may span several lines, but each candidate has to fit on one, or the rest would be
// read as further candidates.
std::string FirstLine(std::string_view s) { return std::string(s.substr(0, s.find('\n'))); }

// Candidates for the value of `f`.
int FlagValueCompletions(const Flag& f, std::string_view prefix, std::vector<std::string>& out) {
  // An explicit hint goes before the flag's type, so a bool flag with a hint does not offer "true"
  // and "false".
  switch (f.completion.kind) {
    case CompletionHint::Kind::kFiles:
      // These words are file extensions, not values, so they are passed on without comparing them
      // to the prefix; the script turns them into a file filter.
      for (const auto& e : f.completion.words) out.push_back(e);
      return kDirectiveFilterFileExt;
    case CompletionHint::Kind::kNoFiles:
      return kDirectiveNoFileComp;
    case CompletionHint::Kind::kChoices:
      for (const auto& w : f.completion.words) {
        if (std::string_view(w).starts_with(prefix)) out.push_back(w);
      }
      return kDirectiveNoFileComp;
    case CompletionHint::Kind::kDirectories:
      return kDirectiveFilterDirs;
    case CompletionHint::Kind::kDefault:
      break;
  }
  if (f.IsBool()) {
    for (std::string_view w : {"true", "false"}) {
      if (w.starts_with(prefix)) out.emplace_back(w);
    }
    return kDirectiveNoFileComp;
  }
  // No directive and no candidates lets the shell fall back to file names.
  return 0;
}

}  // namespace

void Command::InitCompletionCommand() {
  // AddCommand does not look for duplicates, so call this once, on the root. Being hidden keeps
  // the command out of listings and out of its own candidates.
  auto cmd = std::make_unique<Command>("__complete [command-line]",
                                       "Request shell completion choices for the specified command-line");
  cmd->Hidden = true;
  cmd->DisableFlagsInUseLine = true;
  // Execute answers "__complete" itself, before any flag is parsed.
  cmd->RunE = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  AddCommand(std::move(cmd));
}

// Replays the finished words to find the command and any flag still waiting for its value, then
// completes the last word in that context. For "get", "--output" and an empty last word, the walk
// enters get, sees that --output has no word after it and offers that flag's values. Even without
// candidates the result ends with a directive line, such as ":0".
std::string Complete(Command& root, const std::vector<std::string>& words) {
  // The last word is left out because it is still being typed; an empty list has none to leave
  // out.
  std::vector<std::string> args(words.begin(), words.end() - (words.empty() ? 0 : 1));
  const std::string to_complete = words.empty() ? "" : words.back();
  // Walk the command words.
  Command* cmd = &root;
  std::vector<std::string> positional;
  const Flag* pending = nullptr;  // a flag waiting for its value
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    pending = nullptr;
    // A lone "-" has no flag name and is treated as a positional argument.
    if (a.size() > 1 && a[0] == '-') {
      std::string name = a.starts_with("--") ? a.substr(2) : a.substr(1);
      // A flag written as --output=json carries its value already, so the next word must not be
      // consumed.
      if (name.find('=') != std::string::npos) continue;
      Flag* f = a.starts_with("--") ? cmd->LookupFlag(name) : nullptr;
      if (!a.starts_with("--") && name.size() == 1) {
        // LookupFlag searches by long name, so a one-letter flag is found by scanning the
        // shorthands of all flags in scope.
        for (Flag* g : cmd->AllFlags()) {
          if (g->shorthand == name) f = g;
        }
      }
      if (f && !f->IsBool()) {
        if (i + 1 < args.size()) {
          // The value is stepped over; otherwise a value that happens to equal a subcommand's name
          // would change the command. A bool flag takes no separate word, so the word after it is
          // examined as usual.
          ++i;
        } else {
          // This is reached only at the last finished word, which means the word being typed is
          // the value.
          pending = f;
        }
      }
      continue;
    }
    // Subcommands are matched only until the first positional argument; after that the same word
    // is plain data.
    if (positional.empty()) {
      Command* child = nullptr;
      for (const auto& c : cmd->Commands()) {
        if (c->Name() == a) child = c.get();
      }
      if (child) {
        cmd = child;
        continue;
      }
    }
    positional.push_back(a);
  }
  std::vector<std::string> out;
  int directive = 0;
  if (pending) {
    directive = FlagValueCompletions(*pending, to_complete, out);
  } else if (to_complete.starts_with("--") && to_complete.find('=') != std::string::npos) {
    size_t eq = to_complete.find('=');
    // For "--output=js" the equals sign is at 8, so the name is the 6 characters from 2 and "js"
    // is the prefix for the values. An unknown flag gives no candidates.
    Flag* f = cmd->LookupFlag(to_complete.substr(2, eq - 2));
    if (f) {
      std::vector<std::string> values;
      directive = FlagValueCompletions(*f, to_complete.substr(eq + 1), values);
      for (const auto& v : values) {
        // The shell replaces the whole word, so "json" has to go back as "--output=json".
        // Extensions stay bare because the script builds a file pattern from them.
        out.push_back(directive & kDirectiveFilterFileExt ? v : to_complete.substr(0, eq + 1) + v);
      }
    }
  } else if (to_complete.starts_with("-")) {
    std::vector<Flag*> flags = cmd->AllFlags();
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    for (const Flag* f : flags) {
      if (f->hidden || !f->deprecated.empty()) continue;
      const std::string name = "--" + f->name;
      if (name.starts_with(to_complete)) out.push_back(name + "\t" + FirstLine(f->usage));
      // A lone "-" offers both forms of a flag, "-o" only the shorthand, and "--" or anything
      // longer only long names.
      if (!f->shorthand.empty() && to_complete.size() <= 2 && ("-" + f->shorthand).starts_with(to_complete) &&
          to_complete != "--") {
        out.push_back("-" + f->shorthand + "\t" + FirstLine(f->usage));
      }
    }
    directive = kDirectiveNoFileComp;
  } else {
    bool listed_commands = false;
    if (positional.empty() && !cmd->Commands().empty()) {
      for (Command* c : cmd->SortedCommands()) {
        // The help command is let through by name, as in the usage listing, because
        // IsAvailableCommand can turn it down.
        if (!c->IsAvailableCommand() && c->Name() != "help") continue;
        if (std::string_view(c->Name()).starts_with(to_complete)) {
          out.push_back(c->Name() + "\t" + c->Short);
          listed_commands = true;
        }
      }
      // File names are held back when a subcommand matched, and also for a group without a run
      // step, where a file name would have no use. A runnable command with no match keeps 0, so
      // files may still be offered.
      if (!cmd->Runnable() || listed_commands) directive = kDirectiveNoFileComp;
    }
    if (!listed_commands) {
      // The fixed list takes precedence, and the function is asked only when that list is empty.
      if (!cmd->ValidArgs.empty()) {
        for (const auto& v : cmd->ValidArgs) {
          if (std::string_view(v).starts_with(to_complete)) out.push_back(v);
        }
        directive = kDirectiveNoFileComp;
      } else if (cmd->ValidArgsFunction) {
        // The results are added as they come, so the function should use the prefix it is given to
        // narrow them itself.
        for (auto& v : cmd->ValidArgsFunction(*cmd, positional, to_complete)) out.push_back(v);
        directive = kDirectiveNoFileComp;
      }
    }
  }
  std::string text;
  for (const auto& o : out) text += o + "\n";
  // The directive has to be the last line, since the scripts find it by position or by the last
  // colon.
  return text + fmt::format(":{}\n", directive);
}

namespace {

// This is a format template, as are the three below: a brace meant for the shell is doubled, and a
// single pair names an argument. The text after the last colon is the directive, and anything but
// digits there counts as 0. Descriptions are cut off at the tab because only the value can be
// inserted. Extensions such as yaml and yml are joined into the pattern *.@(yaml|yml), with
// directories offered as well so the user can move down the tree.
constexpr std::string_view kBash = R"BASH(# bash completion for {name}                              -*- shell-script -*-

__{fn}_complete()
{{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local -a args=("${{COMP_WORDS[@]:1:$((COMP_CWORD-1))}}")
    local out directive
    out=$("${{COMP_WORDS[0]}}" __complete "${{args[@]}}" "$cur" 2>/dev/null)
    directive=${{out##*:}}
    out=${{out%:*}}
    if [[ -z "$directive" || "$directive" == *[!0-9]* ]]; then
        directive=0
    fi
    if (( (directive & {error}) != 0 )); then
        return
    fi
    local -a candidates=()
    local line
    while IFS='' read -r line; do
        [[ -n "$line" ]] && candidates+=("${{line%%$'\t'*}}")
    done <<< "$out"
    if (( (directive & {ext}) != 0 )); then
        local pattern
        pattern=$(IFS='|'; echo "${{candidates[*]}}")
        COMPREPLY=($(compgen -f -X "!*.@($pattern)" -- "$cur") $(compgen -d -- "$cur"))
        return
    fi
    if (( (directive & {dirs}) != 0 )); then
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "${{candidates[*]}}" -- "$cur"))
    if (( ${{#COMPREPLY[@]}} == 0 && (directive & {nofile}) == 0 )); then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}}

complete -o filenames -F __{fn}_complete {name}
)BASH";

// The directive is taken from the last output line, and lines starting with a colon are skipped as
// candidates. The tab becomes a colon because _describe expects "value:description". Extensions
// turn into globs such as (*.yaml|*.yml) for _files.
constexpr std::string_view kZsh = R"ZSH(#compdef {name}
compdef _{fn} {name}

# zsh completion for {name}                               -*- shell-script -*-

_{fn}()
{{
    local -a completions
    local out directive line
    out=$(${{words[1]}} __complete ${{words[2,CURRENT-1]}} "${{words[CURRENT]}}" 2>/dev/null)
    directive=${{${{(f)out}}[-1]#:}}
    [[ "$directive" == <-> ]] || directive=0
    (( directive & {error} )) && return 1
    for line in ${{(f)out}}; do
        [[ "$line" == :* ]] && continue
        completions+=("${{line/$'\t'/:}}")
    done
    if (( directive & {ext} )); then
        local -a globs
        for line in ${{completions[@]}}; do globs+=("*.${{line%%:*}}"); done
        _files -g "(${{(j:|:)globs}})"
        return
    fi
    if (( directive & {dirs} )); then
        _files -/
        return
    fi
    if (( ${{#completions}} > 0 )); then
        _describe 'completions' completions
    elif (( ! (directive & {nofile}) )); then
        _files
    fi
}}

if [ "$funcstack[1]" = "_{fn}" ]; then
    _{fn} "$@"
else
    compdef _{fn} {name}
fi
)ZSH";

// The program name is removed from the finished words, and the directive is removed from the
// results before they are used as candidates. Fish itself understands a tab between value and
// description, so lines are echoed unchanged. The registration first erases earlier completions
// and then turns off file names with -f, which is why the function has to offer paths itself.
constexpr std::string_view kFish = R"FISH(# fish completion for {name}                              -*- shell-script -*-

function __{fn}_perform_completion
    set -l args (commandline -opc)
    set -e args[1]
    set -l last (commandline -ct)
    set -l results ({name} __complete $args "$last" 2>/dev/null)
    set -l directive (string replace -r '^:' '' -- $results[-1])
    set -e results[-1]
    if test (math "bitand($directive, {error})") -ne 0
        return
    end
    if test (math "bitand($directive, {ext})") -ne 0
        for ext in $results
            __fish_complete_suffix ".$ext"
        end
        return
    end
    if test (math "bitand($directive, {dirs})") -ne 0
        __fish_complete_directories "$last"
        return
    end
    for r in $results
        echo $r
    end
    if test (count $results) -eq 0; and test (math "bitand($directive, {nofile})") -eq 0
        __fish_complete_path "$last"
    end
end

complete -c {name} -e
complete -c {name} -f -a '(__{fn}_perform_completion)'
)FISH";

// Words that start at or after the cursor are ignored, and the word touching it is sent
// separately, so it is not passed twice. A single output line would arrive as a plain string,
// where index -1 gives a character, so it is wrapped in an array first. Each candidate is split at
// the first tab only, and one without a description shows its value instead, because the tooltip
// may not be empty.
constexpr std::string_view kPowershell = R"PS(# powershell completion for {name}                        -*- shell-script -*-

Register-ArgumentCompleter -CommandName '{name}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Command = $CommandAst.CommandElements
    $Program = $Command[0].Value
    $Args = @()
    for ($i = 1; $i -lt $Command.Count; $i++) {{
        if ($Command[$i].Extent.StartOffset -ge $CursorPosition) {{ break }}
        if ($Command[$i].Extent.EndOffset -lt $CursorPosition -or $WordToComplete -eq '') {{
            $Args += $Command[$i].ToString()
        }}
    }}
    $Out = & $Program __complete @Args "$WordToComplete" 2>$null
    if ($Out -isnot [array]) {{ $Out = @($Out) }}
    $Directive = [int]($Out[-1].TrimStart(':'))
    if (($Directive -band {error}) -ne 0) {{ return }}
    $Candidates = $Out[0..($Out.Count - 2)] | Where-Object {{ $_ -ne '' }}
    if (($Directive -band {ext}) -ne 0) {{
        $Exts = $Candidates
        Get-ChildItem -Path "$WordToComplete*" | Where-Object {{
            $_.PSIsContainer -or ($Exts -contains $_.Extension.TrimStart('.'))
        }} | ForEach-Object {{ [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderItem', $_.Name) }}
        return
    }}
    if (($Directive -band {dirs}) -ne 0) {{
        Get-ChildItem -Directory -Path "$WordToComplete*" | ForEach-Object {{
            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderContainer', $_.Name)
        }}
        return
    }}
    foreach ($Line in $Candidates) {{
        $Parts = $Line -split "`t", 2
        $Desc = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') {{ $Parts[1] }} else {{ $Parts[0] }}
        [System.Management.Automation.CompletionResult]::new($Parts[0], $Parts[0], 'ParameterValue', $Desc)
    }}
}}
)PS";

}  // namespace

std::string CompletionScript(Command& root, std::string_view shell) {
  std::string name = root.Name();
  std::string fn = name;
  // A name like my-tool becomes my_tool inside shell function names, while the completion is still
  // registered for the real name.
  std::replace(fn.begin(), fn.end(), '-', '_');
  auto render = [&](std::string_view tmpl) {
    // The template is chosen at run time, so it needs fmt::runtime and its braces are checked only
    // when it is rendered: a shell brace left single makes fmt throw. Each template gets the full
    // set of arguments, and unused ones are ignored.
    return fmt::format(fmt::runtime(tmpl), fmt::arg("name", name), fmt::arg("fn", fn),
                       fmt::arg("error", kDirectiveError), fmt::arg("nofile", kDirectiveNoFileComp),
                       fmt::arg("ext", kDirectiveFilterFileExt), fmt::arg("dirs", kDirectiveFilterDirs));
  };
  if (shell == "bash") return render(kBash);
  if (shell == "zsh") return render(kZsh);
  if (shell == "fish") return render(kFish);
  if (shell == "powershell") return render(kPowershell);
  return "";
}

}  // namespace varnel::cli

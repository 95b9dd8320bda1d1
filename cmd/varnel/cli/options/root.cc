/*
 * Registers the root flags and lets environment variables fill in flags that the command line left
 * out. BindViper runs the ancestors' hooks first and bindFlags second, so what those hooks set up
 * is in place before a variable is applied or a warning printed. EnableExperimental stands apart
 * and reads its variable on each call.
 */
#include "cmd/varnel/cli/options/root.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "cmd/varnel/cli/options/tables.h"
#include "internal/base/strings.h"
#include "pkg/varnel/env/env.h"

namespace varnel::options {

void RootOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.PersistentFlags();
  auto& out = fs.String(&OutputFile, "output-file", "", "", "log output to a file");
  out.completion = {cli::CompletionHint::Kind::kFiles, logExts()};
  fs.Bool(&Verbose, "verbose", "d", false, "log debug output");
  fs.Duration(&Timeout, "timeout", "t", kDefaultTimeout, "timeout for commands");
}

std::string flagToEnvVar(std::string_view name) {
  std::string out = "VARNEL_" + AsciiUpper(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

void callPersistentPreRun(cli::Command& cmd, const std::vector<std::string>& args) {
  for (cli::Command* p = cmd.Parent(); p; p = p->Parent()) {
    if (!p->PersistentPreRunE) continue;
    // The hook gets the ancestor that owns it, not the command being run, together with the
    // unchanged args.
    if (auto st = p->PersistentPreRunE(*p, args); !st) {
      cmd.Err("Error: " + st.error().message() + "\n");
      ::_exit(1);
    }
  }
}

namespace {

// A set, non-empty variable, or "".
std::string NonEmptyEnv(const std::string& name) {
  // Unset and set-but-empty both come back as "", so neither can override a flag's default.
  const char* v = ::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace

void bindFlags(cli::Command& cmd) {
  std::vector<cli::Flag*> flags = cmd.AllFlags();
  // Sorting keeps the order of warnings the same from run to run.
  std::sort(flags.begin(), flags.end(),
            [](const cli::Flag* a, const cli::Flag* b) { return a->name < b->name; });
  for (cli::Flag* f : flags) {
    if (f->changed) continue;
    const std::string upper = "VARNEL_" + AsciiUpper(f->name);
    std::string var = upper;
    std::string value = NonEmptyEnv(upper);
    // For "output-file", VARNEL_OUTPUT-FILE is tried first, then VARNEL_OUTPUT_FILE. Without a
    // hyphen both spellings are equal, so no second lookup is needed.
    if (value.empty() && f->name.find('-') != std::string::npos) {
      var = flagToEnvVar(f->name);
      value = NonEmptyEnv(var);
    }
    if (value.empty()) continue;
    if (!cmd.SetFlag(f->name, value)) {
      cmd.Err("WARNING: ignoring " + var + ": not a valid " + f->value->Type() + " for --" +
              f->name + "\n");
    }
  }
}

Status BindViper(cli::Command& cmd, const std::vector<std::string>& args) {
  callPersistentPreRun(cmd, args);
  bindFlags(cmd);
  return {};
}

bool EnableExperimental() {
  const std::string v = env::Getenv(env::Variable("VARNEL_EXPERIMENTAL"));
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  // The comparison is exact: "tRUE" and "yes" count as false.
  return std::find(std::begin(kTrue), std::end(kTrue), v) != std::end(kTrue);
}

}  // namespace varnel::options

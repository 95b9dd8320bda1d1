// The root options of varnel (--output-file, --verbose, --timeout), the
// environment fallback of flags (BindViper) and the experimental switch.
//
// BindViper is the persistent pre-run of the commands that read flags from
// the environment: it runs the ancestors' pre-runs first (so the root has
// already redirected output when it applies VARNEL_OUTPUT_FILE, which then
// only changes the recorded value), then gives every flag not given on the
// command line the value of VARNEL_<NAME> ("-" written "_"; the variable
// with the hyphens kept wins), when that variable is set to a non-empty
// text. A flag set that way counts as given. A value the flag rejects
// leaves the flag alone and prints a warning naming the variable (never the
// value, which may be a secret).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/command.h"

namespace varnel::options {

struct RootOptions {
  std::string OutputFile;
  bool Verbose = false;
  std::chrono::nanoseconds Timeout{0};

  // Registers the three flags as persistent flags of `cmd`.
  void AddFlags(cli::Command& cmd);
};

inline constexpr std::chrono::minutes kDefaultTimeout{3};

// "VARNEL_" + the name upper-cased with "-" written "_".
std::string flagToEnvVar(std::string_view name);

// Runs the ancestors' persistent pre-runs, nearest parent first; an error
// there is printed as "Error: <message>" and ends the process with status 1.
void callPersistentPreRun(cli::Command& cmd, const std::vector<std::string>& args);

// Applies the environment fallback to every flag of `cmd`, in name order.
void bindFlags(cli::Command& cmd);

// The persistent pre-run hook: callPersistentPreRun, then bindFlags.
Status BindViper(cli::Command& cmd, const std::vector<std::string>& args);

// VARNEL_EXPERIMENTAL holds a true boolean.
bool EnableExperimental();

}  // namespace varnel::options

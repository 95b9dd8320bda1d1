// The varnel command tree: the root command with its flags (--output-file,
// --verbose, --timeout), pre-run and post-run, the old-flag-name
// normaliser, the paths of command_table.h (groups print their help; the
// hidden `debug` group; `piv-tool` and `pkcs11-tool`, which only have their
// help; `copy` and `triangulate`, deprecated), then `version`, `login` and
// the hidden `generate-fig-spec` (help and `__complete` come with the
// framework). A path whose command body this build lacks fails with the
// "... is unavailable in this build of varnel" error before it writes
// anything.
//
// The root pre-run redirects the process's standard output into the
// --output-file file (created or truncated, mode 0666 before the umask) for
// the rest of the run; the post-run, after a successful run step only,
// closes it and puts standard output back. With --verbose the HTTP client's
// debug log goes to standard error.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/varnel/cli/options/root.h"
#include "internal/cli/command.h"
#include "pkg/varnel/env/env.h"

namespace varnel::cli_tree {

// Builds the whole tree. Call once per process.
std::unique_ptr<cli::Command> New();

// The process-wide root options, filled by the parse.
const options::RootOptions& Root();

// Old flag names to new ones ("cert" to "certificate", ...).
std::string normalizeCertificateFlags(std::string_view name);

// The registered names in ascending byte order.
std::vector<std::string> sortEnvKeys(const std::map<env::Variable, env::VariableOpts>& registry);

// The output of `env`: one line per registered variable (with a comment of
// description and expected value when `show_descriptions`), then the
// unregistered VARNEL_, BRAMWICK_ and TUF_ variables of `environ`, sorted by
// name. Sensitive values, and every unregistered value, are masked unless
// `show_sensitive`; empty values are never masked.
std::string printEnv(const std::map<env::Variable, env::VariableOpts>& registry,
                     const std::function<std::string(const env::Variable&)>& getenv,
                     const std::vector<std::string>& environ, bool show_descriptions,
                     bool show_sensitive);

}  // namespace varnel::cli_tree

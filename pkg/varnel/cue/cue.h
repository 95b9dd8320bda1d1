// CUE policies: checks the JSON document a policy sees (one verified
// attestation's statement) against CUE files with the CUE evaluator, a
// WebAssembly build of the CUE command line run under Node.js by the script
// in evaluator/ (installed by scripts/setup, found through a path fixed when
// the build is configured).
//
// The files are loaded together as one CUE build instance with the loader's
// default settings (relative paths and the module root come from the working
// directory), the instance is built, and the document is unified with it: the
// document passes when nothing conflicts. A constraint on a member the
// document lacks does not fail it; the JSON bytes reach the evaluator
// unchanged and must hold exactly one JSON value. Each call starts its own
// evaluator process (about a second) and caches nothing; the process is
// killed when `ctx` ends. A path is always a file path, never an option of
// the evaluator nor standard input, whatever its first character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::cue {

// Node.js or the pinned evaluator package is missing: the error says what to
// install. Test with Error::Is.
const Error& ErrEvaluatorUnavailable();

// No error when `json` satisfies the CUE files; else the evaluator's first
// failure unchanged (a file that does not load or parse, a policy that does
// not build, a constraint the document breaks, JSON that is not one value),
// ErrEvaluatorUnavailable(), or why the evaluator could not run. An empty
// list of files is an error: no policy is never a pass.
Status ValidateJSON(const Context& ctx, std::string_view json,
                    const std::vector<std::string>& files);

namespace internal {

// Where the evaluator is: the Node.js program and the folder that holds
// validate.js and its node_modules.
struct Evaluator {
  std::string node = "node";  // a bare name is looked up on PATH
  std::string dir;
};

// The evaluator this build was configured with.
Evaluator InstalledEvaluator();

Status ValidateJSONWith(const Context& ctx, const Evaluator& evaluator, std::string_view json,
                        const std::vector<std::string>& files);

}  // namespace internal
}  // namespace varnel::cue

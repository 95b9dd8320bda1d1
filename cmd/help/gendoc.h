// The `gendoc` command of the `help` program: writes varnel's reference
// documentation into a folder that must exist (--dir/-d, default "doc"):
// the exit-code page first, then one Markdown page per documented command
// of the varnel tree, each command's children before it and the root page
// (varnel.md) last. Hidden, deprecated and help-only commands get no page.
//
// The exit-code page is made from the exit-code source, read relative to
// the working directory: run the program from the root of the source tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/command.h"

namespace varnel::help {

// Writes the exit-code page, then the command pages, into `dir`; the file
// names are appended to `written` (when given) in the order written. An
// exit-code failure writes no command page; the first page that cannot be
// written ends the run.
Status GenDoc(const std::string& dir, std::vector<std::string>* written = nullptr);

// The program's command. An exit-code failure prints its message on
// standard output and ends the process with status 1 at once.
std::unique_ptr<cli::Command> GenDocCmd();

}  // namespace varnel::help

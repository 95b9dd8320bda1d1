// The paths of the varnel command tree, in the order they are added (each
// child right after its group), with what the tree gives each one: help
// line, argument rule, whether the environment fallback of flags applies,
// long help, examples and deprecation notice. New() builds the tree from
// this table; flags and run steps are attached to it there.
#pragma once

#include <span>
#include <string_view>

namespace varnel::cli_tree {

enum class ArgRule { kAny, kExact, kAtLeast, kAtMost, kNone };

enum class CommandKind {
  kRun,          // has a run step
  kGroup,        // prints its help
  kHiddenGroup,  // hidden; prints its help
  kStub,         // only its help exists
};

struct CommandSpec {
  std::string_view path = {};  // "attach signature"
  std::string_view short_help = {};
  ArgRule args = ArgRule::kAny;
  int n = 0;
  bool env = false;  // flags not given take VARNEL_<NAME>
  CommandKind kind = CommandKind::kRun;
  std::string_view long_help = {};
  std::string_view example = {};
  std::string_view deprecated = {};
  // The long help is the help line, a blank line and the SBOM warning.
  bool sbom_long_help = false;
};

// The 46 paths, in the order they are added.
std::span<const CommandSpec> CommandTable();

}  // namespace varnel::cli_tree

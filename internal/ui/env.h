// The streams the terminal operations (Infof, Warnf, ConfirmContinue) use.
// An Env carried by the run's context is used; otherwise the process's
// standard error and standard input are. Nothing in the tool places one
// into a context: tests and embedders do, to capture or feed the terminal.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "internal/base/context.h"

namespace varnel::ui {

struct Env {
  std::ostream* Stderr = nullptr;  // null: the process's standard error
  std::istream* Stdin = nullptr;   // null: the process's standard input
};

// The private context key under which an Env is carried.
struct ctxKey {
  std::string String() const { return "varnel/ui:env"; }
};

// A child of `ctx` that carries `env`. The streams must outlive its use.
Context WithEnv(const Context& ctx, Env env);

// The Env of `ctx`, or one over the process's streams (both null).
Env EnvFromContext(const Context& ctx);

}  // namespace varnel::ui

// Progress lines and warnings for the user, written to the standard error
// of the context's Env (env.h), by default the process's. Nothing is
// returned and write failures are ignored, since there is nowhere better to
// report them.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/base/context.h"

namespace varnel::ui {

namespace ui_internal {
// Writes all of `text` to standard error in as few writes as the kernel
// allows; errors are dropped.
void WriteStderr(std::string_view text);
// The same to the Stderr of the context's Env, when it has one.
void WriteStderr(const Context& ctx, std::string_view text);
}  // namespace ui_internal

// Writes the formatted text and a line end.
template <typename... Args>
void Infof(const Context& ctx, fmt::format_string<Args...> format, Args&&... args) {
  ui_internal::WriteStderr(ctx, fmt::format(format, std::forward<Args>(args)...) + "\n");
}

// Writes "WARNING: ", the formatted text and a line end.
template <typename... Args>
void Warnf(const Context& ctx, fmt::format_string<Args...> format, Args&&... args) {
  ui_internal::WriteStderr(ctx, "WARNING: " + fmt::format(format, std::forward<Args>(args)...) +
                           "\n");
}

}  // namespace varnel::ui

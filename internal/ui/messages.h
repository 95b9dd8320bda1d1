// Progress lines and warnings for the user, written to the standard error
// of the context's Env (env.h), by default the process's (and the few notices that go to standard output). Library
// code writes to the terminal only through these. They take the run's context so that every terminal
// operation has the same shape; nothing is returned and write failures are
// ignored, since there is nowhere better to report them.
#pragma once

#include <ostream>
#include <string>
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
// The same for standard output.
void WriteStdout(std::string_view text);
// The local date and time as a log line begins: "YYYY/MM/DD HH:MM:SS ".
std::string LogLinePrefix();
}  // namespace ui_internal

// Standard error as a stream, for code that writes its prompts to an
// ostream a caller may replace. Text goes out at each line end and flush.
std::ostream& StderrStream();

// Hands on, unchanged and at once, bytes another program wrote for the user
// (a plug-in's prompts and diagnostics).
inline void PassThrough(std::string_view bytes) { ui_internal::WriteStderr(bytes); }

// Writes the formatted text and a line end.
template <typename... Args>
void Infof(const Context& ctx, fmt::format_string<Args...> format, Args&&... args) {
  ui_internal::WriteStderr(ctx, fmt::format(format, std::forward<Args>(args)...) + "\n");
}

// Writes the formatted text to standard output as it is (no line end
// added): the few notices that belong with a command's results there.
template <typename... Args>
void Printf([[maybe_unused]] const Context& ctx, fmt::format_string<Args...> format,
            Args&&... args) {
  ui_internal::WriteStdout(fmt::format(format, std::forward<Args>(args)...));
}

// Writes "WARNING: ", the formatted text and a line end.
template <typename... Args>
void Warnf(const Context& ctx, fmt::format_string<Args...> format, Args&&... args) {
  ui_internal::WriteStderr(ctx, "WARNING: " + fmt::format(format, std::forward<Args>(args)...) +
                           "\n");
}

// Writes the formatted text as a line of the process's log: the local date
// and time ("YYYY/MM/DD HH:MM:SS "), the text and a line end.
template <typename... Args>
void Logf(const Context& ctx, fmt::format_string<Args...> format, Args&&... args) {
  ui_internal::WriteStderr(
      ctx, ui_internal::LogLinePrefix() + fmt::format(format, std::forward<Args>(args)...) + "\n");
}

}  // namespace varnel::ui

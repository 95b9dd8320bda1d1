#include "internal/ui/prompt.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "internal/base/format.h"
#include "internal/ui/env.h"
#include "internal/base/strings.h"
#include "internal/ui/messages.h"

namespace varnel::ui {
namespace {

// Reads up to and including the first line feed, or to end of input. Reads a
// byte at a time so that nothing after the answer is taken from the stream:
// the next prompt or password reader still finds it.
Result<std::string> ReadAnswerLine(std::istream* in) {
  std::string line;
  if (in != nullptr) {
    for (char c; in->get(c);) {
      line += c;
      if (c == '\n') return line;
    }
    if (in->bad()) return Fail(Error::New("read standard input: stream error"));
    return line;  // end of input
  }
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 0) return line;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read /dev/stdin: {}", std::strerror(errno)));
    }
    line += c;
    if (c == '\n') return line;
  }
}


}  // namespace

Status ConfirmContinue(const Context& ctx) {
  ui_internal::WriteStderr(ctx, "Are you sure you would like to continue? [y/N] ");
  auto line = ReadAnswerLine(EnvFromContext(ctx).Stdin);
  if (!line) return Fail(line.error());

  std::string_view answer = TrimAscii(*line, "\r\n");
  std::string lower = AsciiLower(answer);
  if (lower.empty() || lower == "n") {
    return Fail(Error::Typed("user declined the prompt", std::make_shared<ErrPromptDeclined>()));
  }
  if (lower == "y") return {};

  auto detail = std::make_shared<ErrInvalidInput>();
  detail->Got = std::string(answer);
  detail->Allowed = "y, n";
  std::string text =
      fmt::format("invalid input {} (allowed values {})", Quote(detail->Got), detail->Allowed);
  return Fail(Error::Typed(std::move(text), std::move(detail)));
}

}  // namespace varnel::ui

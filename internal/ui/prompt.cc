#include "internal/ui/prompt.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/ui/messages.h"

namespace varnel::ui {
namespace {

// Reads up to and including the first line feed, or to end of input. Reads a
// byte at a time so that nothing after the answer is taken from the stream:
// the next prompt or password reader still finds it.
Result<std::string> ReadAnswerLine() {
  std::string line;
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

Status ConfirmContinue([[maybe_unused]] const Context& ctx) {
  ui_internal::WriteStderr("Are you sure you would like to continue? [y/N] ");
  auto line = ReadAnswerLine();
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

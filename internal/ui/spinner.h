// A spinner shown while a slow step runs. While standard error is a
// terminal, a background task redraws "<message> <frame> " in place every
// 100 milliseconds (frames "/", "-", "\", "|", ...) and blanks the line once
// stopped. Elsewhere (a pipe, a file) the message is written once as an
// ordinary line and nothing else is drawn.
//
// Other output written to standard error while a spinner runs is not
// synchronised with it and may mix with the animation.
#pragma once

#include <memory>
#include <string>

#include "internal/base/context.h"

namespace varnel::ui {

class Spinner {
 public:
  Spinner(Spinner&&) noexcept = default;
  Spinner& operator=(Spinner&&) noexcept;
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  // Stops the spinner if the caller has not.
  ~Spinner();

  // Signals the task to blank the line and end; returns at once without
  // waiting for it. Later calls do nothing.
  void Stop();

  struct Done;  // the stop signal shared with the task

 private:
  friend Spinner NewSpinner(const Context& ctx, std::string message);
  explicit Spinner(std::shared_ptr<Done> done) : done_(std::move(done)) {}
  std::shared_ptr<Done> done_;
};

// Starts the spinner's task and returns without waiting for it.
Spinner NewSpinner(const Context& ctx, std::string message);

}  // namespace varnel::ui

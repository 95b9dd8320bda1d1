// A cancellation context: every network call, child process and wait takes
// one and stops when it is done (cancelled, or past its deadline). Contexts
// form a tree; a child is done when its parent is. Copies share state, and
// all methods are safe to call from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "internal/base/error.h"

namespace varnel {

using Clock = std::chrono::steady_clock;

// The two reasons a context ends; test with Error::Is.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  // The root: never done, no deadline; Cancel() on it has no effect (only
  // derived contexts can be cancelled).
  static Context Background();

  // A child that can be cancelled with Cancel().
  Context WithCancel() const;
  // A child that ends at `deadline` (or earlier, with its parent).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;
  // A child that carries `value` under `key`, an address private to the
  // package that owns the value (so that no other package can collide).
  Context WithValue(const void* key, std::shared_ptr<const void> value) const;

  // The value of the nearest context (this one or an ancestor) that carries
  // one under `key`; null when none does.
  std::shared_ptr<const void> Value(const void* key) const;

  // Ends this context and its children. No effect on the parent, nor on
  // Background().
  void Cancel() const;

  bool Done() const;
  // Why it is done: ErrCanceled() or ErrDeadlineExceeded(); empty while not done.
  std::optional<Error> Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline (zero when past), or empty without one.
  std::optional<Clock::duration> Remaining() const;

  // Sleeps for `d` or until the context is done; false when it ended early.
  bool Sleep(Clock::duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace varnel

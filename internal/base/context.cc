/*
 * Keeps contexts as a chain of shared State nodes in which each child points to its parent.
 * Derived contexts add one node, and questions about cancellation, deadlines and values are
 * answered by walking from the node up to the root. Parents do not know their children, so Cancel
 * marks and signals one node only, and Sleep has to poll for the rest.
 */
#include "internal/base/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace varnel {

// The static keeps one identity for the whole process; Is() compares identity, so a fresh error
// with this text would not match.
const Error& ErrCanceled() {
  static const Error e = Error::Sentinel("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e = Error::Sentinel("context deadline exceeded");
  return e;
}

struct Context::State {
  // Owning the parent keeps all ancestors alive for as long as a child exists.
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // own, not inherited
  const void* key = nullptr;                  // with `value`, own
  std::shared_ptr<const void> value;
  // Atomic because Err() reads it on ancestors without taking their mutex.
  std::atomic<bool> cancelled{false};
  // The root: Cancel() on it does nothing, so no caller can end every
  // context of the process at once.
  bool root = false;
  std::mutex mu;
  std::condition_variable cv;
};

Context Context::Background() {
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->root = true;
    return s;
  }();
  return Context(root);
}

Context Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  return Context(s);
}

// A deadline later than the parent's is stored as given; the walks in Err() and Deadline() let the
// earlier one win.
Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = deadline;
  return Context(s);
}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

Context Context::WithValue(const void* key, std::shared_ptr<const void> value) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->key = key;
  s->value = std::move(value);
  return Context(s);
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // Nodes without a value have a null key, so a null key must not match. A null value stored
    // under a real key does match and hides an ancestor's.
    if (s->key == key && key != nullptr) return s->value;
  }
  return nullptr;
}

void Context::Cancel() const {
  if (state_->root) return;
  {
    // Setting the flag under the lock keeps it from falling between Sleep's check and its wait,
    // where the notify would be lost.
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->cancelled = true;
  }
  state_->cv.notify_all();
}

std::optional<Error> Context::Err() const {
  const auto now = Clock::now();
  // The nearest ended node gives the reason, and within one node cancellation comes before the
  // deadline.
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled) return ErrCanceled();
    if (s->deadline && now >= *s->deadline) return ErrDeadlineExceeded();
  }
  return std::nullopt;
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

std::optional<Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

bool Context::Sleep(Clock::duration d) const {
  // Wakes at least every 10 ms to notice an ancestor's cancellation, which
  // signals only its own condition variable.
  const auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(state_->mu);
  while (true) {
    // Checked before the time, so a context already done gives false even for a zero sleep.
    if (Done()) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    auto step = std::min<Clock::duration>(until - now, std::chrono::milliseconds(10));
    state_->cv.wait_for(lock, step);
  }
}

}  // namespace varnel

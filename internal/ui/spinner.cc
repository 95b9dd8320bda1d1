#include "internal/ui/spinner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "internal/ui/messages.h"

namespace varnel::ui {

struct Spinner::Done {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr char kFrames[] = {'|', '/', '-', '\\'};

void Animate(const std::shared_ptr<Spinner::Done>& done, const std::string& message) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + kTick;
  unsigned counter = 0;
  std::unique_lock<std::mutex> lock(done->mu);
  for (;;) {
    if (done->cv.wait_until(lock, next, [&] { return done->closed; })) {
      lock.unlock();
      ui_internal::WriteStderr("\r" + std::string(message.size() + 3, ' ') + "\r");
      return;
    }
    lock.unlock();
    ++counter;
    ui_internal::WriteStderr(fmt::format("\r{} {} ", message, kFrames[counter % 4]));
    // Like a ticker, a slow write drops ticks rather than bunching them up.
    auto now = Clock::now();
    while (next <= now) next += kTick;
    lock.lock();
  }
}

void Run(Context ctx, std::shared_ptr<Spinner::Done> done, std::string message) {
  if (!::isatty(STDERR_FILENO)) {
    Infof(ctx, "{}", message);
    return;
  }
  Animate(done, message);
}

}  // namespace

Spinner& Spinner::operator=(Spinner&& other) noexcept {
  if (this != &other) {
    Stop();
    done_ = std::move(other.done_);
  }
  return *this;
}

Spinner::~Spinner() { Stop(); }

void Spinner::Stop() {
  if (done_) done_->Close();
}

Spinner NewSpinner(const Context& ctx, std::string message) {
  auto done = std::make_shared<Spinner::Done>();
  try {
    // Detached: Stop must not wait for the task, and the task owns copies of
    // everything it touches.
    std::thread(Run, ctx, done, std::move(message)).detach();
  } catch (const std::system_error&) {
    // Out of threads: the step still runs, just without a spinner.
  }
  return Spinner(std::move(done));
}

}  // namespace varnel::ui

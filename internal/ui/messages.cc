#include "internal/ui/messages.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <streambuf>
#include <string>

#include <unistd.h>

#include "internal/ui/env.h"

namespace varnel::ui::ui_internal {

namespace {

void WriteAll(int fd, std::string_view text) {
  // One write() per message where possible, so that lines from several
  // threads do not interleave mid-line.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void WriteStdout(std::string_view text) {
  // Text the C library may hold for standard output goes first.
  std::fflush(stdout);
  WriteAll(STDOUT_FILENO, text);
}

std::string LogLinePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(stamp, n);
}

void WriteStderr(const Context& ctx, std::string_view text) {
  Env env = EnvFromContext(ctx);
  if (env.Stderr == nullptr) return WriteStderr(text);
  env.Stderr->write(text.data(), static_cast<std::streamsize>(text.size()));
  env.Stderr->flush();
}

}  // namespace varnel::ui::ui_internal

namespace varnel::ui {
namespace {

// Collects what is streamed and hands it to WriteStderr at each line end
// and flush, so lines are written whole.
class StderrBuf final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard lock(mu_);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') FlushLocked();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos) FlushLocked();
    return n;
  }
  int sync() override {
    std::lock_guard lock(mu_);
    FlushLocked();
    return 0;
  }

 private:
  void FlushLocked() {
    ui_internal::WriteStderr(pending_);
    pending_.clear();
  }
  std::mutex mu_;
  std::string pending_;
};

}  // namespace

std::ostream& StderrStream() {
  static StderrBuf buf;
  static std::ostream stream(&buf);
  return stream;
}

}  // namespace varnel::ui

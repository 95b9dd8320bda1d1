/*
 * Keeps one process-wide logger behind a mutex, beginning with one that drops everything except a
 * panic, which it prints before aborting.
 */
#include "tlog/pkg/client/logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "internal/ui/messages.h"

namespace varnel::client {
namespace {

class discardLogger final : public LoggerImpl {
 public:
  void Error(std::string_view) override {}
  void Errorf(std::string_view) override {}
  void Info(std::string_view) override {}
  void Infof(std::string_view) override {}
  [[noreturn]] void Panic(std::string_view text) override {
    ui::Infof(Context::Background(), "panic: [{}]", text);
    std::abort();  // a panic of the log library ends the process
  }
};

std::mutex& LoggerMutex() {
  static std::mutex mu;
  return mu;
}

// Created on first use, so there is a logger to return even before SetLogger runs.
std::shared_ptr<LoggerImpl>& CurrentLogger() {
  static std::shared_ptr<LoggerImpl> logger = std::make_shared<discardLogger>();
  return logger;
}

}  // namespace

// The lock covers only the lookup, not the calls made on the returned logger.
LoggerImpl& Logger() {
  std::lock_guard<std::mutex> lock(LoggerMutex());
  return *CurrentLogger();
}

void SetLogger(std::shared_ptr<LoggerImpl> logger) {
  // Ignoring null keeps the pointer that Logger() dereferences valid.
  if (logger == nullptr) return;
  std::lock_guard<std::mutex> lock(LoggerMutex());
  CurrentLogger() = std::move(logger);
}

}  // namespace varnel::client

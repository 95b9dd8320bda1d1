/*
 * Builds an spdlog logger on standard error and makes it the one that this library and the log
 * client both write to. Build chooses between a tab-separated pattern with two custom flags and a
 * JSON formatter; ConfigureLogger swaps the result into Current() under Mutex(), then gives the
 * client an adapter over the same logger. Logger() hands out a copy of the shared pointer, so a
 * caller that keeps one across a later ConfigureLogger goes on writing to the earlier logger.
 * Until the first swap Current() holds a logger over a null sink, so callers need no null check.
 */
#include "tlog/pkg/log/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "internal/json/json.h"
#include "tlog/pkg/client/logger.h"

namespace varnel::log {
namespace {

// Panic is the one call that logs at critical.
std::string_view DevLevel(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "PANIC";
    default:
      return "";
  }
}

// Two names differ from the development ones and the rest come from DevLevel, so a critical record
// reads "PANIC" in dev and "ALERT" in prod.
std::string_view ProdLevel(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::critical:
      return "ALERT";
    default:
      return DevLevel(level);
  }
}

// "%*": the level in capitals.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = DevLevel(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// The call site as "folder/file:line": short, and still unambiguous enough.
std::string ShortCaller(const spdlog::source_loc& source) {
  std::string_view path(source.filename);
  size_t last = path.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t before = path.rfind('/', last - 1);
    path.remove_prefix(before == std::string_view::npos ? 0 : before + 1);
  }
  return fmt::format("{}:{}", path, source.line);
}

// "%&": a tab and the call site when it is known, else nothing.
class CallerFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // The tab belongs to this flag and not to the pattern, so a record without a call site leaves
    // no empty column.
    if (msg.source.empty()) return;
    std::string caller = "\t" + ShortCaller(msg.source);
    dest.append(caller.data(), caller.data() + caller.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<CallerFlag>();
  }
};

std::string Rfc3339Nano(spdlog::log_clock::time_point t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = secs.count();
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // Padding to nine digits keeps the width fixed: 5000 ns gives ".000005000", and the whole text
  // has 19 + 1 + 9 + 1 = 30 characters.
  return fmt::format("{}.{:09}Z", buf, nanos);
}

class JsonFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    JsonWriter w;
    w.BeginObject();
    w.Key("severity");
    w.String(ProdLevel(msg.level));
    w.Key("time");
    w.String(Rfc3339Nano(msg.time));
    if (!msg.source.empty()) {
      w.Key("caller");
      w.String(fmt::format("{}:{}", msg.source.filename, msg.source.line));
    }
    w.Key("message");
    w.String(std::string_view(msg.payload.data(), msg.payload.size()));
    w.EndObject();
    // The sink writes the formatted bytes as they are, so a formatter has to end the record
    // itself.
    std::string line = w.Take() + "\n";
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<JsonFormatter>();
  }
};

// The log client's logger over ours.
class ClientLogger final : public client::LoggerImpl {
 public:
  explicit ClientLogger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}
  // A single argument is logged as plain text, so braces in an already formatted message are not
  // read as placeholders.
  void Error(std::string_view text) override { logger_->error(text); }
  void Errorf(std::string_view text) override { logger_->error(text); }
  void Info(std::string_view text) override { logger_->info(text); }
  void Infof(std::string_view text) override { logger_->info(text); }
  [[noreturn]] void Panic(std::string_view text) override {
    logger_->critical(text);
    // abort() runs no destructors and flushes no streams, so the record has to be out before it.
    logger_->flush();
    std::abort();
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

std::mutex& Mutex() {
  static std::mutex mu;
  return mu;
}

// Returns a reference into shared state: read or assign it only while holding Mutex().
std::shared_ptr<spdlog::logger>& Current() {
  static std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>(
      "varnel", std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

std::shared_ptr<spdlog::logger> Build(std::string_view log_type) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  if (log_type == "prod") {
    sink->set_formatter(std::make_unique<JsonFormatter>());
  } else {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // set_pattern compiles the pattern and looks up custom flags as it goes, so both must be added
    // before it.
    formatter->add_flag<LevelFlag>('*');
    formatter->add_flag<CallerFlag>('&');
    formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z\t%^%*%$%&\t%v");
    sink->set_formatter(std::move(formatter));
  }
  auto logger = std::make_shared<spdlog::logger>("varnel", std::move(sink));
  // Trace records fall below both thresholds and are dropped.
  logger->set_level(log_type == "prod" ? spdlog::level::info : spdlog::level::debug);
  // Records reach the terminal at once; warnings and worse are never held.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> Logger() {
  std::lock_guard<std::mutex> lock(Mutex());
  return Current();
}

void CreateLoggerFailed(std::string_view error) {
  // A string_view need not end in a null byte, hence the explicit length.
  std::fprintf(stderr, "createLogger %.*s\n", static_cast<int>(error.size()), error.data());
  std::fflush(stderr);
  std::exit(1);
}

void ConfigureLogger(std::string_view log_type, std::string_view /*trace_prefix*/) {
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = Build(log_type);
  } catch (const std::exception& e) {
    CreateLoggerFailed(e.what());
  }
  {
    std::lock_guard<std::mutex> lock(Mutex());
    Current() = logger;
  }
  client::SetLogger(std::make_shared<ClientLogger>(logger));
}

}  // namespace varnel::log

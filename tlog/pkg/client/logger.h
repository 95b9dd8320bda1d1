// The process-wide logger of the log library, which the entry kinds log
// through. Until start-up installs the structured logger it is a discard
// logger: messages vanish, and Panic ends the process.
#pragma once

#include <memory>
#include <string_view>

namespace varnel::client {

class LoggerImpl {
 public:
  virtual ~LoggerImpl() = default;
  // The texts come formatted; the ...f forms exist for callers that
  // distinguish formatted messages.
  virtual void Error(std::string_view text) = 0;
  virtual void Errorf(std::string_view text) = 0;
  virtual void Info(std::string_view text) = 0;
  virtual void Infof(std::string_view text) = 0;
  // Logs, then ends the process; never returns.
  [[noreturn]] virtual void Panic(std::string_view text) = 0;
};

// The current logger (the discard logger until SetLogger).
LoggerImpl& Logger();
// Installs the logger; meant for program start-up, before other threads
// log.
void SetLogger(std::shared_ptr<LoggerImpl> logger);

}  // namespace varnel::client

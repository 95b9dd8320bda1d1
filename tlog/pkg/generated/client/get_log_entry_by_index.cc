#include "tlog/pkg/generated/client/get_log_entry_by_index.h"

#include <fmt/format.h>

namespace varnel::client::entries {

GetLogEntryByIndexParams NewGetLogEntryByIndexParams() { return GetLogEntryByIndexParams(); }

void GetLogEntryByIndexParams::SetDefaults() {}

Status GetLogEntryByIndexParams::WriteToRequest(restclient::ClientRequest& request,
                                                const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (auto st = request.SetQueryParam("logIndex", {fmt::format("{}", LogIndex)}); !st) {
    return st;
  }
  return {};
}

std::string GetLogEntryByIndexOK::String() const {
  return fmt::format("[GET /api/v1/log/entries][{}] getLogEntryByIndexOK {}", Code(),
                     PayloadText(Payload));
}

Status GetLogEntryByIndexOK::readResponse(const HttpResponse& answer,
                                          const restclient::Consumer& consumer,
                                          const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string GetLogEntryByIndexNotFound::String() const {
  return fmt::format("[GET /api/v1/log/entries][{}] getLogEntryByIndexNotFound", Code());
}

Status GetLogEntryByIndexNotFound::readResponse(const HttpResponse& answer,
                                                const restclient::Consumer& consumer,
                                                const FormatRegistry& formats) {
  (void)formats;
  // No payload: the body is not read.
  (void)answer;
  (void)consumer;
  return {};
}

std::string GetLogEntryByIndexDefault::String() const {
  return fmt::format("[GET /api/v1/log/entries][{}] getLogEntryByIndex default {}", Code(),
                     PayloadText(Payload));
}

Status GetLogEntryByIndexDefault::readResponse(const HttpResponse& answer,
                                               const restclient::Consumer& consumer,
                                               const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> GetLogEntryByIndexReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 200: {
      auto r = std::make_shared<GetLogEntryByIndexOK>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    case 404: {
      auto r = std::make_shared<GetLogEntryByIndexNotFound>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    default: {
      auto r = std::make_shared<GetLogEntryByIndexDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::entries

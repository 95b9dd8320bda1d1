#include "tlog/pkg/generated/client/get_log_entry_by_uuid.h"

#include <fmt/format.h>

namespace varnel::client::entries {

GetLogEntryByUUIDParams NewGetLogEntryByUUIDParams() { return GetLogEntryByUUIDParams(); }

GetLogEntryByUUIDParams NewGetLogEntryByUUIDParamsWithContext(varnel::Context ctx) {
  GetLogEntryByUUIDParams p;
  p.Context = std::move(ctx);
  return p;
}

void GetLogEntryByUUIDParams::SetDefaults() {}

Status GetLogEntryByUUIDParams::WriteToRequest(restclient::ClientRequest& request,
                                               const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (auto st = request.SetPathParam("entryUUID", EntryUUID); !st) return st;
  return {};
}

std::string GetLogEntryByUUIDOK::String() const {
  return fmt::format("[GET /api/v1/log/entries/{{entryUUID}}][{}] getLogEntryByUuidOK {}", Code(),
                     PayloadText(Payload));
}

Status GetLogEntryByUUIDOK::readResponse(const HttpResponse& answer,
                                         const restclient::Consumer& consumer,
                                         const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string GetLogEntryByUUIDNotFound::String() const {
  return fmt::format("[GET /api/v1/log/entries/{{entryUUID}}][{}] getLogEntryByUuidNotFound",
                     Code());
}

Status GetLogEntryByUUIDNotFound::readResponse(const HttpResponse& answer,
                                               const restclient::Consumer& consumer,
                                               const FormatRegistry& formats) {
  (void)formats;
  // No payload: the body is not read.
  (void)answer;
  (void)consumer;
  return {};
}

std::string GetLogEntryByUUIDDefault::String() const {
  return fmt::format("[GET /api/v1/log/entries/{{entryUUID}}][{}] getLogEntryByUUID default {}",
                     Code(), PayloadText(Payload));
}

Status GetLogEntryByUUIDDefault::readResponse(const HttpResponse& answer,
                                              const restclient::Consumer& consumer,
                                              const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> GetLogEntryByUUIDReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 200: {
      auto r = std::make_shared<GetLogEntryByUUIDOK>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    case 404: {
      auto r = std::make_shared<GetLogEntryByUUIDNotFound>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    default: {
      auto r = std::make_shared<GetLogEntryByUUIDDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::entries

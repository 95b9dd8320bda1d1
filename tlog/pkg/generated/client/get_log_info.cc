#include "tlog/pkg/generated/client/get_log_info.h"

#include <fmt/format.h>

namespace varnel::client::tlog {

GetLogInfoParams NewGetLogInfoParams() { return GetLogInfoParams(); }

void GetLogInfoParams::SetDefaults() {}

Status GetLogInfoParams::WriteToRequest(restclient::ClientRequest& request,
                                        const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  return {};
}

std::string GetLogInfoOK::String() const {
  return fmt::format("[GET /api/v1/log][{}] getLogInfoOK {}", Code(), PayloadText(Payload));
}

Status GetLogInfoOK::readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                                  const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string GetLogInfoDefault::String() const {
  return fmt::format("[GET /api/v1/log][{}] getLogInfo default {}", Code(), PayloadText(Payload));
}

Status GetLogInfoDefault::readResponse(const HttpResponse& answer,
                                       const restclient::Consumer& consumer,
                                       const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> GetLogInfoReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 200: {
      auto r = std::make_shared<GetLogInfoOK>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    default: {
      auto r = std::make_shared<GetLogInfoDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::tlog

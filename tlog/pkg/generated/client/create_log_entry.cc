#include "tlog/pkg/generated/client/create_log_entry.h"

#include <fmt/format.h>

namespace varnel::client::entries {

CreateLogEntryParams NewCreateLogEntryParams() { return CreateLogEntryParams(); }

CreateLogEntryParams NewCreateLogEntryParamsWithContext(varnel::Context ctx) {
  CreateLogEntryParams p;
  p.Context = std::move(ctx);
  return p;
}

void CreateLogEntryParams::SetDefaults() {}

Status CreateLogEntryParams::WriteToRequest(restclient::ClientRequest& request,
                                            const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (ProposedEntry != nullptr) {
    if (auto st = request.SetBodyParam(restclient::RequestBody::Marshaler(ProposedEntry)); !st) {
      return st;
    }
  }
  return {};
}

std::string CreateLogEntryCreated::String() const {
  return fmt::format("[POST /api/v1/log/entries][{}] createLogEntryCreated {}", Code(),
                     PayloadText(Payload));
}

Status CreateLogEntryCreated::readResponse(const HttpResponse& answer,
                                           const restclient::Consumer& consumer,
                                           const FormatRegistry& formats) {
  if (auto etag = answer.Header("ETag"); etag && !etag->empty()) ETag = *etag;
  if (auto st = ReadLocationHeader(answer, formats, Location); !st) return st;
  return ReadPayload(answer, consumer, Payload);
}

std::string CreateLogEntryBadRequest::String() const {
  return fmt::format("[POST /api/v1/log/entries][{}] createLogEntryBadRequest {}", Code(),
                     PayloadText(Payload));
}

Status CreateLogEntryBadRequest::readResponse(const HttpResponse& answer,
                                              const restclient::Consumer& consumer,
                                              const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string CreateLogEntryConflict::String() const {
  return fmt::format("[POST /api/v1/log/entries][{}] createLogEntryConflict {}", Code(),
                     PayloadText(Payload));
}

Status CreateLogEntryConflict::readResponse(const HttpResponse& answer,
                                            const restclient::Consumer& consumer,
                                            const FormatRegistry& formats) {
  if (auto st = ReadLocationHeader(answer, formats, Location); !st) return st;
  return ReadPayload(answer, consumer, Payload);
}

std::string CreateLogEntryDefault::String() const {
  return fmt::format("[POST /api/v1/log/entries][{}] createLogEntry default {}", Code(),
                     PayloadText(Payload));
}

Status CreateLogEntryDefault::readResponse(const HttpResponse& answer,
                                           const restclient::Consumer& consumer,
                                           const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> CreateLogEntryReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 201: {
      auto r = std::make_shared<CreateLogEntryCreated>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    case 400: {
      auto r = std::make_shared<CreateLogEntryBadRequest>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    case 409: {
      auto r = std::make_shared<CreateLogEntryConflict>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    default: {
      auto r = std::make_shared<CreateLogEntryDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::entries

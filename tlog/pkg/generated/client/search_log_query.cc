#include "tlog/pkg/generated/client/search_log_query.h"

#include <fmt/format.h>

namespace varnel::client::entries {

SearchLogQueryParams NewSearchLogQueryParams() { return SearchLogQueryParams(); }

SearchLogQueryParams NewSearchLogQueryParamsWithContext(varnel::Context ctx) {
  SearchLogQueryParams p;
  p.Context = std::move(ctx);
  return p;
}

void SearchLogQueryParams::SetDefaults() {}

Status SearchLogQueryParams::WriteToRequest(restclient::ClientRequest& request,
                                            const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (Entry != nullptr) {
    if (auto st = request.SetBodyParam(restclient::RequestBody::Marshaler(Entry)); !st) {
      return st;
    }
  }
  return {};
}

std::string SearchLogQueryOK::String() const {
  return fmt::format("[POST /api/v1/log/entries/retrieve][{}] searchLogQueryOK {}", Code(),
                     PayloadText(Payload));
}

Status SearchLogQueryOK::readResponse(const HttpResponse& answer,
                                      const restclient::Consumer& consumer,
                                      const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string SearchLogQueryBadRequest::String() const {
  return fmt::format("[POST /api/v1/log/entries/retrieve][{}] searchLogQueryBadRequest {}", Code(),
                     PayloadText(Payload));
}

Status SearchLogQueryBadRequest::readResponse(const HttpResponse& answer,
                                              const restclient::Consumer& consumer,
                                              const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string SearchLogQueryUnprocessableEntity::String() const {
  return fmt::format("[POST /api/v1/log/entries/retrieve][{}] searchLogQueryUnprocessableEntity {}",
                     Code(), PayloadText(Payload));
}

Status SearchLogQueryUnprocessableEntity::readResponse(const HttpResponse& answer,
                                                       const restclient::Consumer& consumer,
                                                       const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string SearchLogQueryDefault::String() const {
  return fmt::format("[POST /api/v1/log/entries/retrieve][{}] searchLogQuery default {}", Code(),
                     PayloadText(Payload));
}

Status SearchLogQueryDefault::readResponse(const HttpResponse& answer,
                                           const restclient::Consumer& consumer,
                                           const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> SearchLogQueryReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 200: {
      auto r = std::make_shared<SearchLogQueryOK>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    case 400: {
      auto r = std::make_shared<SearchLogQueryBadRequest>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    case 422: {
      auto r = std::make_shared<SearchLogQueryUnprocessableEntity>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    default: {
      auto r = std::make_shared<SearchLogQueryDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::entries

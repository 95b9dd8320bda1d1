#include "tlog/pkg/generated/client/search_index.h"

#include <fmt/format.h>

namespace varnel::client::index {

SearchIndexParams NewSearchIndexParams() { return SearchIndexParams(); }

void SearchIndexParams::SetDefaults() {}

Status SearchIndexParams::WriteToRequest(restclient::ClientRequest& request,
                                         const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (Query != nullptr) {
    if (auto st = request.SetBodyParam(restclient::RequestBody::Record(Query)); !st) {
      return st;
    }
  }
  return {};
}

std::string SearchIndexOK::String() const {
  return fmt::format("[POST /api/v1/index/retrieve][{}] searchIndexOK {}", Code(),
                     PayloadText(Payload));
}

Status SearchIndexOK::readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                                   const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string SearchIndexBadRequest::String() const {
  return fmt::format("[POST /api/v1/index/retrieve][{}] searchIndexBadRequest {}", Code(),
                     PayloadText(Payload));
}

Status SearchIndexBadRequest::readResponse(const HttpResponse& answer,
                                           const restclient::Consumer& consumer,
                                           const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string SearchIndexDefault::String() const {
  return fmt::format("[POST /api/v1/index/retrieve][{}] searchIndex default {}", Code(),
                     PayloadText(Payload));
}

Status SearchIndexDefault::readResponse(const HttpResponse& answer,
                                        const restclient::Consumer& consumer,
                                        const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> SearchIndexReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 200: {
      auto r = std::make_shared<SearchIndexOK>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    case 400: {
      auto r = std::make_shared<SearchIndexBadRequest>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    default: {
      auto r = std::make_shared<SearchIndexDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::index

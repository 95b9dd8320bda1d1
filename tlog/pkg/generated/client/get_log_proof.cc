#include "tlog/pkg/generated/client/get_log_proof.h"

#include <fmt/format.h>

namespace varnel::client::tlog {

GetLogProofParams NewGetLogProofParams() { return GetLogProofParams(); }

void GetLogProofParams::SetDefaults() {
  FirstSize = 1;
  LastSize = 0;
  TreeID.reset();
}

Status GetLogProofParams::WriteToRequest(restclient::ClientRequest& request,
                                         const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (FirstSize) {
    if (auto st = request.SetQueryParam("firstSize", {fmt::format("{}", *FirstSize)}); !st) {
      return st;
    }
  }
  if (auto st = request.SetQueryParam("lastSize", {fmt::format("{}", LastSize)}); !st) {
    return st;
  }
  if (TreeID && !TreeID->empty()) {
    if (auto st = request.SetQueryParam("treeID", {*TreeID}); !st) return st;
  }
  return {};
}

std::string GetLogProofOK::String() const {
  return fmt::format("[GET /api/v1/log/proof][{}] getLogProofOK {}", Code(), PayloadText(Payload));
}

Status GetLogProofOK::readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                                   const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string GetLogProofBadRequest::String() const {
  return fmt::format("[GET /api/v1/log/proof][{}] getLogProofBadRequest {}", Code(),
                     PayloadText(Payload));
}

Status GetLogProofBadRequest::readResponse(const HttpResponse& answer,
                                           const restclient::Consumer& consumer,
                                           const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string GetLogProofDefault::String() const {
  return fmt::format("[GET /api/v1/log/proof][{}] getLogProof default {}", Code(),
                     PayloadText(Payload));
}

Status GetLogProofDefault::readResponse(const HttpResponse& answer,
                                        const restclient::Consumer& consumer,
                                        const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> GetLogProofReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 200: {
      auto r = std::make_shared<GetLogProofOK>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    case 400: {
      auto r = std::make_shared<GetLogProofBadRequest>();
      return Outcome(r, r->readResponse(answer, consumer, registry), false);
    }
    default: {
      auto r = std::make_shared<GetLogProofDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::tlog

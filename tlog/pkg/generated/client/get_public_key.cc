#include "tlog/pkg/generated/client/get_public_key.h"

#include <fmt/format.h>

namespace varnel::client::pubkey {

GetPublicKeyParams NewGetPublicKeyParams() { return GetPublicKeyParams(); }

void GetPublicKeyParams::SetDefaults() {}

Status GetPublicKeyParams::WriteToRequest(restclient::ClientRequest& request,
                                          const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (TreeID && !TreeID->empty()) {
    if (auto st = request.SetQueryParam("treeID", {*TreeID}); !st) return st;
  }
  return {};
}

std::string GetPublicKeyOK::String() const {
  return fmt::format("[GET /api/v1/log/publicKey][{}] getPublicKeyOK {}", Code(),
                     PayloadText(Payload));
}

Status GetPublicKeyOK::readResponse(const HttpResponse& answer,
                                    const restclient::Consumer& consumer,
                                    const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

std::string GetPublicKeyDefault::String() const {
  return fmt::format("[GET /api/v1/log/publicKey][{}] getPublicKey default {}", Code(),
                     PayloadText(Payload));
}

Status GetPublicKeyDefault::readResponse(const HttpResponse& answer,
                                         const restclient::Consumer& consumer,
                                         const FormatRegistry& formats) {
  (void)formats;
  return ReadPayload(answer, consumer, Payload);
}

Result<restclient::ApiResponsePtr> GetPublicKeyReader::ReadResponse(
    const HttpResponse& answer, const restclient::Consumer& consumer) const {
  const FormatRegistry& registry = FormatsOrDefault(formats);
  switch (answer.status) {
    case 200: {
      auto r = std::make_shared<GetPublicKeyOK>();
      return Outcome(r, r->readResponse(answer, consumer, registry), true);
    }
    default: {
      auto r = std::make_shared<GetPublicKeyDefault>(answer.status);
      return Outcome(r, r->readResponse(answer, consumer, registry), answer.status / 100 == 2);
    }
  }
}

}  // namespace varnel::client::pubkey

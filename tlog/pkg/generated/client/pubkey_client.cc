#include "tlog/pkg/generated/client/pubkey_client.h"

namespace varnel::client::pubkey {

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const GetPublicKeyOK>> Client::GetPublicKey(
    const GetPublicKeyParams* params, const std::vector<ClientOption>& opts) {
  auto p =
      std::make_shared<GetPublicKeyParams>(params != nullptr ? *params : NewGetPublicKeyParams());
  restclient::ClientOperation op;
  op.id = "getPublicKey";
  op.method = "GET";
  op.path_pattern = "/api/v1/log/publicKey";
  op.produces = {"application/x-pem-file"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<GetPublicKeyReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<GetPublicKeyOK>(*transport_, op);
}

}  // namespace varnel::client::pubkey

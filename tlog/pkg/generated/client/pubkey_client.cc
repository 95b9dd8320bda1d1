/*
 * Creates the public-key group and describes its GET operation to Run, which sends it and reads
 * the answer.
 */
#include "tlog/pkg/generated/client/pubkey_client.h"

namespace varnel::client::pubkey {

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const GetPublicKeyOK>> Client::GetPublicKey(
    const GetPublicKeyParams* params, const std::vector<ClientOption>& opts) {
  // The last string is the media type sent as Accept; the runtime needs a consumer for it.
  return Run<GetPublicKeyOK, GetPublicKeyReader>(
      {"getPublicKey", "GET", "/api/v1/log/publicKey", "application/x-pem-file"}, params,
      &NewGetPublicKeyParams, opts);
}

}  // namespace varnel::client::pubkey

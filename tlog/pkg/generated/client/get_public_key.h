// getPublicKey: GET /api/v1/log/publicKey.
// Reads the log's public key as a PEM document.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"

namespace varnel::client::pubkey {

class GetPublicKeyParams : public ParamsBase<GetPublicKeyParams> {
 public:
  std::optional<std::string> TreeID;  // query "treeID", sent when present and non-empty

  GetPublicKeyParams& WithTreeID(std::optional<std::string> v) {
    SetTreeID(std::move(v));
    return *this;
  }
  void SetTreeID(std::optional<std::string> v) { TreeID = std::move(v); }

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetPublicKeyParams NewGetPublicKeyParams();

using GetPublicKeyOK = PayloadResponse<FixedStatusResponse<200>, std::string,
                                       "GET /api/v1/log/publicKey", "getPublicKeyOK">;

using GetPublicKeyDefault = PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                                            "GET /api/v1/log/publicKey", "getPublicKey default">;

using GetPublicKeyReader = OperationReader<GetPublicKeyDefault, GetPublicKeyOK>;

}  // namespace varnel::client::pubkey

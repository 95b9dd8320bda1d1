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
  // This operation has no parameter defaults.
  GetPublicKeyParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetPublicKeyParams NewGetPublicKeyParams();

class GetPublicKeyOK final : public FixedStatusResponse<200> {
 public:
  std::string Payload;

  const std::string& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetPublicKeyDefault final : public DefaultStatusResponse {
 public:
  explicit GetPublicKeyDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetPublicKeyReader final : public restclient::ResponseReader {
 public:
  explicit GetPublicKeyReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::pubkey

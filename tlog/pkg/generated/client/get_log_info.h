// getLogInfo: GET /api/v1/log.
// Reads the state of the log: root hash, size and signed tree head.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"

namespace varnel::client::tlog {

class GetLogInfoParams : public ParamsBase<GetLogInfoParams> {
 public:
  // This operation has no parameter defaults.
  GetLogInfoParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogInfoParams NewGetLogInfoParams();

class GetLogInfoOK final : public FixedStatusResponse<200> {
 public:
  std::shared_ptr<models::LogInfo> Payload;

  const std::shared_ptr<models::LogInfo>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogInfoDefault final : public DefaultStatusResponse {
 public:
  explicit GetLogInfoDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogInfoReader final : public restclient::ResponseReader {
 public:
  explicit GetLogInfoReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::tlog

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
  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogInfoParams NewGetLogInfoParams();

using GetLogInfoOK = PayloadResponse<FixedStatusResponse<200>, std::shared_ptr<models::LogInfo>,
                                     "GET /api/v1/log", "getLogInfoOK">;

using GetLogInfoDefault = PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                                          "GET /api/v1/log", "getLogInfo default">;

using GetLogInfoReader = OperationReader<GetLogInfoDefault, GetLogInfoOK>;

}  // namespace varnel::client::tlog

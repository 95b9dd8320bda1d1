// getLogEntryByIndex: GET /api/v1/log/entries.
// Fetches the entry at a log index.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"

namespace varnel::client::entries {

// Passing itself to ParamsBase makes inherited setters such as WithTimeout return this type, so
// they chain with WithLogIndex in either order.
class GetLogEntryByIndexParams : public ParamsBase<GetLogEntryByIndexParams> {
 public:
  // A record left untouched asks for index 0, as there is no separate unset state.
  int64_t LogIndex = 0;  // query "logIndex", always sent

  // Returns this same record, not a copy, so a reference kept from a chain on a temporary dangles.
  GetLogEntryByIndexParams& WithLogIndex(int64_t v) {
    SetLogIndex(std::move(v));
    return *this;
  }
  void SetLogIndex(int64_t v) { LogIndex = std::move(v); }

  // In a client call this runs on the copy GroupClient::Run makes, so later changes to the
  // caller's record do not reach it.
  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogEntryByIndexParams NewGetLogEntryByIndexParams();

using GetLogEntryByIndexOK = PayloadResponse<FixedStatusResponse<200>, models::LogEntry,
                                             "GET /api/v1/log/entries", "getLogEntryByIndexOK">;

using GetLogEntryByIndexNotFound =
    EmptyResponse<404, "GET /api/v1/log/entries", "getLogEntryByIndexNotFound">;

using GetLogEntryByIndexDefault =
    PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                    "GET /api/v1/log/entries", "getLogEntryByIndex default">;

using GetLogEntryByIndexReader =
    OperationReader<GetLogEntryByIndexDefault, GetLogEntryByIndexOK, GetLogEntryByIndexNotFound>;

}  // namespace varnel::client::entries

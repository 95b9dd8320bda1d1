// getLogEntryByUUID: GET /api/v1/log/entries/{entryUUID}.
// Fetches an entry by its UUID.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"

namespace varnel::client::entries {

// Holds the inputs of one getLogEntryByUUID call. The setters inherited from ParamsBase return
// this type, so WithTimeout(t).WithEntryUUID(id) compiles.
class GetLogEntryByUUIDParams : public ParamsBase<GetLogEntryByUUIDParams> {
 public:
  // Empty in a new record and not replaced by any default, so the caller has to set it.
  std::string EntryUUID;  // path parameter "entryUUID"

  // Taken by value and moved on, so a caller passing a temporary avoids a copy of the text.
  GetLogEntryByUUIDParams& WithEntryUUID(std::string v) {
    SetEntryUUID(std::move(v));
    return *this;
  }
  void SetEntryUUID(std::string v) { EntryUUID = std::move(v); }

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogEntryByUUIDParams NewGetLogEntryByUUIDParams();
// Same as the plain factory but with ctx stored, which GroupClient::Run then copies into the
// operation.
GetLogEntryByUUIDParams NewGetLogEntryByUUIDParamsWithContext(varnel::Context ctx);

using GetLogEntryByUUIDOK =
    PayloadResponse<FixedStatusResponse<200>, models::LogEntry,
                    "GET /api/v1/log/entries/{entryUUID}", "getLogEntryByUuidOK">;

using GetLogEntryByUUIDNotFound =
    EmptyResponse<404, "GET /api/v1/log/entries/{entryUUID}", "getLogEntryByUuidNotFound">;

using GetLogEntryByUUIDDefault =
    PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                    "GET /api/v1/log/entries/{entryUUID}", "getLogEntryByUUID default">;

using GetLogEntryByUUIDReader =
    OperationReader<GetLogEntryByUUIDDefault, GetLogEntryByUUIDOK, GetLogEntryByUUIDNotFound>;

}  // namespace varnel::client::entries

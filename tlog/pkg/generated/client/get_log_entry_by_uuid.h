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

class GetLogEntryByUUIDParams : public ParamsBase<GetLogEntryByUUIDParams> {
 public:
  std::string EntryUUID;  // path parameter "entryUUID"

  GetLogEntryByUUIDParams& WithEntryUUID(std::string v) {
    SetEntryUUID(std::move(v));
    return *this;
  }
  void SetEntryUUID(std::string v) { EntryUUID = std::move(v); }
  // This operation has no parameter defaults.
  GetLogEntryByUUIDParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogEntryByUUIDParams NewGetLogEntryByUUIDParams();
GetLogEntryByUUIDParams NewGetLogEntryByUUIDParamsWithContext(varnel::Context ctx);

class GetLogEntryByUUIDOK final : public FixedStatusResponse<200> {
 public:
  models::LogEntry Payload;

  const models::LogEntry& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogEntryByUUIDNotFound final : public FixedStatusResponse<404> {
 public:
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogEntryByUUIDDefault final : public DefaultStatusResponse {
 public:
  explicit GetLogEntryByUUIDDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogEntryByUUIDReader final : public restclient::ResponseReader {
 public:
  explicit GetLogEntryByUUIDReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::entries

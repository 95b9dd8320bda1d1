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

class GetLogEntryByIndexParams : public ParamsBase<GetLogEntryByIndexParams> {
 public:
  int64_t LogIndex = 0;  // query "logIndex", always sent

  GetLogEntryByIndexParams& WithLogIndex(int64_t v) {
    SetLogIndex(std::move(v));
    return *this;
  }
  void SetLogIndex(int64_t v) { LogIndex = std::move(v); }
  // This operation has no parameter defaults.
  GetLogEntryByIndexParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogEntryByIndexParams NewGetLogEntryByIndexParams();

class GetLogEntryByIndexOK final : public FixedStatusResponse<200> {
 public:
  models::LogEntry Payload;

  const models::LogEntry& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogEntryByIndexNotFound final : public FixedStatusResponse<404> {
 public:
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogEntryByIndexDefault final : public DefaultStatusResponse {
 public:
  explicit GetLogEntryByIndexDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogEntryByIndexReader final : public restclient::ResponseReader {
 public:
  explicit GetLogEntryByIndexReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::entries

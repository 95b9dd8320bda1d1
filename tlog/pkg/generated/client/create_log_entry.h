// createLogEntry: POST /api/v1/log/entries.
// Proposes an entry to the log: 201 with the new entry, 409 with the
// location of an equal entry already in the log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"
#include "tlog/pkg/generated/models/proposed_entry.h"

namespace varnel::client::entries {

class CreateLogEntryParams : public ParamsBase<CreateLogEntryParams> {
 public:
  std::shared_ptr<const models::ProposedEntry>
      ProposedEntry;  // the request body; none: the request has no body

  CreateLogEntryParams& WithProposedEntry(std::shared_ptr<const models::ProposedEntry> v) {
    SetProposedEntry(std::move(v));
    return *this;
  }
  void SetProposedEntry(std::shared_ptr<const models::ProposedEntry> v) {
    ProposedEntry = std::move(v);
  }
  // This operation has no parameter defaults.
  CreateLogEntryParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
CreateLogEntryParams NewCreateLogEntryParams();
CreateLogEntryParams NewCreateLogEntryParamsWithContext(varnel::Context ctx);

class CreateLogEntryCreated final : public FixedStatusResponse<201> {
 public:
  std::string ETag;      // "ETag" header
  std::string Location;  // "Location" header, a URI
  models::LogEntry Payload;

  const models::LogEntry& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class CreateLogEntryBadRequest final : public FixedStatusResponse<400> {
 public:
  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class CreateLogEntryConflict final : public FixedStatusResponse<409> {
 public:
  std::string Location;  // "Location" header, a URI
  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class CreateLogEntryDefault final : public DefaultStatusResponse {
 public:
  explicit CreateLogEntryDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class CreateLogEntryReader final : public restclient::ResponseReader {
 public:
  explicit CreateLogEntryReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::entries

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

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
CreateLogEntryParams NewCreateLogEntryParams();
CreateLogEntryParams NewCreateLogEntryParamsWithContext(varnel::Context ctx);

class CreateLogEntryCreated final
    : public PayloadResponse<FixedStatusResponse<201>, models::LogEntry, "POST /api/v1/log/entries",
                             "createLogEntryCreated"> {
 public:
  std::string ETag;      // "ETag" header
  std::string Location;  // "Location" header, a URI

  // The headers, then the payload.
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

using CreateLogEntryBadRequest =
    PayloadResponse<FixedStatusResponse<400>, std::shared_ptr<models::Error>,
                    "POST /api/v1/log/entries", "createLogEntryBadRequest">;

class CreateLogEntryConflict final
    : public PayloadResponse<FixedStatusResponse<409>, std::shared_ptr<models::Error>,
                             "POST /api/v1/log/entries", "createLogEntryConflict"> {
 public:
  std::string Location;  // "Location" header, a URI

  // The headers, then the payload.
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

using CreateLogEntryDefault = PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                                              "POST /api/v1/log/entries", "createLogEntry default">;

using CreateLogEntryReader = OperationReader<CreateLogEntryDefault, CreateLogEntryCreated,
                                             CreateLogEntryBadRequest, CreateLogEntryConflict>;

}  // namespace varnel::client::entries

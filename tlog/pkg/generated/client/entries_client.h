// The entries group: create, fetch and search log entries.
//
// The group client is a GroupClient: see there for what it holds and how it
// may be shared.
#pragma once

#include <memory>
#include <vector>

#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/generated/client/create_log_entry.h"
#include "tlog/pkg/generated/client/get_log_entry_by_index.h"
#include "tlog/pkg/generated/client/get_log_entry_by_uuid.h"
#include "tlog/pkg/generated/client/search_log_query.h"

namespace varnel::client::entries {

using client::ClientOption;

class ClientService {
 public:
  virtual ~ClientService() = default;
  // No params: a record from NewCreateLogEntryParams().
  virtual Result<std::shared_ptr<const CreateLogEntryCreated>> CreateLogEntry(
      const CreateLogEntryParams* params = nullptr, const std::vector<ClientOption>& opts = {}) = 0;
  // No params: a record from NewGetLogEntryByIndexParams().
  virtual Result<std::shared_ptr<const GetLogEntryByIndexOK>> GetLogEntryByIndex(
      const GetLogEntryByIndexParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) = 0;
  // No params: a record from NewGetLogEntryByUUIDParams().
  virtual Result<std::shared_ptr<const GetLogEntryByUUIDOK>> GetLogEntryByUUID(
      const GetLogEntryByUUIDParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) = 0;
  // No params: a record from NewSearchLogQueryParams().
  virtual Result<std::shared_ptr<const SearchLogQueryOK>> SearchLogQuery(
      const SearchLogQueryParams* params = nullptr, const std::vector<ClientOption>& opts = {}) = 0;
  virtual void SetTransport(std::shared_ptr<const restclient::Runtime> transport) = 0;
};

class Client final : public GroupClient<ClientService> {
 public:
  using GroupClient::GroupClient;

  Result<std::shared_ptr<const CreateLogEntryCreated>> CreateLogEntry(
      const CreateLogEntryParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
  Result<std::shared_ptr<const GetLogEntryByIndexOK>> GetLogEntryByIndex(
      const GetLogEntryByIndexParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
  Result<std::shared_ptr<const GetLogEntryByUUIDOK>> GetLogEntryByUUID(
      const GetLogEntryByUUIDParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
  Result<std::shared_ptr<const SearchLogQueryOK>> SearchLogQuery(
      const SearchLogQueryParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
};

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats);

}  // namespace varnel::client::entries

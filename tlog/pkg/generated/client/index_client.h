// The index group: search the log's index of entries.
//
// The group client is a GroupClient: see there for what it holds and how it
// may be shared.
#pragma once

#include <memory>
#include <vector>

#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/generated/client/search_index.h"

namespace varnel::client::index {

using client::ClientOption;

class ClientService {
 public:
  virtual ~ClientService() = default;
  // No params: a record from NewSearchIndexParams().
  virtual Result<std::shared_ptr<const SearchIndexOK>> SearchIndex(
      const SearchIndexParams* params = nullptr, const std::vector<ClientOption>& opts = {}) = 0;
  virtual void SetTransport(std::shared_ptr<const restclient::Runtime> transport) = 0;
};

class Client final : public GroupClient<ClientService> {
 public:
  using GroupClient::GroupClient;

  Result<std::shared_ptr<const SearchIndexOK>> SearchIndex(
      const SearchIndexParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
};

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats);

}  // namespace varnel::client::index

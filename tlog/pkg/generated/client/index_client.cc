/*
 * Creates the index group's client and forwards its single search operation to GroupClient::Run
 * with the fixed route, the response reader and the factory that supplies parameters when the
 * caller gives none.
 */
#include "tlog/pkg/generated/client/index_client.h"

namespace varnel::client::index {

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const SearchIndexOK>> Client::SearchIndex(
    const SearchIndexParams* params, const std::vector<ClientOption>& opts) {
  return Run<SearchIndexOK, SearchIndexReader>({"searchIndex", "POST", "/api/v1/index/retrieve"},
                                               params, &NewSearchIndexParams, opts);
}

}  // namespace varnel::client::index

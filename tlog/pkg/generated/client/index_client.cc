#include "tlog/pkg/generated/client/index_client.h"

namespace varnel::client::index {

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const SearchIndexOK>> Client::SearchIndex(
    const SearchIndexParams* params, const std::vector<ClientOption>& opts) {
  auto p =
      std::make_shared<SearchIndexParams>(params != nullptr ? *params : NewSearchIndexParams());
  restclient::ClientOperation op;
  op.id = "searchIndex";
  op.method = "POST";
  op.path_pattern = "/api/v1/index/retrieve";
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<SearchIndexReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<SearchIndexOK>(*transport_, op);
}

}  // namespace varnel::client::index

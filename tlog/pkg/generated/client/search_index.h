// searchIndex: POST /api/v1/index/retrieve.
// Finds the UUIDs of entries by signer e-mail, artifact hash or public key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"
#include "tlog/pkg/generated/models/search_index.h"

namespace varnel::client::index {

class SearchIndexParams : public ParamsBase<SearchIndexParams> {
 public:
  std::shared_ptr<const models::SearchIndex>
      Query;  // the request body; none: the request has no body

  SearchIndexParams& WithQuery(std::shared_ptr<const models::SearchIndex> v) {
    SetQuery(std::move(v));
    return *this;
  }
  void SetQuery(std::shared_ptr<const models::SearchIndex> v) { Query = std::move(v); }

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
SearchIndexParams NewSearchIndexParams();

using SearchIndexOK = PayloadResponse<FixedStatusResponse<200>, std::vector<std::string>,
                                      "POST /api/v1/index/retrieve", "searchIndexOK">;

using SearchIndexBadRequest =
    PayloadResponse<FixedStatusResponse<400>, std::shared_ptr<models::Error>,
                    "POST /api/v1/index/retrieve", "searchIndexBadRequest">;

using SearchIndexDefault = PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                                           "POST /api/v1/index/retrieve", "searchIndex default">;

using SearchIndexReader = OperationReader<SearchIndexDefault, SearchIndexOK, SearchIndexBadRequest>;

}  // namespace varnel::client::index

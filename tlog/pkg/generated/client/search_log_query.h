// searchLogQuery: POST /api/v1/log/entries/retrieve.
// Finds entries by UUID, log index or content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"
#include "tlog/pkg/generated/models/search_log_query.h"

namespace varnel::client::entries {

// Holds the inputs of one searchLogQuery call: the optional body here, and the time limit and
// context from ParamsBase.
class SearchLogQueryParams : public ParamsBase<SearchLogQueryParams> {
 public:
  // Shared with the caller, not copied: a change the caller makes through its own non-const
  // pointer before the call also changes what is sent.
  std::shared_ptr<const models::SearchLogQuery>
      Entry;  // the request body; none: the request has no body

  // Returns this same object for chaining. On a temporary the reference is good only until the end
  // of the full expression, so copy the result to keep it.
  SearchLogQueryParams& WithEntry(std::shared_ptr<const models::SearchLogQuery> v) {
    SetEntry(std::move(v));
    return *this;
  }
  // Replaces any earlier query; a null pointer takes the body away again.
  void SetEntry(std::shared_ptr<const models::SearchLogQuery> v) { Entry = std::move(v); }

  // Leaves the record unchanged, so it can be written to more than one request. On an error the
  // request may be partly filled.
  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
SearchLogQueryParams NewSearchLogQueryParams();
// Takes the context by value, so pass it with std::move to avoid a copy.
SearchLogQueryParams NewSearchLogQueryParamsWithContext(varnel::Context ctx);

using SearchLogQueryOK = PayloadResponse<FixedStatusResponse<200>, std::vector<models::LogEntry>,
                                         "POST /api/v1/log/entries/retrieve", "searchLogQueryOK">;

using SearchLogQueryBadRequest =
    PayloadResponse<FixedStatusResponse<400>, std::shared_ptr<models::Error>,
                    "POST /api/v1/log/entries/retrieve", "searchLogQueryBadRequest">;

using SearchLogQueryUnprocessableEntity =
    PayloadResponse<FixedStatusResponse<422>, std::shared_ptr<models::Error>,
                    "POST /api/v1/log/entries/retrieve", "searchLogQueryUnprocessableEntity">;

using SearchLogQueryDefault =
    PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                    "POST /api/v1/log/entries/retrieve", "searchLogQuery default">;

using SearchLogQueryReader =
    OperationReader<SearchLogQueryDefault, SearchLogQueryOK, SearchLogQueryBadRequest,
                    SearchLogQueryUnprocessableEntity>;

}  // namespace varnel::client::entries

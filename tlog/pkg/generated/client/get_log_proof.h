// getLogProof: GET /api/v1/log/proof.
// Reads the proof that the tree of one size extends the tree of a
// smaller size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/client/operation.h"

namespace varnel::client::tlog {

class GetLogProofParams : public ParamsBase<GetLogProofParams> {
 public:
  std::optional<int64_t> FirstSize;   // query "firstSize", sent when present
  int64_t LastSize = 0;               // query "lastSize", always sent
  std::optional<std::string> TreeID;  // query "treeID", sent when present and non-empty

  GetLogProofParams& WithFirstSize(std::optional<int64_t> v) {
    SetFirstSize(std::move(v));
    return *this;
  }
  void SetFirstSize(std::optional<int64_t> v) { FirstSize = std::move(v); }
  GetLogProofParams& WithLastSize(int64_t v) {
    SetLastSize(std::move(v));
    return *this;
  }
  void SetLastSize(int64_t v) { LastSize = std::move(v); }
  GetLogProofParams& WithTreeID(std::optional<std::string> v) {
    SetTreeID(std::move(v));
    return *this;
  }
  void SetTreeID(std::optional<std::string> v) { TreeID = std::move(v); }
  // FirstSize 1, LastSize 0 and no TreeID; the time limit, context and
  // HTTP client stay.
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogProofParams NewGetLogProofParams();

using GetLogProofOK =
    PayloadResponse<FixedStatusResponse<200>, std::shared_ptr<models::ConsistencyProof>,
                    "GET /api/v1/log/proof", "getLogProofOK">;

using GetLogProofBadRequest =
    PayloadResponse<FixedStatusResponse<400>, std::shared_ptr<models::Error>,
                    "GET /api/v1/log/proof", "getLogProofBadRequest">;

using GetLogProofDefault = PayloadResponse<DefaultStatusResponse, std::shared_ptr<models::Error>,
                                           "GET /api/v1/log/proof", "getLogProof default">;

using GetLogProofReader = OperationReader<GetLogProofDefault, GetLogProofOK, GetLogProofBadRequest>;

}  // namespace varnel::client::tlog

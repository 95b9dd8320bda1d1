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
  GetLogProofParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
GetLogProofParams NewGetLogProofParams();

class GetLogProofOK final : public FixedStatusResponse<200> {
 public:
  std::shared_ptr<models::ConsistencyProof> Payload;

  const std::shared_ptr<models::ConsistencyProof>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogProofBadRequest final : public FixedStatusResponse<400> {
 public:
  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogProofDefault final : public DefaultStatusResponse {
 public:
  explicit GetLogProofDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class GetLogProofReader final : public restclient::ResponseReader {
 public:
  explicit GetLogProofReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::tlog

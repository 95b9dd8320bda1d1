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
  // This operation has no parameter defaults.
  SearchIndexParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
SearchIndexParams NewSearchIndexParams();

class SearchIndexOK final : public FixedStatusResponse<200> {
 public:
  std::vector<std::string> Payload;

  const std::vector<std::string>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class SearchIndexBadRequest final : public FixedStatusResponse<400> {
 public:
  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class SearchIndexDefault final : public DefaultStatusResponse {
 public:
  explicit SearchIndexDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class SearchIndexReader final : public restclient::ResponseReader {
 public:
  explicit SearchIndexReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::index

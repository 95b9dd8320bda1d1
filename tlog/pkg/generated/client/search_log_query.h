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

class SearchLogQueryParams : public ParamsBase<SearchLogQueryParams> {
 public:
  std::shared_ptr<const models::SearchLogQuery>
      Entry;  // the request body; none: the request has no body

  SearchLogQueryParams& WithEntry(std::shared_ptr<const models::SearchLogQuery> v) {
    SetEntry(std::move(v));
    return *this;
  }
  void SetEntry(std::shared_ptr<const models::SearchLogQuery> v) { Entry = std::move(v); }
  // This operation has no parameter defaults.
  SearchLogQueryParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
  void SetDefaults();

  Status WriteToRequest(restclient::ClientRequest& request,
                        const FormatRegistry& formats) const override;
};

// A record with the 30-second time limit and nothing else.
SearchLogQueryParams NewSearchLogQueryParams();
SearchLogQueryParams NewSearchLogQueryParamsWithContext(varnel::Context ctx);

class SearchLogQueryOK final : public FixedStatusResponse<200> {
 public:
  std::vector<models::LogEntry> Payload;

  const std::vector<models::LogEntry>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class SearchLogQueryBadRequest final : public FixedStatusResponse<400> {
 public:
  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class SearchLogQueryUnprocessableEntity final : public FixedStatusResponse<422> {
 public:
  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class SearchLogQueryDefault final : public DefaultStatusResponse {
 public:
  explicit SearchLogQueryDefault(int code) : DefaultStatusResponse(code) {}

  std::shared_ptr<models::Error> Payload;

  const std::shared_ptr<models::Error>& GetPayload() const { return Payload; }
  std::string String() const override;
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats);
};

class SearchLogQueryReader final : public restclient::ResponseReader {
 public:
  explicit SearchLogQueryReader(const FormatRegistry* formats) : formats(formats) {}
  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override;

  const FormatRegistry* formats;
};

}  // namespace varnel::client::entries

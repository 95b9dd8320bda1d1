#include "tlog/pkg/generated/client/entries_client.h"

namespace varnel::client::entries {

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const CreateLogEntryCreated>> Client::CreateLogEntry(
    const CreateLogEntryParams* params, const std::vector<ClientOption>& opts) {
  auto p = std::make_shared<CreateLogEntryParams>(params != nullptr ? *params
                                                                    : NewCreateLogEntryParams());
  restclient::ClientOperation op;
  op.id = "createLogEntry";
  op.method = "POST";
  op.path_pattern = "/api/v1/log/entries";
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<CreateLogEntryReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<CreateLogEntryCreated>(*transport_, op);
}

Result<std::shared_ptr<const GetLogEntryByIndexOK>> Client::GetLogEntryByIndex(
    const GetLogEntryByIndexParams* params, const std::vector<ClientOption>& opts) {
  auto p = std::make_shared<GetLogEntryByIndexParams>(
      params != nullptr ? *params : NewGetLogEntryByIndexParams());
  restclient::ClientOperation op;
  op.id = "getLogEntryByIndex";
  op.method = "GET";
  op.path_pattern = "/api/v1/log/entries";
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<GetLogEntryByIndexReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<GetLogEntryByIndexOK>(*transport_, op);
}

Result<std::shared_ptr<const GetLogEntryByUUIDOK>> Client::GetLogEntryByUUID(
    const GetLogEntryByUUIDParams* params, const std::vector<ClientOption>& opts) {
  auto p = std::make_shared<GetLogEntryByUUIDParams>(
      params != nullptr ? *params : NewGetLogEntryByUUIDParams());
  restclient::ClientOperation op;
  op.id = "getLogEntryByUUID";
  op.method = "GET";
  op.path_pattern = "/api/v1/log/entries/{entryUUID}";
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<GetLogEntryByUUIDReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<GetLogEntryByUUIDOK>(*transport_, op);
}

Result<std::shared_ptr<const SearchLogQueryOK>> Client::SearchLogQuery(
    const SearchLogQueryParams* params, const std::vector<ClientOption>& opts) {
  auto p = std::make_shared<SearchLogQueryParams>(params != nullptr ? *params
                                                                    : NewSearchLogQueryParams());
  restclient::ClientOperation op;
  op.id = "searchLogQuery";
  op.method = "POST";
  op.path_pattern = "/api/v1/log/entries/retrieve";
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<SearchLogQueryReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<SearchLogQueryOK>(*transport_, op);
}

}  // namespace varnel::client::entries

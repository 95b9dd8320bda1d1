/*
 * Binds each entries operation to its id, HTTP method, path, success type and reader, and leaves
 * the call itself to GroupClient::Run. Run copies the given parameters, or takes a fresh record
 * when the pointer is null, then applies the options and submits.
 */
#include "tlog/pkg/generated/client/entries_client.h"

namespace varnel::client::entries {

// The registry is kept as a raw pointer, so one that is passed in must outlive the client.
std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const CreateLogEntryCreated>> Client::CreateLogEntry(
    const CreateLogEntryParams* params, const std::vector<ClientOption>& opts) {
  return Run<CreateLogEntryCreated, CreateLogEntryReader>(
      {"createLogEntry", "POST", "/api/v1/log/entries"}, params, &NewCreateLogEntryParams, opts);
}

Result<std::shared_ptr<const GetLogEntryByIndexOK>> Client::GetLogEntryByIndex(
    const GetLogEntryByIndexParams* params, const std::vector<ClientOption>& opts) {
  // The path is the same as for CreateLogEntry; the GET method sets this operation apart.
  return Run<GetLogEntryByIndexOK, GetLogEntryByIndexReader>(
      {"getLogEntryByIndex", "GET", "/api/v1/log/entries"}, params, &NewGetLogEntryByIndexParams,
      opts);
}

Result<std::shared_ptr<const GetLogEntryByUUIDOK>> Client::GetLogEntryByUUID(
    const GetLogEntryByUUIDParams* params, const std::vector<ClientOption>& opts) {
  // The {entryUUID} placeholder must match the name WriteToRequest passes to SetPathParam.
  return Run<GetLogEntryByUUIDOK, GetLogEntryByUUIDReader>(
      {"getLogEntryByUUID", "GET", "/api/v1/log/entries/{entryUUID}"}, params,
      &NewGetLogEntryByUUIDParams, opts);
}

Result<std::shared_ptr<const SearchLogQueryOK>> Client::SearchLogQuery(
    const SearchLogQueryParams* params, const std::vector<ClientOption>& opts) {
  return Run<SearchLogQueryOK, SearchLogQueryReader>(
      {"searchLogQuery", "POST", "/api/v1/log/entries/retrieve"}, params, &NewSearchLogQueryParams,
      opts);
}

}  // namespace varnel::client::entries

/*
 * Creates the log group and describes its two GET operations, log info and inclusion of proof
 * sizes, to Run, which sends them and picks the typed answer through the reader.
 */
#include "tlog/pkg/generated/client/tlog_client.h"

namespace varnel::client::tlog {

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const GetLogInfoOK>> Client::GetLogInfo(
    const GetLogInfoParams* params, const std::vector<ClientOption>& opts) {
  // A null params is allowed, so the factory goes along with it.
  return Run<GetLogInfoOK, GetLogInfoReader>({"getLogInfo", "GET", "/api/v1/log"}, params,
                                             &NewGetLogInfoParams, opts);
}

Result<std::shared_ptr<const GetLogProofOK>> Client::GetLogProof(
    const GetLogProofParams* params, const std::vector<ClientOption>& opts) {
  // The query parameters are not named here; they come from params.
  return Run<GetLogProofOK, GetLogProofReader>({"getLogProof", "GET", "/api/v1/log/proof"}, params,
                                               &NewGetLogProofParams, opts);
}

}  // namespace varnel::client::tlog

#include "tlog/pkg/generated/client/tlog_client.h"

namespace varnel::client::tlog {

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

Result<std::shared_ptr<const GetLogInfoOK>> Client::GetLogInfo(
    const GetLogInfoParams* params, const std::vector<ClientOption>& opts) {
  auto p = std::make_shared<GetLogInfoParams>(params != nullptr ? *params : NewGetLogInfoParams());
  restclient::ClientOperation op;
  op.id = "getLogInfo";
  op.method = "GET";
  op.path_pattern = "/api/v1/log";
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<GetLogInfoReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<GetLogInfoOK>(*transport_, op);
}

Result<std::shared_ptr<const GetLogProofOK>> Client::GetLogProof(
    const GetLogProofParams* params, const std::vector<ClientOption>& opts) {
  auto p =
      std::make_shared<GetLogProofParams>(params != nullptr ? *params : NewGetLogProofParams());
  restclient::ClientOperation op;
  op.id = "getLogProof";
  op.method = "GET";
  op.path_pattern = "/api/v1/log/proof";
  op.produces = {"application/json"};
  op.consumes = {"application/json"};
  op.schemes = {"http"};
  op.params = p;
  op.reader = std::make_shared<GetLogProofReader>(formats_);
  op.context = p->Context;
  op.client = p->HTTPClient;
  for (const auto& opt : opts) opt(op);
  return SubmitOperation<GetLogProofOK>(*transport_, op);
}

}  // namespace varnel::client::tlog

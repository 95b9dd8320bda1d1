// The log-state group: tree head and consistency proofs.
//
// The group client is a GroupClient: see there for what it holds and how it
// may be shared.
#pragma once

#include <memory>
#include <vector>

#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/generated/client/get_log_info.h"
#include "tlog/pkg/generated/client/get_log_proof.h"

namespace varnel::client::tlog {

using client::ClientOption;

class ClientService {
 public:
  virtual ~ClientService() = default;
  // No params: a record from NewGetLogInfoParams().
  virtual Result<std::shared_ptr<const GetLogInfoOK>> GetLogInfo(
      const GetLogInfoParams* params = nullptr, const std::vector<ClientOption>& opts = {}) = 0;
  // No params: a record from NewGetLogProofParams().
  virtual Result<std::shared_ptr<const GetLogProofOK>> GetLogProof(
      const GetLogProofParams* params = nullptr, const std::vector<ClientOption>& opts = {}) = 0;
  virtual void SetTransport(std::shared_ptr<const restclient::Runtime> transport) = 0;
};

class Client final : public GroupClient<ClientService> {
 public:
  using GroupClient::GroupClient;

  Result<std::shared_ptr<const GetLogInfoOK>> GetLogInfo(
      const GetLogInfoParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
  Result<std::shared_ptr<const GetLogProofOK>> GetLogProof(
      const GetLogProofParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
};

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats);

}  // namespace varnel::client::tlog
